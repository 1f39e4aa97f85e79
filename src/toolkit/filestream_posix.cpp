#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The system's file calls, each one counted (FileCalls).
namespace sys {
template <class Call, class... Args>
auto Counted(Call call, Args... args)
{
    CountFileCalls(1);
    return call(args...);
}
int open(const char* path, int flags, mode_t mode) { return Counted(::open, path, flags, mode); }
int fstat(int fd, struct stat* st) { return Counted(::fstat, fd, st); }
int stat(const char* path, struct stat* st) { return Counted(::stat, path, st); }
int flock(int fd, int operation) { return Counted(::flock, fd, operation); }
int close(int fd) { return Counted(::close, fd); }
int ftruncate(int fd, off_t length) { return Counted(::ftruncate, fd, length); }
int posix_fadvise(int fd, off_t offset, off_t length, int advice) { return Counted(::posix_fadvise, fd, offset, length, advice); }
off_t lseek(int fd, off_t offset, int whence) { return Counted(::lseek, fd, offset, whence); }
ssize_t read(int fd, void* buffer, size_t count) { return Counted(::read, fd, buffer, count); }
ssize_t write(int fd, const void* buffer, size_t count) { return Counted(::write, fd, buffer, count); }
} // namespace sys

FileIdentity IdentityFrom(const struct stat& st)
{
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Linux reads 128 KiB ahead of a reader unasked.
constexpr int64_t ReadAheadAnyway = 128 * 1024;

// A lock held by another opener reads as the file being in use, not as EWOULDBLOCK.
const char* const InUse = "The process cannot access the file because it is being used by another process";

int OpenFile(const QByteArray& path, int flags)
{
    int fd;
    do
        fd = sys::open(path.constData(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens and locks; `size` is the file's length as the open found it. With O_CREAT in `flags` a
// missing file is made: a file this open made is new, so nothing can refuse it and it is empty
// already (`created` says so).
int OpenLocked(const QString& fileName, int flags, int& error, int64_t& size, bool& created,
               const std::function<void(const FileIdentity&)>& refuse = {})
{
    const QByteArray path = QFile::encodeName(fileName);
    created = false;
    int fd = -1;
    if (flags & O_CREAT) {
        fd = OpenFile(path, flags | O_EXCL);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    if (fd < 0)
        fd = OpenFile(path, flags);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (!created && sys::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        sys::close(fd);
        error = EISDIR;
        return -1;
    }
    size = created ? 0 : st.st_size;
    if (refuse && !created) {
        try {
            refuse(IdentityFrom(st));
        } catch (...) {
            sys::close(fd);
            throw;
        }
    }
    int rc;
    do
        rc = sys::flock(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error = errno;
        sys::close(fd);
        return -1;
    }
    return fd;
}

QString ReasonFor(int error)
{
    if (error == EWOULDBLOCK)
        return QString::fromLatin1(InUse);
    return SystemReason(error);
}

// A file that cannot be made or cut: the reason, and the file named.
[[noreturn]] void RaiseCreateError(const QString& fileName, int error)
{
    const QString detail = FileFailure(fileName, ReasonFor(error));
    if (error == EACCES || error == EPERM)
        throw EInOutError(QStringLiteral("File access denied"), detail);
    throw EInOutError(ReasonFor(error), detail);
}

} // namespace

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TFileStream::TFileStream(const QString& fileName, TOpenMode mode,
                         const std::function<void(const FileIdentity&)>& refuse)
    : fileName_(fileName)
{
    int error = 0;
    int64_t size = 0;
    bool created = false;
    const int flags = mode == TOpenMode::fmOpenRead ? O_RDONLY : mode == TOpenMode::fmOpenWrite ? O_WRONLY : O_WRONLY | O_CREAT;
    handle_ = OpenLocked(fileName, flags, error, size, created, refuse);
    if (handle_ < 0 && mode == TOpenMode::fmCreate)
        RaiseCreateError(fileName, error);
    if (handle_ < 0)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, ReasonFor(error)));
    if (mode == TOpenMode::fmCreate && !created && sys::ftruncate(handle_, 0) != 0) {
        error = errno;
        sys::close(handle_);
        RaiseCreateError(fileName, error);
    }
    if (mode == TOpenMode::fmOpenRead) {
        sizeAtOpen_ = size;
        // Every read of ours goes from the start to the end: let the system read further ahead
        // where a file is longer than what it reads ahead anyway.
        if (size > ReadAheadAnyway)
            sys::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

TFileStream::~TFileStream()
{
    if (handle_ >= 0)
        sys::close(handle_);
}

int64_t TFileStream::Size() const
{
    if (const int64_t known = std::exchange(sizeAtOpen_, -1); known >= 0)
        return known;
    struct stat st {};
    if (sys::fstat(handle_, &st) != 0)
        RaiseInOutError(errno);
    return st.st_size;
}

FileIdentity TFileStream::Identity() const
{
    struct stat st {};
    if (sys::fstat(handle_, &st) != 0)
        RaiseInOutError(errno);
    return IdentityFrom(st);
}

void TFileStream::SeekToStart()
{
    if (sys::lseek(handle_, 0, SEEK_SET) < 0)
        RaiseInOutError(errno);
    position_ = 0;
}

int64_t TFileStream::ReadSome(void* buffer, int64_t count, int& error)
{
    ssize_t got;
    do
        got = sys::read(handle_, buffer, static_cast<size_t>(count));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        error = errno;
    return got;
}

int64_t TFileStream::WriteSome(const void* buffer, int64_t count, int& error)
{
    ssize_t put;
    do
        put = sys::write(handle_, buffer, static_cast<size_t>(count));
    while (put < 0 && errno == EINTR);
    // A regular file takes no bytes without an errno only when it has no room for them.
    if (put <= 0)
        error = put < 0 ? errno : ENOSPC;
    return put;
}

bool TFileStream::Unwrite(int64_t count)
{
    const off_t end = sys::lseek(handle_, -count, SEEK_CUR);
    if (end >= 0)
        position_ = end;
    return end >= 0 && sys::ftruncate(handle_, end) == 0;
}

void TFileStream::Unread(int64_t count)
{
    const off_t at = sys::lseek(handle_, -count, SEEK_CUR);
    if (at >= 0)
        position_ = at;
}

void FileCreateAnew(const QString& fileName)
{
    int error = 0;
    int64_t size = 0;
    bool created = false;
    const int fd = OpenLocked(fileName, O_WRONLY | O_CREAT, error, size, created);
    if (fd < 0)
        RaiseCreateError(fileName, error);
    const bool cut = created || sys::ftruncate(fd, 0) == 0;
    error = errno;
    const bool closed = sys::close(fd) == 0;
    if (!cut || !closed)
        RaiseCreateError(fileName, cut ? errno : error);
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    struct stat st {};
    if (sys::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return IdentityFrom(st);
}
