#pragma once

// What the Windows stream and the folder share: the long form of a path, and the refusal of a
// file that cannot be made.

#include <QString>

#include <windows.h>

#include <string>

// The path as CreateFileW takes it beyond MAX_PATH: absolute, backslashes only, behind \\?\.
std::wstring LongPath(const QString& fileName);
// A file that cannot be made or cut: the reason, and the file named.
[[noreturn]] void RaiseCreateError(const QString& fileName, DWORD error);
