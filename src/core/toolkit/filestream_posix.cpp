#include "toolkit/filestream.h"

#include "toolkit/diagnostics.h"
#include "toolkit/exceptions.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <algorithm>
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
int openat(int dir, const char* name, int flags, mode_t mode) { return Counted(::openat, dir, name, flags, mode); }
int fstat(int fd, struct stat* st) { return Counted(::fstat, fd, st); }
int fstatat(int dir, const char* name, struct stat* st, int flags) { return Counted(::fstatat, dir, name, st, flags); }
int stat(const char* path, struct stat* st) { return Counted(::stat, path, st); }
int lstat(const char* path, struct stat* st) { return Counted(::lstat, path, st); }
int flock(int fd, int operation) { return Counted(::flock, fd, operation); }
int close(int fd) { return Counted(::close, fd); }
int ftruncate(int fd, off_t length) { return Counted(::ftruncate, fd, length); }
int posix_fadvise(int fd, off_t offset, off_t length, int advice) { return Counted(::posix_fadvise, fd, offset, length, advice); }
off_t lseek(int fd, off_t offset, int whence) { return Counted(::lseek, fd, offset, whence); }
ssize_t read(int fd, void* buffer, size_t count) { return Counted(::read, fd, buffer, count); }
ssize_t write(int fd, const void* buffer, size_t count) { return Counted(::write, fd, buffer, count); }
int fstatfs(int fd, struct statfs* fs) { return Counted(::fstatfs, fd, fs); }
int fdatasync(int fd) { return Counted(::fdatasync, fd); }
int syncfs(int fd) { return Counted(::syncfs, fd); }
int fsync(int fd) { return Counted(::fsync, fd); }
int rename(const char* from, const char* to) { return Counted(::rename, from, to); }
int unlink(const char* path) { return Counted(::unlink, path); }
int fchmod(int fd, mode_t mode) { return Counted(::fchmod, fd, mode); }
int fchown(int fd, uid_t user, gid_t group) { return Counted(::fchown, fd, user, group); }
int sync_file_range(int fd, off_t offset, off_t count, unsigned int flags)
{
    return Counted(::sync_file_range, fd, offset, count, flags);
}
} // namespace sys

