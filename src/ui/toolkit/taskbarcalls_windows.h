#pragma once

// The taskbar's calls on Windows, which the tests answer in the system's stead: wine's taskbar
// takes them and shows nothing. Each is the system's own unless tests/support replaces it.

#include <windows.h>

#include <shobjidl.h>

#include <functional>

namespace win {
struct TaskbarCalls {
    std::function<HRESULT(HWND, ULONGLONG, ULONGLONG)> SetProgressValue;
    std::function<HRESULT(HWND, TBPFLAG)> SetProgressState;
    std::function<BOOL(const FLASHWINFO*)> FlashWindowEx;
};
inline TaskbarCalls taskbarReplaced;
} // namespace win
