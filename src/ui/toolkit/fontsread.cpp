#include "toolkit/fontsread.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

TFontsRead::TFontsRead()
{
#ifndef _WIN32
    // Qt's own library has it loaded already; where it is not there, Qt reads no fontconfig either.
    if (auto* init = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "FcInit")))
        thread_ = std::thread(init);
#endif
}

TFontsRead::~TFontsRead()
{
    if (thread_.joinable())
        thread_.join();
}
