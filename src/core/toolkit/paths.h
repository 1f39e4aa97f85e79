#pragma once

// Which file a name or an open file is, and the rules for paths and names: what a name reaches,
// whether the platform's programs can handle it, and how its users read it.

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <optional>

// Which file a name or an open file is: device and inode, or volume serial and file index.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Mixed through all its bits: ext4 numbers the files of a large folder in runs a power of two
// apart, which a hash of the low bits as they stand piles into one stretch of the table.
inline size_t qHash(const FileIdentity& id, size_t seed = 0) noexcept
{
    return qHashMulti(seed, id.device, id.inode);
}

// What the system knows an open file by: a descriptor on POSIX, a handle on Windows.
#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// Whether `path` (links followed) is a regular file that a read gives the bytes of: not a pipe,
// a socket, a device, nor a file of /proc, /sys and their kind. Nothing is opened.
bool RegularFileAt(const QString& path);

// What a name that is not a regular file (a pipe, a socket, a device) is refused with, naming it.
QString NotARegularFile(const QString& path);

// A name that is written without following a link holds one: refused with Russian words, naming
// it, the link and what it leads to untouched.
[[noreturn]] void RaiseLinkAtName(const QString& path);

// Which file a path reaches (links followed), even while it is held; none when it does not exist.
std::optional<FileIdentity> IdentityOf(const QString& path);

// What the last component of a path is, a link there not followed: no symbolic link, one that
// TFollow::TrustedLink follows, or one that it refuses. Windows' links are not told apart: none.
enum class TNameLink { None, Trusted, Untrusted };
TNameLink LinkAt(const QString& path);

// The working folder's name where it was removed while the program ran (a relative name then leads
// from a folder the user can no longer see); none where it is there, and on Windows, which
// removes no process's working folder.
std::optional<QString> GoneWorkingFolder();

// Whether Windows and its programs can handle a file's name: it ends in neither a dot nor a space
// (the \\?\ form makes such a file, which Explorer can then neither open, rename nor delete),
// and it is not a device's (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with any extension).
bool WindowsHandlesName(const QString& name);
// Whether this platform's own programs can handle the path's last component: on Windows,
// WindowsHandlesName; elsewhere any name does.
bool PlatformHandlesName(const QString& path);

// The text after the path's last separator (either one on Windows); empty when the path ends in
// one.
QString BareName(const QString& path);

// The path with the platform's own separators, as its users read paths.
QString NativePath(const QString& path);
// The same, with "." and ".." resolved and doubled separators gone: a path as a user reads it.
QString CleanNativePath(const QString& path);

// The system's reason for an error code (errno on POSIX, GetLastError on Windows), as the
// toolkit's messages show it.
QString SystemReason(int error);
