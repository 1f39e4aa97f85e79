#include "toolkit/replace_posix.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_posix.h"
#include "toolkit/filestream.h"
#include "toolkit/pathwalk_posix.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <linux/fs.h>
#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// A lock held by another opener reads as the file being in use, not as EWOULDBLOCK.
const char* const InUse = "The process cannot access the file because it is being used by another process";

int MakeNamed(int directory, QByteArray& name, mode_t permissions)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = OpenAt(directory, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, permissions);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A folder whose entries may be added but not removed nor replaced (chattr +a); where it cannot
// be read, nothing is known of it.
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

// A file mounted at its name (a bind mount): a rename over it is refused as busy.
bool MountPoint(int fd, const struct stat& file, const struct stat& directory)
{
    if (file.st_dev != directory.st_dev)
        return true;
    struct statx st {};
    return sys::statx(fd, "", AT_EMPTY_PATH, 0, &st) == 0 && (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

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

// A temporary renamed to the name, where nothing has taken that name since.
int RenameFree(const Place& place)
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

FileIdentity IdentityFrom(const struct stat& st)
{
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool Lock(int fd)
{
    int rc;
    do
        rc = sys::flock(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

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
    throw EInOutError(OpenFailureReason(error), FileNamed(fileName));
}

bool Place::FlushesEach()
{
    if (flushesEach < 0)
        flushesEach = FlushesEachFile(directory) ? 1 : 0;
    return flushesEach == 1;
}

int MakeTemporary(Place& place, mode_t permissions)
{
    const int fd = MakeNamed(place.directory, place.temporary, permissions);
    if (fd < 0) {
        place.temporary.clear();
        return -1;
    }
    // Held while it is written: a temporary nobody holds is a killed job's (RemoveLeftTemporaries).
    if (!Lock(fd)) {
        const int error = errno;
        sys::close(fd);
        sys::unlinkat(place.directory, std::exchange(place.temporary, QByteArray()).constData(), 0);
        errno = error;
        return -1;
    }
    return fd;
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
    return MakeTemporary(place, permissions);
}

bool OnlyInPlace(int existing, const struct stat& file, const struct stat& directory, const Place& place)
{
    // A sticky folder's rule for renames (the file or the folder ours) needs no look of its own:
    // a file that is not ours keeps its owner only where it is written in place anyway.
    return file.st_nlink > 1 || MountPoint(existing, file, directory) || AppendOnlyFolder(place.directory);
}

bool CarryIdentity(int existing, const struct stat& seen, int temporary)
{
    return CarryOwner(temporary, seen) && CarryAttributes(existing, temporary);
}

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

int TakeFreeName(Place& place, int fd)
{
    if (!place.unnamed)
        return RenameFree(place);
    // By the open file itself, where the kernel lets its opener (older kernels ask a privilege for
    // it); else through /proc, which any user may. Refused once, it is not asked again.
    static std::atomic<bool> emptyPathRefused{false};
    bool linked = false;
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        linked = sys::linkat(fd, "", place.directory, place.name.constData(), AT_EMPTY_PATH) == 0;
        if (!linked && errno != ENOENT && errno != EPERM)
            return -1;
        emptyPathRefused.store(!linked, std::memory_order_relaxed);
    }
    if (!linked) {
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (sys::linkat(AT_FDCWD, proc, place.directory, place.name.constData(), AT_SYMLINK_FOLLOW) != 0)
            return -1;
    }
    place.unnamed = false;
    return 0;
}
