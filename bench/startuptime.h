#pragma once

namespace bench {

// The program's start to its first window mapped against a bare Qt window's, on an X server of
// the bench's own; a line that says why when it cannot be measured.
void BenchStartup();

} // namespace bench
