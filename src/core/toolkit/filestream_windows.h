#pragma once

// What the Windows stream, the folder and the path rules share: the long form of a path, a
// file's identity, the refusal of a file that cannot be made, and the access list a replacement
// carries.

#include "toolkit/paths.h"

#include <QString>

#include <windows.h>

#include <string>

// The path as CreateFileW takes it beyond MAX_PATH: absolute, backslashes only, behind \\?\.
std::wstring LongPath(const QString& fileName);
// A file that cannot be made or cut: the reason, and the file named.
[[noreturn]] void RaiseCreateError(const QString& fileName, DWORD error);
// Which file an open handle is; `known` false where the system does not say.
FileIdentity IdentityOfHandle(HANDLE handle, bool& known);
// The temporary that replaces `existing` gets its access list.
void CarrySecurity(HANDLE existing, HANDLE temporary);
