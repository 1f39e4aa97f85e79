#pragma once

// The system's file calls as the stream, the path walk and the folder make them: each one goes
// through here and is counted (FileCalls), so a job's cost per part can be read off.

#include "toolkit/diagnostics.h"

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace sys {
// A call that a signal interrupted (EINTR) is made again; what it answered otherwise.
template <class Call>
inline auto Retried(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}
template <class Call, class... Args>
inline auto Counted(Call call, Args... args)
{
    CountFileCalls(1);
    return call(args...);
}
inline int fstat(int fd, struct stat* st) { return Counted(::fstat, fd, st); }
inline int fstatat(int dir, const char* name, struct stat* st, int flags) { return Counted(::fstatat, dir, name, st, flags); }
inline int stat(const char* path, struct stat* st) { return Counted(::stat, path, st); }
inline int lstat(const char* path, struct stat* st) { return Counted(::lstat, path, st); }
inline int flock(int fd, int operation) { return Counted(::flock, fd, operation); }
inline int close(int fd) { return Counted(::close, fd); }
inline int posix_fadvise(int fd, off_t offset, off_t length, int advice) { return Counted(::posix_fadvise, fd, offset, length, advice); }
inline off_t lseek(int fd, off_t offset, int whence) { return Counted(::lseek, fd, offset, whence); }
inline ssize_t write(int fd, const void* buffer, size_t count) { return Counted(::write, fd, buffer, count); }
inline int fstatfs(int fd, struct statfs* fs) { return Counted(::fstatfs, fd, fs); }
inline int statfs(const char* path, struct statfs* fs) { return Counted(::statfs, path, fs); }

inline int fcntl(int fd, int command, int argument) { return Counted(::fcntl, fd, command, argument); }

inline int unlinkat(int dir, const char* name, int flags) { return Counted(::unlinkat, dir, name, flags); }
inline ssize_t readlinkat(int dir, const char* name, char* buffer, size_t size) { return Counted(::readlinkat, dir, name, buffer, size); }
inline int fremovexattr(int fd, const char* name) { return Counted(::fremovexattr, fd, name); }
inline int fchown(int fd, uid_t user, gid_t group) { return Counted(::fchown, fd, user, group); }
inline ssize_t flistxattr(int fd, char* names, size_t size) { return Counted(::flistxattr, fd, names, size); }
inline ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) { return Counted(::fgetxattr, fd, name, value, size); }
inline int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) { return Counted(::fsetxattr, fd, name, value, size, flags); }
inline int sync_file_range(int fd, off_t offset, off_t count, unsigned int flags)
{
    return Counted(::sync_file_range, fd, offset, count, flags);
}
inline int statx(int dir, const char* name, int flags, unsigned int mask, struct statx* st)
{
    return Counted(::statx, dir, name, flags, mask, st);
}
// The calls the tests answer in the system's stead where no volume here fails them as they need
// (a transfer cut short at a chosen byte, refused part-way): each is the system's own unless
// tests/support replaces it.
struct Replaceable {
    std::function<ssize_t(int in, int out, size_t count)> copy_file_range;
    // The writes that rewrite a file in place.
    std::function<ssize_t(int fd, const void* buffer, size_t count, off_t offset)> pwrite;
    // What makes written files lasting, gives them their names and their length, which an
    // ordinary disk never fails: `name` is the call's own ("fdatasync", "fsync", "syncfs",
    // "renameat2", "renameat", "linkat", "ftruncate", "close" for the close of a file written, and
    // "O_TMPFILE" for the open of a file with no name), and a result other than 0 is the failure,
    // with errno set.
    std::function<int(const char* name)> lasting;
    // A volume that heeds O_NONBLOCK on a regular file: reads and transfers from a file open with
    // the flag fail with EAGAIN.
    bool heedsNonBlocking = false;
};
inline Replaceable replaced;
inline bool WouldBlock(int fd)
{
    if (!replaced.heedsNonBlocking || (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0)
        return false;
    errno = EAGAIN;
    return true;
}
inline ssize_t read(int fd, void* buffer, size_t count) { return WouldBlock(fd) ? -1 : Counted(::read, fd, buffer, count); }
// From both files' positions, which it advances.
inline ssize_t copy_file_range(int in, int out, size_t count)
{
    CountFileCalls(1);
    if (WouldBlock(in))
        return -1;
    if (replaced.copy_file_range)
        return replaced.copy_file_range(in, out, count);
    return ::copy_file_range(in, nullptr, out, nullptr, count, 0);
}
inline ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return Counted(::pread, fd, buffer, count, offset); }
inline ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    CountFileCalls(1);
    if (replaced.pwrite)
        return replaced.pwrite(fd, buffer, count, offset);
    return ::pwrite(fd, buffer, count, offset);
}
inline int fchmod(int fd, mode_t mode) { return Counted(::fchmod, fd, mode); }
inline int fstatvfs(int fd, struct statvfs* fs) { return Counted(::fstatvfs, fd, fs); }
// Each asks the replacement first, where there is one.
inline bool Refused(const char* name)
{
    return replaced.lasting && replaced.lasting(name) != 0;
}
inline int fdatasync(int fd) { return Refused("fdatasync") ? -1 : Counted(::fdatasync, fd); }
inline int fsync(int fd) { return Refused("fsync") ? -1 : Counted(::fsync, fd); }
inline int syncfs(int fd) { return Refused("syncfs") ? -1 : Counted(::syncfs, fd); }
inline int renameat2(int from, const char* old, int to, const char* name, unsigned flags)
{
    return Refused("renameat2") ? -1 : Counted(::renameat2, from, old, to, name, flags);
}
inline int renameat(int from, const char* fromName, int to, const char* toName)
{
    return Refused("renameat") ? -1 : Counted(::renameat, from, fromName, to, toName);
}
inline int linkat(int from, const char* old, int to, const char* name, int flags)
{
    return Refused("linkat") ? -1 : Counted(::linkat, from, old, to, name, flags);
}
inline int ftruncate(int fd, off_t length) { return Refused("ftruncate") ? -1 : Counted(::ftruncate, fd, length); }
// The close of a file written, where a network volume, FUSE or a quota reports a write that
// failed late ("close"): the descriptor goes whatever it answers.
inline int closeWritten(int fd)
{
    if (!Refused("close"))
        return Counted(::close, fd);
    const int error = errno;
    Counted(::close, fd);
    errno = error;
    return -1;
}
// A file with no name (O_TMPFILE) is made only where the volume makes such files ("O_TMPFILE"
// refused: as a volume without them answers).
inline int openat(int dir, const char* name, int flags, mode_t mode)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE && Refused("O_TMPFILE"))
        return -1;
#endif
    return Counted(::openat, dir, name, flags, mode);
}
inline int ioctl(int fd, unsigned long request, int* argument)
{
    CountFileCalls(1);
    return ::ioctl(fd, request, argument);
}
} // namespace sys
