#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock held by another opener reads as the file being in use, not as EWOULDBLOCK.
const char* const InUse = "The process cannot access the file because it is being used by another process";

int OpenLocked(const QString& fileName, int flags, int& error,
               const std::function<void(const FileIdentity&)>& refuse = {})
{
    const QByteArray path = QFile::encodeName(fileName);
    int fd;
    do
        fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = EISDIR;
        return -1;
    }
    if (refuse) {
        try {
            refuse(FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error = errno;
        ::close(fd);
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
    const int flags = mode == TOpenMode::fmOpenRead ? O_RDONLY : mode == TOpenMode::fmOpenWrite ? O_WRONLY : O_WRONLY | O_CREAT;
    handle_ = OpenLocked(fileName, flags, error, refuse);
    if (handle_ < 0 && mode == TOpenMode::fmCreate)
        RaiseCreateError(fileName, error);
    if (handle_ < 0)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, ReasonFor(error)));
    if (mode == TOpenMode::fmCreate && ::ftruncate(handle_, 0) != 0) {
        error = errno;
        ::close(handle_);
        RaiseCreateError(fileName, error);
    }
    // Every read of ours goes from the start to the end: let the system read ahead.
    if (mode == TOpenMode::fmOpenRead)
        ::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TFileStream::~TFileStream()
{
    if (handle_ >= 0)
        ::close(handle_);
}

int64_t TFileStream::Size() const
{
    struct stat st {};
    if (::fstat(handle_, &st) != 0)
        RaiseInOutError(errno);
    return st.st_size;
}

FileIdentity TFileStream::Identity() const
{
    struct stat st {};
    if (::fstat(handle_, &st) != 0)
        RaiseInOutError(errno);
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void TFileStream::SeekToStart()
{
    if (::lseek(handle_, 0, SEEK_SET) < 0)
        RaiseInOutError(errno);
}

int64_t TFileStream::ReadSome(void* buffer, int64_t count, int& error)
{
    ssize_t got;
    do
        got = ::read(handle_, buffer, static_cast<size_t>(count));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        error = errno;
    return got;
}

int64_t TFileStream::WriteSome(const void* buffer, int64_t count, int& error)
{
    ssize_t put;
    do
        put = ::write(handle_, buffer, static_cast<size_t>(count));
    while (put < 0 && errno == EINTR);
    // A regular file takes no bytes without an errno only when it has no room for them.
    if (put <= 0)
        error = put < 0 ? errno : ENOSPC;
    return put;
}

bool TFileStream::Unwrite(int64_t count)
{
    const off_t end = ::lseek(handle_, -count, SEEK_CUR);
    return end >= 0 && ::ftruncate(handle_, end) == 0;
}

void TFileStream::Unread(int64_t count)
{
    ::lseek(handle_, -count, SEEK_CUR);
}

void FileCreateAnew(const QString& fileName)
{
    int error = 0;
    const int fd = OpenLocked(fileName, O_WRONLY | O_CREAT, error);
    if (fd < 0)
        RaiseCreateError(fileName, error);
    const bool cut = ::ftruncate(fd, 0) == 0;
    error = errno;
    const bool closed = ::close(fd) == 0;
    if (!cut || !closed)
        RaiseCreateError(fileName, cut ? errno : error);
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}
