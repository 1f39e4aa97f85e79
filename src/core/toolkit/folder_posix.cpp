#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_posix.h"
#include "toolkit/pathwalk_posix.h"
#include "toolkit/replace_posix.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>

TFolder::TFolder(const QString& path)
    : path_(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')), handle_(-1)
{
    const Walked walked = WalkTo(QFile::encodeName(path_), true);
    if (walked.directory < 0)
        RaiseCreateError(QDir::cleanPath(path_), walked.error);
    // Read where it may be: its volume is flushed through it, and its names are read once.
    int fd = OpenAt(walked.directory, walked.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    readable_ = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = OpenAt(walked.directory, walked.name.constData(), LookOnly | O_DIRECTORY | O_NOFOLLOW);
    const int error = errno;
    sys::close(walked.directory);
    if (fd < 0)
        RaiseCreateError(QDir::cleanPath(path_), error);
    handle_ = fd;
    flushesEach_ = FlushesEachFile(fd);
}

TFolder::~TFolder()
{
    if (handle_ >= 0)
        sys::close(handle_);
}

const QStringList& TFolder::Names()
{
    if (names_)
        return *names_;
    names_.emplace();
    const int fd = readable_ ? OpenAt(handle_, ".", O_RDONLY | O_DIRECTORY) : -1;
    DIR* const listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            sys::close(fd);
        return *names_;
    }
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names_->append(QFile::decodeName(entry->d_name));
    CountFileCalls(1);
    ::closedir(listing);
    return *names_;
}

std::optional<TEntry> TFolder::Look(const QString& name) const
{
    struct stat st {};
    if (sys::fstatat(handle_, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    TEntry entry;
    entry.identity = IdentityFrom(st);
    entry.kind = S_ISREG(st.st_mode)   ? TEntry::File
                 : S_ISDIR(st.st_mode) ? TEntry::Directory
                 : S_ISLNK(st.st_mode) ? TEntry::Link
                                       : TEntry::Other;
    return entry;
}

bool TFolder::Remove(const QString& name) const
{
    return sys::unlinkat(handle_, QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
}

void TFolder::Flush(const QString& written)
{
    // A folder we may write but not read: a file in it serves, though it hears only of the
    // failures after its own open (each file's were asked for as it was pushed).
    const int fd = readable_ ? handle_ : OpenAt(handle_, QFile::encodeName(written).constData(), O_RDONLY | O_NONBLOCK);
    const bool flushed = fd >= 0 && sys::syncfs(fd) == 0;
    const int error = errno;
    if (!readable_ && fd >= 0)
        sys::close(fd);
    if (!flushed)
        RaiseStreamWriteError(FileFailure(readable_ ? path_ : path_ + written, SystemReason(error)));
}

void RemoveLeftTemporaries(TFolder& folder)
{
    for (const QString& name : folder.Names()) {
        if (!IsTemporaryName(name))
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = OpenAt(folder.Handle(), encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A running job holds its temporary locked; one nobody holds is a killed job's.
        struct stat st {};
        if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && Lock(fd))
            sys::unlinkat(folder.Handle(), encoded.constData(), 0);
        sys::close(fd);
    }
}
