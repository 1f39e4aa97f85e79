#include "toolkit/filestream.h"

#include "toolkit/diagnostics.h"
#include "toolkit/exceptions.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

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
int statfs(const char* path, struct statfs* fs) { return Counted(::statfs, path, fs); }
int fdatasync(int fd) { return Counted(::fdatasync, fd); }
int syncfs(int fd) { return Counted(::syncfs, fd); }
int fsync(int fd) { return Counted(::fsync, fd); }
int renameat2(int from, const char* old, int to, const char* name, unsigned flags) { return Counted(::renameat2, from, old, to, name, flags); }
int linkat(int from, const char* old, int to, const char* name, int flags) { return Counted(::linkat, from, old, to, name, flags); }
int fcntl(int fd, int command, int argument) { return Counted(::fcntl, fd, command, argument); }
int renameat(int from, const char* fromName, int to, const char* toName) { return Counted(::renameat, from, fromName, to, toName); }
int unlinkat(int dir, const char* name, int flags) { return Counted(::unlinkat, dir, name, flags); }
ssize_t readlinkat(int dir, const char* name, char* buffer, size_t size) { return Counted(::readlinkat, dir, name, buffer, size); }
int fchown(int fd, uid_t user, gid_t group) { return Counted(::fchown, fd, user, group); }
ssize_t flistxattr(int fd, char* names, size_t size) { return Counted(::flistxattr, fd, names, size); }
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) { return Counted(::fgetxattr, fd, name, value, size); }
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) { return Counted(::fsetxattr, fd, name, value, size, flags); }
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

// /proc, /sys and their kind show files whose size says nothing of what a read of them gives.
bool PseudoVolume(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:     // proc
    case 0x62656572: // sysfs
    case 0x64626720: // debugfs
    case 0x74726163: // tracefs
    case 0x73636673: // securityfs
    case 0x62656570: // configfs
    case 0x63677270: // cgroup2
    case 0x27e0eb:   // cgroup
    case 0xde5e81e4: // efivarfs
    case 0x6165676c: // pstore
    case 0xcafe4a11: // bpf
        return true;
    default:
        return false;
    }
}

