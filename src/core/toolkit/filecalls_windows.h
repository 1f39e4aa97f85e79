#pragma once

// The system's file calls on Windows that the tests answer in its stead where nothing here fails
// them as they need (wine drops a close's result; no volume cuts a write short at a chosen byte):
// each is the system's own unless tests/support replaces it.

#include <windows.h>

#include <functional>

namespace win {
struct Replaceable {
    std::function<BOOL(HANDLE)> CloseHandle;
    std::function<BOOL(HANDLE, const void*, DWORD, DWORD*)> WriteFile;
};
inline Replaceable replaced;
// The close of a file written: where a network volume's deferred write fails.
inline BOOL CloseHandle(HANDLE handle)
{
    return replaced.CloseHandle ? replaced.CloseHandle(handle) : ::CloseHandle(handle);
}
inline BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* put)
{
    return replaced.WriteFile ? replaced.WriteFile(handle, buffer, count, put)
                              : ::WriteFile(handle, buffer, count, put, nullptr);
}
} // namespace win
