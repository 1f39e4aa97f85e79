#pragma once

#include <thread>

// The system's font configuration, read on a thread of its own while the application connects to
// its display: fontconfig parses some seventy files at every start before the first text can be
// measured. The thread has ended once this goes, before any text is. Windows reads no such files.
class TFontsRead {
public:
    TFontsRead();
    ~TFontsRead();
    TFontsRead(const TFontsRead&) = delete;
    TFontsRead& operator=(const TFontsRead&) = delete;

private:
    std::thread thread_;
};