bool OnPseudoVolume(int fd)
{
    struct statfs fs {};
    return sys::fstatfs(fd, &fs) == 0 && PseudoVolume(fs);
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
// O_EXCL and no link followed. Its name there goes to `name`.
int MakeTemporary(int directory, QByteArray& name, mode_t permissions)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        // Read too: where the bytes go into the existing file, they are read back from here.
        const int fd = OpenAt(directory, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, permissions);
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

// A path's components, empty ones and "." left out.
std::deque<QByteArray> Components(const QByteArray& path)
{
    std::deque<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    return parts;
}

// The kernel gives up on a chain of links after 40 hops.
constexpr int MostHops = 40;

// Walks `path` to the directory that holds its last component, one component at a time, the
// system following no link by itself: each symbolic link met on the way, and at the last
// component where `followLast`, at every hop of a chain, is followed only where the kernel's rule
// for sticky world-writable directories would follow it (EACCES, as the kernel says, where not).
// What is looked at is what is opened: nobody else can put another link in the place of one that
// is ours or the directory owner's in a sticky directory. `directory` gets that directory, open
// to look in, and `name` the last component ("." where the path ends in a directory). -1 with
// errno set where the walk fails.
int WalkTo(const QByteArray& path, bool followLast, QByteArray& name)
{
    std::deque<QByteArray> rest = Components(path);
    int directory = OpenFile(path.startsWith('/') ? QByteArrayLiteral("/") : QByteArrayLiteral("."), LookOnly | O_DIRECTORY);
    const auto fail = [&directory](int error) {
        if (directory >= 0)
            sys::close(directory);
        errno = error;
        return -1;
    };
    if (directory < 0)
        return -1;
    for (int hops = 0;;) {
        if (rest.empty()) {
            name = QByteArrayLiteral(".");
            return directory;
        }
        const QByteArray next = rest.front();
        rest.pop_front();
        struct stat st {};
        if (sys::fstatat(directory, next.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (rest.empty() && errno == ENOENT) {
                name = next; // to be made
                return directory;
            }
            return fail(errno);
        }
        if (S_ISLNK(st.st_mode) && (!rest.empty() || followLast)) {
            struct stat parent {};
            if (sys::fstat(directory, &parent) != 0)
                return fail(errno);
            if (!FollowsLink(st, parent))
                return fail(EACCES);
            if (++hops > MostHops)
                return fail(ELOOP);
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = sys::readlinkat(directory, next.constData(), target.data(), static_cast<size_t>(target.size()));
            if (length < 0)
                return fail(errno);
            if (length >= target.size())
                return fail(ENAMETOOLONG);
            target.truncate(length);
            const std::deque<QByteArray> hop = Components(target);
            rest.insert(rest.begin(), hop.begin(), hop.end());
            if (target.startsWith('/')) {
                sys::close(directory);
                directory = OpenFile(QByteArrayLiteral("/"), LookOnly | O_DIRECTORY);
                if (directory < 0)
                    return fail(errno);
            }
            continue;
        }
        if (rest.empty()) {
            name = next;
            return directory;
        }
        const int inner = OpenAt(directory, next.constData(), LookOnly | O_DIRECTORY | O_NOFOLLOW);
        if (inner < 0)
            return fail(errno);
        sys::close(directory);
        directory = inner;
    }
}

// Where a file to be written lies: its directory, held open, and its name there; the temporary
// that is written in its stead, where there is one.
struct Place {
    int directory = -1;
    QByteArray name;
    QByteArray temporary;
};

// A name is a pipe, a socket or a device, not a file; the Russian words say so, naming it.
[[noreturn]] void RaiseNotAFile(const QString& fileName, bool reading)
{
    const QString text = NotARegularFile(fileName);
    if (reading)
        throw EFOpenError(text);
    throw EInOutError(text);
}

// In a sticky world-writable directory a file that is neither ours nor the directory owner's is
// another user's: the kernel's fs.protected_regular refuses to open it for writing there, and so
// do we, whatever that setting says.
bool AnotherUsersFile(const struct stat& file, int directory)
{
    struct stat parent {};
    if (sys::fstat(directory, &parent) != 0)
        return true;
    return (parent.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && file.st_uid != ::geteuid() &&
           file.st_uid != parent.st_uid;
}

// Opens and locks; `size` is the file's length as the open found it. Nothing met can make the open
// wait (O_NONBLOCK: a FIFO, a device), and what is not a regular file is refused before anything
// is held. Reads go where the path leads. Writes walk the path (WalkTo) and go to `place`: with
// fmCreate a missing file is made there with `permissions` (the umask applies); a file this open
// made is new, so nothing can refuse it and it is empty already (`created` says so). `permissions`
// is left with the bits of the file opened.
int OpenLocked(const QString& fileName, TOpenMode mode, TFollow follow, mode_t& permissions, int& error, int64_t& size,
               bool& created, Place& place, const std::function<void(const FileIdentity&)>& refuse = {})
{
    const QByteArray path = QFile::encodeName(fileName);
    const bool reading = mode == TOpenMode::fmOpenRead;
    created = false;
    int fd = -1;
    const auto failed = [&error, &fd](int reason) {
        error = reason;
        if (fd >= 0)
            sys::close(fd);
        return -1;
    };
    // The tests' way to a device such as /dev/full: an existing file, written as it is.
    if (mode == TOpenMode::fmOpenWrite)
        fd = OpenFile(path, O_WRONLY);
    else if (reading)
        fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
    else { // fmCreate
        // A name that becomes a link between the walk and the open is walked again.
        for (int walks = 0; walks < 3 && fd < 0; ++walks) {
            if (place.directory >= 0)
                sys::close(std::exchange(place.directory, -1));
            place.directory = WalkTo(path, follow != TFollow::NoLink, place.name);
            if (place.directory < 0)
                return failed(errno);
            // Looked at before it is opened: a FIFO or a device at the name is refused unopened, its
            // reader never woken. A name not there yet is made under a hidden temporary beside it,
            // which takes the name only once it is whole: no half file ever bears it.
            struct stat seen {};
            if (sys::fstatat(place.directory, place.name.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISREG(seen.st_mode) && !S_ISLNK(seen.st_mode) && !S_ISDIR(seen.st_mode))
                    RaiseNotAFile(fileName, false);
                fd = OpenAt(place.directory, place.name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
            } else if (errno == ENOENT) {
                fd = MakeTemporary(place.directory, place.temporary, permissions);
                created = fd >= 0;
            }
            if (fd < 0 && !(errno == ELOOP && follow != TFollow::NoLink))
                break;
        }
    }
    // A FIFO with no reader, a socket, a device with nothing behind it.
    if (fd < 0 && errno == ENXIO)
        RaiseNotAFile(fileName, reading);
    if (fd < 0)
        return failed(errno);
    struct stat st {};
    if (sys::fstat(fd, &st) != 0)
        return failed(errno);
    if (S_ISDIR(st.st_mode))
        return failed(EISDIR);
    if ((!S_ISREG(st.st_mode) && mode != TOpenMode::fmOpenWrite) || (reading && OnPseudoVolume(fd))) {
        sys::close(fd);
        RaiseNotAFile(fileName, reading);
    }
    if (!reading && !created && place.directory >= 0 && AnotherUsersFile(st, place.directory))
        return failed(EACCES);
    // A regular file: the transfers go as on any other open (a splice from a non-blocking one may
    // give up where the page cache does not hold the bytes yet).
    // O_NONBLOCK is the only status flag our opens set.
    if (mode != TOpenMode::fmOpenWrite && sys::fcntl(fd, F_SETFL, 0) != 0)
        return failed(errno);
    size = created ? 0 : st.st_size;
    permissions = st.st_mode & 0777;
    if (refuse && !created) {
        try {
            refuse(IdentityFrom(st));
        } catch (...) {
            sys::close(fd);
            throw;
        }
    }
    if (!Lock(fd))
        return failed(errno);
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
    if (error == EACCES || error == EPERM)
        throw EInOutError(QStringLiteral("File access denied"), FileFailure(fileName, OpenFailureReason(error)));
    throw EInOutError(OpenFailureReason(error), FileNamed(fileName));
}

} // namespace

// Where the written file goes, and the existing file there, held until the temporary takes its
// name's place or is removed (none for a new name).
struct TFileStream::Written {
    Place place; // place.temporary is empty when there is none or it took the name
    int existing = -1; // none: the name was free, the temporary takes it replacing nothing
    // The existing file is more than its bytes that the temporary could carry (another owner,
    // other names): the temporary's bytes are written into it, once they are safe.
    bool inPlace = false;
    ~Written()
    {
        if (!place.temporary.isEmpty())
            sys::unlinkat(place.directory, place.temporary.constData(), 0);
        if (existing >= 0)
            sys::close(existing);
        if (place.directory >= 0)
            sys::close(place.directory);
    }
};

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TFileStream::TFileStream(const QString& fileName, TOpenMode mode,
                         const std::function<void(const FileIdentity&)>& refuse, TFollow follow, int permissions)
    : fileName_(fileName)
{
    int error = 0;
    int64_t size = 0;
    bool created = false;
    const bool writing = mode != TOpenMode::fmOpenRead;
    if (mode == TOpenMode::fmCreate)
        written_ = std::make_unique<Written>();
    Place unused;
    auto bits = static_cast<mode_t>(permissions);
    handle_ = OpenLocked(fileName, mode, follow, bits, error, size, created, written_ ? written_->place : unused, refuse);
    if (handle_ < 0 && mode == TOpenMode::fmCreate)
        RaiseCreateError(fileName, error);
    if (handle_ < 0)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, OpenFailureReason(error)));
    permissions_ = static_cast<int>(bits);
    if (mode == TOpenMode::fmCreate && !created)
        WriteBeside(permissions);
    if (writing)
        flushEach_ = FlushesEachFile(handle_);
    if (!writing) {
        sizeAtOpen_ = size;
        // Every read of ours goes from the start to the end: let the system read further ahead
        // where a file is longer than what it reads ahead anyway.
        if (size > ReadAheadAnyway)
            sys::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

namespace {

// The temporary gets the existing file's owner and group: as root any, else only the group, and
// only where we are one of its members. False where the system does not let us.
bool CarryOwner(int temporary, const struct stat& existing)
{
    if (::geteuid() == 0)
        return sys::fchown(temporary, existing.st_uid, existing.st_gid) == 0;
    if (existing.st_uid != ::geteuid())
        return false;
    struct stat made {};
    return sys::fstat(temporary, &made) == 0 &&
           (made.st_gid == existing.st_gid || sys::fchown(temporary, static_cast<uid_t>(-1), existing.st_gid) == 0);
}

// The temporary gets the existing file's extended attributes, its ACL among them. The system's
// own security label is given by the system to every file made, and left to it. False where one
// cannot be carried.
bool CarryAttributes(int existing, int temporary)
{
    const ssize_t length = sys::flistxattr(existing, nullptr, 0);
    if (length <= 0)
        return length == 0 || errno == ENOTSUP;
    QByteArray names(length, Qt::Uninitialized);
    const ssize_t listed = sys::flistxattr(existing, names.data(), static_cast<size_t>(names.size()));
    if (listed < 0)
        return false;
    names.truncate(listed);
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty() || name == "security.selinux")
            continue;
        const ssize_t size = sys::fgetxattr(existing, name.constData(), nullptr, 0);
        QByteArray value(std::max<ssize_t>(size, 0), Qt::Uninitialized);
        if (size < 0 || sys::fgetxattr(existing, name.constData(), value.data(), static_cast<size_t>(value.size())) != size ||
            sys::fsetxattr(temporary, name.constData(), value.constData(), static_cast<size_t>(value.size()), 0) != 0)
            return false;
    }
    return true;
}

// The bytes of the temporary `from` become those of `to`, from its start; its length too.
bool CopyInto(int from, int to)
{
    if (sys::lseek(from, 0, SEEK_SET) != 0 || sys::lseek(to, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buffer(1 << 20);
    off_t copied = 0;
    for (;;) {
        const ssize_t got = sys::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = sys::write(to, buffer.data() + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            put += n;
        }
        copied += got;
    }
    return sys::ftruncate(to, copied) == 0 && FlushData(to);
}

} // namespace

void TFileStream::WriteBeside(int permissions)
{
    Written& written = *written_;
    written.existing = std::exchange(handle_, -1);
    auto fail = [this](int error) {
        written_.reset();
        RaiseCreateError(fileName_, error);
    };
    struct stat existing {};
    if (sys::fstat(written.existing, &existing) != 0)
        fail(errno);
    // No wider open than what it replaces, nor than what it is made from (the umask applies).
    handle_ = MakeTemporary(written.place.directory, written.place.temporary,
                            static_cast<mode_t>(existing.st_mode & static_cast<mode_t>(permissions) & 0777));
    if (handle_ < 0) {
        written.place.temporary.clear();
        fail(errno);
    }
    // What makes the file that file goes with the bytes where the system lets it; where not, or
    // where the file has other names, the bytes go into the file itself once they are safe.
    written.inPlace = existing.st_nlink > 1 || !CarryOwner(handle_, existing) || !CarryAttributes(written.existing, handle_);
    // Not where the file could be an input under another name that its numbers do not show: a
    // FUSE volume may number each name of a file apart.
    if (written.inPlace && FlushesEachFile(handle_)) {
        sys::close(std::exchange(handle_, -1));
        written_.reset();
        throw EInOutError(QStringLiteral("Файл «%1» нельзя заменить: у него есть другие имена или другой владелец, "
                                         "а на этом томе нельзя проверить, не входной ли это файл. Выберите другое имя: "
                                         "файлы не изменены.")
                              .arg(fileName_));
    }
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
    written_.reset();
}

namespace {

// Gives a new file's temporary the name it was made for, where nothing has taken that name since.
int TakeFreeName(const Place& place)
{
    const int dir = place.directory;
    const char* const temporary = place.temporary.constData();
    const char* const name = place.name.constData();
    if (sys::renameat2(dir, temporary, dir, name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // A volume without it (some network and FUSE volumes): a second name, then the first gone.
    if (sys::linkat(dir, temporary, dir, name, 0) == 0) {
        sys::unlinkat(dir, temporary, 0);
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    // Nor with hard links (FAT, exFAT): the name is looked at, then taken.
    struct stat st {};
    if (sys::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return sys::renameat(dir, temporary, dir, name);
}

} // namespace

void TFileStream::Close()
{
    int error = 0;
    const bool fresh = written_ && written_->existing < 0;
    const bool replacing = written_ && !fresh && !written_->place.temporary.isEmpty();
    bool done = !(flushEach_ || replacing) || FlushData(handle_);
    if (!done)
        error = errno;
    // The new bytes are safe in the temporary: only now do the old ones go.
    if (done && replacing && written_->inPlace) {
        done = CopyInto(handle_, written_->existing);
        if (!done)
            error = errno;
        if (sys::close(std::exchange(written_->existing, -1)) != 0 && done) {
            done = false;
            error = errno;
        }
    }
    // The descriptor is gone whatever close says, EINTR included.
    if (sys::close(std::exchange(handle_, -1)) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && written_ && !written_->inPlace && !written_->place.temporary.isEmpty()) {
        const Place& place = written_->place;
        const int put = fresh ? TakeFreeName(place)
                              : sys::renameat(place.directory, place.temporary.constData(), place.directory, place.name.constData());
        if (put == 0)
            written_->place.temporary.clear();
        else {
            done = false;
            error = errno;
        }
    }
    // A directory we may not read cannot be flushed: its entry is left to the system.
    if (done && flushEntry_ && written_) {
        const int directory = OpenAt(written_->place.directory, ".", O_RDONLY | O_DIRECTORY);
        if (directory >= 0) {
            done = sys::fsync(directory) == 0;
            error = errno;
            sys::close(directory);
        }
    }
    written_.reset();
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

namespace {

// A call that pushes or waits for written data failed for the data's sake, not because the file
// is of a kind the call does not serve (a device, a volume without it).
bool WriteBackFailed(int error)
{
    return error != EINVAL && error != ESPIPE && error != ENOSYS && error != EOPNOTSUPP && error != EINTR;
}

} // namespace

void TFileStream::PushWritten()
{
    // The kernel tells a failed write-back once, to the first call that waits for it on this
    // handle: here, so the flush at the close would hear nothing of it.
    if (pushed_ > waited_ &&
        sys::sync_file_range(handle_, waited_, pushed_ - waited_,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        WriteBackFailed(errno))
        RaiseWriteError(errno);
    waited_ = pushed_;
    if (position_ > pushed_ && sys::sync_file_range(handle_, pushed_, position_ - pushed_, SYNC_FILE_RANGE_WRITE) != 0 &&
        WriteBackFailed(errno))
        RaiseWriteError(errno);
    pushed_ = std::max(pushed_, position_);
}

void TFileStream::Unread(int64_t count)
{
    // Read on from anywhere else, the copy would go wrong.
    const off_t at = sys::lseek(handle_, -count, SEEK_CUR);
    if (at < 0)
        RaiseReadError(errno);
    position_ = at;
}

void RemoveLeftTemporaries(const QString& folder)
{
    const int directory = OpenFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    if (directory < 0)
        return;
    for (const QString& name : TemporaryNamesIn(folder)) {
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = OpenAt(directory, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A running job holds its temporary locked; one nobody holds is a killed job's.
        struct stat st {};
        if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && Lock(fd))
            sys::unlinkat(directory, encoded.constData(), 0);
        sys::close(fd);
    }
    sys::close(directory);
}

TVolumeFlush::TVolumeFlush(const QString& folder)
    : folder_(folder), handle_(OpenFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY | O_NONBLOCK))
{
}

TVolumeFlush::~TVolumeFlush()
{
    if (handle_ >= 0)
        sys::close(handle_);
}

void TVolumeFlush::Flush(const QString& written)
{
    // A folder we may write but not read: a file in it serves, though it hears only of the
    // failures after its own open (each file's were asked for as it was pushed).
    const bool late = handle_ < 0;
    const int fd = late ? OpenFile(QFile::encodeName(written), O_RDONLY | O_NONBLOCK) : handle_;
    const bool flushed = fd >= 0 && sys::syncfs(fd) == 0;
    const int error = errno;
    if (late && fd >= 0)
        sys::close(fd);
    if (!flushed)
        RaiseStreamWriteError(FileFailure(late ? written : folder_, SystemReason(error)));
}

bool RegularFileAt(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    struct statfs fs {};
    return sys::stat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) && sys::statfs(encoded.constData(), &fs) == 0 &&
           !PseudoVolume(fs);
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
