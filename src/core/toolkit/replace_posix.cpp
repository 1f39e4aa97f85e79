#include "toolkit/replace_posix.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_posix.h"
#include "toolkit/folder.h"
#include "toolkit/pathwalk_posix.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/fs.h>
#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// A lock held by another opener reads as the file being in use, not as EWOULDBLOCK.
const char* const InUse = "The process cannot access the file because it is being used by another process";

} // namespace

bool AppendOnlyFolder(int directory)
{
    const int readable = OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (readable < 0)
        return false;
    int flags = 0;
    const bool appendOnly = sys::ioctl(readable, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
    sys::close(readable);
    return appendOnly;
}

namespace {

// A file mounted at its name (a bind mount): a rename over it is refused as busy.
bool MountPoint(int fd, const struct stat& file, const struct stat& directory)
{
    if (file.st_dev != directory.st_dev)
        return true;
    struct statx st {};
    return sys::statx(fd, "", AT_EMPTY_PATH, 0, &st) == 0 && (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// The temporary gets the existing file's owner and group where MayCarryOwner says the system lets
// us: as root any, else only the group. False where not.
bool CarryOwner(int temporary, const struct stat& existing)
{
    if (!MayCarryOwner(existing))
        return false;
    if (::geteuid() == 0)
        return sys::fchown(temporary, existing.st_uid, existing.st_gid) == 0;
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

} // namespace

FileIdentity IdentityFrom(const struct stat& st)
{
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool Lock(int fd)
{
    return sys::Retried([fd] { return sys::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

int RenameFree(int dir, const char* temporary, const char* name)
{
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

namespace {
const char* const MarkAttribute = "user.tarmina";
const char* const KindWords[] = {"set", "replacement", "rewrite"};
// A volume, or a file there, that keeps no marks of ours.
bool KeepsNoMarks(int error)
{
    return error == ENOTSUP || error == EPERM || error == ENOSYS;
}
} // namespace

bool MarkTemporary(int fd, TemporaryKind kind)
{
    const char* const word = KindWords[static_cast<int>(kind)];
    return sys::fsetxattr(fd, MarkAttribute, word, std::strlen(word), 0) == 0 || KeepsNoMarks(errno);
}

void Unmark(int fd)
{
    sys::fremovexattr(fd, MarkAttribute);
}

MarkSaid MarkOn(int fd)
{
    char word[16] = {};
    const ssize_t length = sys::fgetxattr(fd, MarkAttribute, word, sizeof word - 1);
    if (length < 0)
        return KeepsNoMarks(errno) ? MarkSaid::NoMarks : MarkSaid::NotOurs;
    const QByteArray said(word, length);
    if (said == KindWords[static_cast<int>(TemporaryKind::Rewrite)])
        return MarkSaid::Rewrite;
    return said == KindWords[0] || said == KindWords[1] ? MarkSaid::Ours : MarkSaid::NotOurs;
}

mode_t CurrentUmask()
{
    // The kernel says it (Linux 4.7 and later); asking umask() itself would change it for a moment
    // under the other threads.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

bool KeepPrivate(int fd)
{
    struct stat made {};
    if (sys::fstat(fd, &made) != 0)
        return false;
    return made.st_gid == ::getegid() || sys::fchown(fd, static_cast<uid_t>(-1), ::getegid()) == 0;
}

bool FlushesEachFile(int fd)
{
    constexpr decltype(statfs::f_type) Fuse = 0x65735546;
    struct statfs fs {};
    return sys::fstatfs(fd, &fs) == 0 && fs.f_type == Fuse;
}

bool FlushData(int fd)
{
    return sys::Retried([fd] { return sys::fdatasync(fd); }) == 0;
}

int FlushFolder(int directory)
{
    const int readable = OpenAt(directory, ".", O_RDONLY | O_DIRECTORY);
    if (readable < 0)
        return 0;
    const int error = sys::fsync(readable) == 0 ? 0 : errno;
    sys::close(readable);
    return error;
}

QString OpenFailureReason(int error)
{
    if (error == EWOULDBLOCK)
        return QString::fromLatin1(InUse);
    return SystemReason(error);
}

void RaiseCreateError(const QString& fileName, int error)
{
    if (error == EACCES || error == EPERM)
        throw EInOutError(QStringLiteral("File access denied"), FileFailure(fileName, OpenFailureReason(error)));
    throw EInOutError(OpenFailureReason(error),
                      FileNamed(fileName) + (error == EWOULDBLOCK ? QLatin1Char('\n') + HeldFileAdvice() : QString()));
}

bool Place::FlushesEach()
{
    if (flushesEach < 0)
        flushesEach = FlushesEachFile(directory) ? 1 : 0;
    return flushesEach == 1;
}

int MakeTemporary(int directory, QByteArray& name, TemporaryKind kind)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(NewTemporaryToken(), 0).toLatin1();
        const int fd = OpenAt(directory, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            break;
        // Held, then marked: a sweep keeps what has no mark yet, and what is held. Where the
        // volume keeps no marks, one that came between the make and the lock took the name away.
        struct stat made {}, named {};
        const bool held = Lock(fd) && sys::fstat(fd, &made) == 0 &&
                          sys::fstatat(directory, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          made.st_ino == named.st_ino && made.st_dev == named.st_dev;
        if (!held) {
            sys::close(fd);
            continue;
        }
        if (KeepPrivate(fd) && MarkTemporary(fd, kind))
            return fd;
        const int error = errno;
        sys::close(fd);
        sys::unlinkat(directory, name.constData(), 0);
        errno = error;
        break;
    }
    name.clear();
    return -1;
}

int MakeTemporary(Place& place, TemporaryKind kind)
{
    return MakeTemporary(place.directory, place.temporary, kind);
}

int MakeNew(Place& place, mode_t permissions)
{
#ifdef O_TMPFILE
    // Not where each file is flushed as it closes (FUSE): the close could fail once it is named.
    if (!place.FlushesEach()) {
        const int fd = OpenAt(place.directory, ".", O_TMPFILE | O_RDWR, permissions);
        if (fd >= 0) {
            place.unnamed = true;
            return fd;
        }
        // A volume, or a kernel, that makes no such files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
    }
#endif
    place.bits = permissions & ~CurrentUmask();
    return MakeTemporary(place, TemporaryKind::Replacement);
}

bool OnlyInPlace(int existing, const struct stat& file, const struct stat& directory, bool appendOnlyFolder)
{
    // A sticky folder's rule for renames (the file or the folder ours) needs no look of its own:
    // a file that is not ours keeps its owner only where it is written in place anyway.
    return file.st_nlink > 1 || appendOnlyFolder || MountPoint(existing, file, directory);
}

bool CarryIdentity(int existing, const struct stat& seen, int temporary)
{
    return CarryOwner(temporary, seen) && CarryAttributes(existing, temporary);
}

bool CopyRange(int source, int target, off_t from, off_t to)
{
    std::vector<char> buffer(1 << 20);
    for (off_t at = from; at < to;) {
        const auto want = static_cast<size_t>(std::min<off_t>(to - at, static_cast<off_t>(buffer.size())));
        const ssize_t got = sys::Retried([&] { return sys::pread(source, buffer.data(), want, at); });
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the temporary is shorter than it was when it was whole
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = sys::Retried(
                [&] { return sys::pwrite(target, buffer.data() + put, static_cast<size_t>(got - put), at + put); });
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            put += n;
        }
        at += got;
    }
    return true;
}

bool CopyInto(int from, int to)
{
    struct stat st {};
    return sys::fstat(from, &st) == 0 && CopyRange(from, to, 0, st.st_size) && sys::ftruncate(to, st.st_size) == 0 &&
           FlushData(to);
}

bool MayCarryOwner(const struct stat& existing)
{
    if (::geteuid() == 0)
        return true;
    if (existing.st_uid != ::geteuid())
        return false;
    if (existing.st_gid == ::getegid())
        return true;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    return std::find(groups.begin(), groups.end(), existing.st_gid) != groups.end();
}

int TakeFreeName(Place& place, int fd)
{
    if (!place.unnamed)
        return RenameFree(place.directory, place.temporary.constData(), place.name.constData());
    if (LinkUnnamed(fd, place.directory, place.name.constData()) != 0)
        return -1;
    place.unnamed = false;
    return 0;
}

int LinkUnnamed(int fd, int directory, const char* name)
{
    // By the open file itself, where the kernel lets its opener (older kernels ask a privilege for
    // it); else through /proc, which any user may. Refused once, it is not asked again.
    static std::atomic<bool> emptyPathRefused{false};
    bool linked = false;
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        linked = sys::linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0;
        if (!linked && errno != ENOENT && errno != EPERM)
            return -1;
        emptyPathRefused.store(!linked, std::memory_order_relaxed);
    }
    if (!linked) {
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (sys::linkat(AT_FDCWD, proc, directory, name, AT_SYMLINK_FOLLOW) != 0)
            return -1;
    }
    return 0;
}

mode_t RefuseWhatTookTheName(int directory, const char* name, const QString& path,
                             const std::function<void(const FileIdentity&)>& refuse)
{
    struct stat st {};
    if (sys::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (refuse && sys::fstatat(directory, name, &target, 0) == 0)
            refuse(IdentityFrom(target));
        RaiseLinkAtName(path);
    }
    if (refuse && S_ISREG(st.st_mode))
        refuse(IdentityFrom(st));
    return st.st_mode & S_IFMT;
}
