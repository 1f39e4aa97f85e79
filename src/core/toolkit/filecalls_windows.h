#pragma once

// The system's file calls on Windows that the tests answer in its stead where nothing here fails
// them as they need (wine drops a close's result; no volume cuts a write short at a chosen byte,
// nor fails a flush or a rename on a sound disk): each is the system's own unless tests/support
// replaces it.

#include <windows.h>

#include <functional>

namespace win {
struct Replaceable {
    std::function<BOOL(HANDLE)> CloseHandle;
    std::function<BOOL(HANDLE, const void*, DWORD, DWORD*)> WriteFile;
    // What makes written files lasting and gives them their names and attributes: `name` is the
    // call's own ("FlushFileBuffers", "MoveFileExW") or, for SetFileInformationByHandle, the class
    // asked ("FileBasicInfo", "FileDispositionInfo", "FileRenameInfo"); a result other than 0 is
    // the failure, with the last error set.
    std::function<int(const char* name)> lasting;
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
// Each asks the replacement first, where there is one.
inline bool Refused(const char* name)
{
    return replaced.lasting && replaced.lasting(name) != 0;
}
inline BOOL FlushFileBuffers(HANDLE handle)
{
    return !Refused("FlushFileBuffers") && ::FlushFileBuffers(handle);
}
inline BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags)
{
    return !Refused("MoveFileExW") && ::MoveFileExW(from, to, flags);
}
inline const char* InfoClassName(FILE_INFO_BY_HANDLE_CLASS asked)
{
    switch (asked) {
    case FileBasicInfo: return "FileBasicInfo";
    case FileDispositionInfo: return "FileDispositionInfo";
    case FileRenameInfo: return "FileRenameInfo";
    default: return "";
    }
}
inline BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS asked, void* info, DWORD size)
{
    return !Refused(InfoClassName(asked)) && ::SetFileInformationByHandle(handle, asked, info, size);
}
} // namespace win
