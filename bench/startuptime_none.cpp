/*
 * Reports why start-up goes unmeasured, without starting any process.
 */
#include "startuptime.h"

#include <cstdio>

namespace bench {

void BenchStartup()
{
    std::printf("bench startup: not measured (built without xcb's headers: Debian's libxcb1-dev)\n");
}

} // namespace bench