FileIdentity IdentityFrom(const struct stat& st)
{
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Linux reads 128 KiB ahead of a reader unasked.
constexpr int64_t ReadAheadAnyway = 128 * 1024;

// A lock held by another opener reads as the file being in use, not as EWOULDBLOCK.
const char* const InUse = "The process cannot access the file because it is being used by another process";

// A directory opened only to look at and open what it holds: no right to read it is needed.
#ifdef O_PATH
constexpr int LookOnly = O_PATH;
#else
constexpr int LookOnly = O_RDONLY;
#endif

// `name` relative to the open directory `directory`, or to the working one (AT_FDCWD).
int OpenAt(int directory, const char* name, int flags, mode_t mode = 0666)
{
    int fd;
    do
        fd = sys::openat(directory, name, flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenFile(const QByteArray& path, int flags)
{
    return OpenAt(AT_FDCWD, path.constData(), flags);
}

// Takes an exclusive lock without waiting; false with errno set where another opener holds one.
bool Lock(int fd)
{
    int rc;
    do
        rc = sys::flock(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// A FUSE volume hears of no flush of the whole volume (syncfs), only of each file's own.
bool FlushesEachFile(int fd)
{
    constexpr decltype(statfs::f_type) Fuse = 0x65735546;
    struct statfs fs {};
    return sys::fstatfs(fd, &fs) == 0 && fs.f_type == Fuse;
}

bool FlushData(int fd)
{
    int rc;
    do
        rc = sys::fdatasync(fd);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// A new hidden file in `directory` that nobody else can have opened: a name of its own, made with
// O_EXCL and no link followed. Its path goes to `path`.
int MakeTemporary(const QByteArray& directory, QByteArray& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = directory + '/' + TemporaryPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
               ".tmp";
        const int fd = OpenAt(AT_FDCWD, path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The kernel's rule for following a symbolic link (fs.protected_symlinks): the follower owns it, or
// its directory is not both sticky and world-writable, or the directory's owner owns it.
bool FollowsLink(const struct stat& link, const struct stat& directory)
{
    return link.st_uid == ::geteuid() || (directory.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
           link.st_uid == directory.st_uid;
}

// The directory part and the last component of a path, as the system splits them.
std::pair<QByteArray, QByteArray> SplitLast(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), path};
    return {slash == 0 ? QByteArrayLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

// The open of a name that is a symbolic link, followed only where the kernel's rule would follow
// it. The link is looked at and opened through one descriptor of its directory, so what is
// followed is what was looked at: in a sticky directory nobody else can put another link in the
// place of one that is ours or the directory owner's.
int OpenThroughTrustedLink(const QByteArray& path, int flags)
{
    const auto [directoryPath, name] = SplitLast(path);
    const int directory = OpenFile(directoryPath, LookOnly | O_DIRECTORY);
    if (directory < 0)
        return -1;
    struct stat link {}, parent {};
    int fd = -1;
    if (sys::fstatat(directory, name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 && sys::fstat(directory, &parent) == 0) {
        const bool follow = !S_ISLNK(link.st_mode) || FollowsLink(link, parent);
        if (follow)
            fd = OpenAt(directory, name.constData(), flags | (S_ISLNK(link.st_mode) ? 0 : O_NOFOLLOW));
        else
            errno = EACCES; // what the kernel says where its own rule refuses
    }
    const int error = errno;
    sys::close(directory);
    errno = error;
    return fd;
}

// Opens and locks; `size` is the file's length as the open found it. With O_CREAT in `flags` a
// missing file is made: a file this open made is new, so nothing can refuse it and it is empty
// already (`created` says so).
int OpenLocked(const QString& fileName, int flags, TFollow follow, int& error, int64_t& size, bool& created,
               const std::function<void(const FileIdentity&)>& refuse = {})
{
    const QByteArray path = QFile::encodeName(fileName);
    if (follow != TFollow::AnyLink)
        flags |= O_NOFOLLOW;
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
    // O_NOFOLLOW met a link at the last component.
    if (fd < 0 && errno == ELOOP && follow == TFollow::TrustedLink)
        fd = OpenThroughTrustedLink(path, flags & ~O_NOFOLLOW);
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
    if (!Lock(fd)) {
        error = errno;
        sys::close(fd);
        return -1;
    }
    return fd;
}

QString OpenFailureReason(int error)
{
    if (error == EWOULDBLOCK)
        return QString::fromLatin1(InUse);
    return SystemReason(error);
}

// A file that cannot be made or cut: the reason, and the file named.
[[noreturn]] void RaiseCreateError(const QString& fileName, int error)
{
    const QString detail = FileFailure(fileName, OpenFailureReason(error));
    if (error == EACCES || error == EPERM)
        throw EInOutError(QStringLiteral("File access denied"), detail);
    throw EInOutError(OpenFailureReason(error), detail);
}

} // namespace

// The existing file, held until the temporary takes its name's place or is removed.
struct TFileStream::Replacement {
    int existing = -1;
    QByteArray temporary; // empty once it has its name
    QByteArray target;    // the path it is renamed to: the name, or where a trusted link leads
    ~Replacement()
    {
        if (!temporary.isEmpty())
            sys::unlink(temporary.constData());
        if (existing >= 0)
            sys::close(existing);
    }
};

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TFileStream::TFileStream(const QString& fileName, TOpenMode mode,
                         const std::function<void(const FileIdentity&)>& refuse, TFollow follow)
    : fileName_(fileName)
{
    int error = 0;
    int64_t size = 0;
    bool created = false;
    const int flags = mode == TOpenMode::fmOpenRead ? O_RDONLY : mode == TOpenMode::fmOpenWrite ? O_WRONLY : O_WRONLY | O_CREAT;
    handle_ = OpenLocked(fileName, flags, mode == TOpenMode::fmOpenRead ? TFollow::AnyLink : follow, error, size, created,
                         refuse);
    if (handle_ < 0 && mode == TOpenMode::fmCreate)
        RaiseCreateError(fileName, error);
    if (handle_ < 0)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, OpenFailureReason(error)));
    if (mode == TOpenMode::fmCreate && !created)
        WriteBeside(follow);
    if (mode != TOpenMode::fmOpenRead)
        flushEach_ = FlushesEachFile(handle_);
    if (mode == TOpenMode::fmOpenRead) {
        sizeAtOpen_ = size;
        // Every read of ours goes from the start to the end: let the system read further ahead
        // where a file is longer than what it reads ahead anyway.
        if (size > ReadAheadAnyway)
            sys::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

void TFileStream::WriteBeside(TFollow follow)
{
    replacement_ = std::make_unique<Replacement>();
    replacement_->existing = std::exchange(handle_, -1);
    auto fail = [this](int error) {
        replacement_.reset();
        RaiseCreateError(fileName_, error);
    };
    struct stat existing {}, reached {};
    if (sys::fstat(replacement_->existing, &existing) != 0)
        fail(errno);
    // A link that the open followed is replaced where it leads, and only if it still leads to the
    // file held.
    QByteArray target = QFile::encodeName(fileName_);
    if (follow != TFollow::NoLink && sys::lstat(target.constData(), &reached) == 0 && S_ISLNK(reached.st_mode)) {
        char* const real = ::realpath(target.constData(), nullptr);
        const bool same = real && sys::stat(real, &reached) == 0 && IdentityFrom(reached) == IdentityFrom(existing);
        const int error = real ? EAGAIN : errno;
        if (same)
            target = real;
        std::free(real);
        if (!same)
            fail(error);
    }
    replacement_->target = target;
    handle_ = MakeTemporary(SplitLast(target).first, replacement_->temporary);
    if (handle_ < 0) {
        replacement_->temporary.clear();
        fail(errno);
    }
    // What the file was to others it stays: its owner where we may give it, its permissions.
    if (::geteuid() == 0)
        sys::fchown(handle_, existing.st_uid, existing.st_gid);
    sys::fchmod(handle_, existing.st_mode & 0777);
    if (!Lock(handle_)) {
        const int error = errno;
        sys::close(std::exchange(handle_, -1));
        fail(error);
    }
}

TFileStream::~TFileStream()
{
    if (handle_ >= 0)
        sys::close(handle_);
    replacement_.reset();
}

void TFileStream::Close()
{
    int error = 0;
    bool done = !(flushEach_ || replacement_) || FlushData(handle_);
    if (!done)
        error = errno;
    // The descriptor is gone whatever close says, EINTR included.
    if (sys::close(std::exchange(handle_, -1)) != 0 && done) {
        done = false;
        error = errno;
    }
    if (replacement_) {
        if (done && sys::rename(replacement_->temporary.constData(), replacement_->target.constData()) != 0) {
            done = false;
            error = errno;
        }
        if (done)
            replacement_->temporary.clear();
    }
    if (done && flushEntry_) {
        const QByteArray directory = SplitLast(replacement_ ? replacement_->target : QFile::encodeName(fileName_)).first;
        const int fd = OpenFile(directory, O_RDONLY | O_DIRECTORY);
        done = fd >= 0 && sys::fsync(fd) == 0;
        error = errno;
        if (fd >= 0)
            sys::close(fd);
    }
    replacement_.reset();
    if (!done)
        RaiseWriteError(error);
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

void TFileStream::PushWritten()
{
    // Failures are not for here: the flush at the job's end reports them.
    if (pushed_ > waited_)
        sys::sync_file_range(handle_, waited_, pushed_ - waited_,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    waited_ = pushed_;
    if (position_ > pushed_)
        sys::sync_file_range(handle_, pushed_, position_ - pushed_, SYNC_FILE_RANGE_WRITE);
    pushed_ = std::max(pushed_, position_);
}

void TFileStream::Unread(int64_t count)
{
    const off_t at = sys::lseek(handle_, -count, SEEK_CUR);
    if (at >= 0)
        position_ = at;
}

void FlushVolumeOf(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    int fd = OpenFile(encoded, O_RDONLY | O_NONBLOCK);
    // A file we may write but not read: its directory is on the same volume.
    if (fd < 0 && errno == EACCES)
        fd = OpenFile(SplitLast(encoded).first, O_RDONLY | O_DIRECTORY);
    const bool flushed = fd >= 0 && sys::syncfs(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        sys::close(fd);
    if (!flushed)
        RaiseStreamWriteError(FileFailure(path, SystemReason(error)));
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    struct stat st {};
    if (sys::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return IdentityFrom(st);
}

TNameLink LinkAt(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat link {}, parent {};
    if (sys::lstat(encoded.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return TNameLink::None;
    if (sys::stat(SplitLast(encoded).first.constData(), &parent) != 0)
        return TNameLink::Untrusted;
    return FollowsLink(link, parent) ? TNameLink::Trusted : TNameLink::Untrusted;
}
