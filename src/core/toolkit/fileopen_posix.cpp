// The opens of the POSIX stream: a name read or written, looked at and held before anything is
// cut, and what a read may not open.
#include "toolkit/fileopen_posix.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_posix.h"
#include "toolkit/pathwalk_posix.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <utility>

namespace {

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

// The volume last found ordinary is not asked again (`look` asks, false where it cannot): a join
// reads thousands of files from one volume, and no volume of /proc's kind comes to bear its number.
std::atomic<uint64_t> LastOrdinaryDevice{0};
template <class Look>
bool OnPseudoVolume(dev_t device, Look look)
{
    if (device != 0 && LastOrdinaryDevice.load(std::memory_order_relaxed) == device)
        return false;
    struct statfs fs {};
    if (!look(fs))
        return false;
    if (PseudoVolume(fs))
        return true;
    LastOrdinaryDevice.store(device, std::memory_order_relaxed);
    return false;
}

// A name is a pipe, a socket or a device, not a file; the Russian words say so, naming it.
[[noreturn]] void RaiseNotAFile(const QString& fileName, bool reading)
{
    const QString text = NotARegularFile(fileName);
    if (reading)
        throw EFOpenError(text);
    throw EInOutError(text);
}

Opened Failed(Opened& opened, int error)
{
    if (opened.fd >= 0)
        sys::close(std::exchange(opened.fd, -1));
    opened.error = error;
    return opened;
}

// The name looked at in its directory before anything is opened: a FIFO or a device there is
// refused unopened, its reader never woken; a name not there yet is made new (MakeNew).
// Where the folder was read and held nothing at the name, the name is not looked at again: a file
// put there since makes the new one's naming fail (TakeFreeName), before anything there is opened.
Opened OpenInPlace(Place& place, const QString& fileName, mode_t permissions, bool knownFree, bool followLinks)
{
    Opened opened;
    struct stat seen {};
    const bool there = !knownFree && sys::fstatat(place.directory, place.name.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0;
    if (there) {
        if (!S_ISREG(seen.st_mode) && !S_ISLNK(seen.st_mode) && !S_ISDIR(seen.st_mode))
            RaiseNotAFile(fileName, false);
        if (S_ISLNK(seen.st_mode) && !followLinks)
            RaiseLinkAtName(fileName);
        opened.fd = OpenAt(place.directory, place.name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    } else if (knownFree || errno == ENOENT) {
        opened.fd = MakeNew(place, permissions);
        opened.created = true;
        opened.folderRefused = opened.fd < 0;
    }
    opened.error = opened.fd < 0 ? errno : 0;
    return opened;
}

} // namespace

Opened Hold(Opened opened, const QString& fileName, bool reading,
            const std::function<void(const FileIdentity&)>& refuse, const struct stat* directory)
{
    // A FIFO with no reader, a socket, a device with nothing behind it.
    if (opened.fd < 0 && opened.error == ENXIO)
        RaiseNotAFile(fileName, reading);
    if (opened.fd < 0)
        return opened;
    if (sys::fstat(opened.fd, &opened.seen) != 0)
        return Failed(opened, errno);
    if (S_ISDIR(opened.seen.st_mode))
        return Failed(opened, EISDIR);
    const auto volume = [&opened](struct statfs& fs) { return sys::fstatfs(opened.fd, &fs) == 0; };
    if (!S_ISREG(opened.seen.st_mode) || (reading && OnPseudoVolume(opened.seen.st_dev, volume))) {
        sys::close(opened.fd);
        RaiseNotAFile(fileName, reading);
    }
    if (directory && AnotherUsersFile(opened.seen, *directory))
        return Failed(opened, EACCES);
    // A file to read loses O_NONBLOCK at its first transfer (Handle).
    if (!reading && sys::fcntl(opened.fd, F_SETFL, 0) != 0)
        return Failed(opened, errno);
    if (refuse) {
        try {
            refuse(IdentityFrom(opened.seen));
        } catch (...) {
            sys::close(opened.fd);
            throw;
        }
    }
    if (!Lock(opened.fd))
        return Failed(opened, errno);
    return opened;
}

Opened OpenAs(const QString& fileName, int flags)
{
    return OpenIn(AT_FDCWD, QFile::encodeName(fileName), flags);
}

Opened OpenIn(int directory, const QByteArray& name, int flags)
{
    Opened opened;
    opened.fd = OpenAt(directory, name.constData(), flags);
    opened.error = opened.fd < 0 ? errno : 0;
    return opened;
}

Opened OpenToWrite(Place& place, const QString& fileName, TFollow follow, mode_t permissions,
                   const std::function<void(const FileIdentity&)>& refuse, bool knownFree)
{
    const bool walked = place.directory < 0;
    Opened opened;
    for (int walks = 0; walks < 3; ++walks) {
        if (walked) {
            if (place.directory >= 0)
                sys::close(std::exchange(place.directory, -1));
            Walked walk = WalkTo(QFile::encodeName(fileName), follow != TFollow::NoLink);
            if (walk.directory < 0)
                return Failed(opened, walk.error);
            place.directory = walk.directory;
            place.name = std::move(walk.name);
        }
        opened = OpenInPlace(place, fileName, permissions, knownFree, follow != TFollow::NoLink);
        if (opened.fd >= 0 || !walked || !(opened.error == ELOOP && follow != TFollow::NoLink))
            break;
    }
    if (opened.created || opened.fd < 0)
        return opened;
    if (sys::fstat(place.directory, &opened.directory) != 0)
        return Failed(opened, errno);
    return Hold(opened, fileName, false, refuse, &opened.directory);
}

bool RegularFileAt(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    return sys::stat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           !OnPseudoVolume(st.st_dev, [&](struct statfs& fs) { return sys::statfs(encoded.constData(), &fs) == 0; });
}
