#include "toolkit/folder.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_posix.h"
#include "toolkit/pathwalk_posix.h"
#include "toolkit/replace_posix.h"

#include <QDir>
#include <QFile>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <utility>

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
    DropSet();
    if (handle_ >= 0)
        sys::close(handle_);
}

// A set not named goes: the folder is as it was.
void TFolder::DropSet()
{
    for (const Pending& part : std::exchange(pending_, {}))
        sys::unlinkat(handle_, part.temporary.toLatin1().constData(), 0);
    if (anchored_) {
        sys::unlinkat(handle_, TemporaryName(token_, 0).toLatin1().constData(), 0);
        sys::close(anchor_);
        anchored_ = false;
    }
}

QString TFolder::NextTemporary()
{
    // The set's files take their names by renames, which such a folder refuses: nothing is begun.
    if (token_.isEmpty() && AppendOnly())
        throw EInOutError(QStringLiteral("В каталог «%1» файлы можно только добавлять (он только для дополнения): части "
                                         "в нём не могут получить свои имена целым набором. Ничего не записано; "
                                         "выберите другой каталог.")
                              .arg(QDir::cleanPath(path_)));
    if (token_.isEmpty()) {
        // The anchor is held before it has a name where the volume makes files with none.
        for (int attempt = 0; attempt < 100 && !anchored_; ++attempt) {
            token_ = NewTemporaryToken();
            QByteArray name = TemporaryName(token_, 0).toLatin1();
            int fd = -1;
#ifdef O_TMPFILE
            fd = OpenAt(handle_, ".", O_TMPFILE | O_RDWR, 0600);
            if (fd >= 0 && !(Lock(fd) && MarkTemporary(fd, TemporaryKind::Set) && LinkUnnamed(fd, handle_, name.constData()) == 0)) {
                const int error = errno;
                sys::close(std::exchange(fd, -1));
                if (error != EEXIST)
                    RaiseCreateError(QDir::cleanPath(path_), error);
                continue;
            }
#endif
            if (fd < 0) {
                fd = MakeTemporary(handle_, name, TemporaryKind::Set);
                // Its own token, not the one asked: the set takes it.
                if (fd >= 0)
                    token_ = TemporaryToken(QString::fromLatin1(name));
            }
            if (fd < 0)
                RaiseCreateError(QDir::cleanPath(path_), errno);
            anchor_ = fd;
            anchored_ = true;
        }
    }
    return TemporaryName(token_, ++made_);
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

void TFolder::Flush()
{
    // A folder we may write but not read: a file of the set serves, though it hears only of the
    // failures after its own open (each file's were asked for as it was pushed).
    const QString written = pending_.isEmpty() ? QString() : pending_.first().temporary;
    const QString named = pending_.isEmpty() ? QString() : pending_.first().name;
    const int fd = readable_ ? handle_ : OpenAt(handle_, QFile::encodeName(written).constData(), O_RDONLY | O_NONBLOCK);
    const bool flushed = fd >= 0 && sys::syncfs(fd) == 0;
    const int error = errno;
    if (!readable_ && fd >= 0)
        sys::close(fd);
    if (!flushed)
        RaiseStreamWriteError(FileFailure(readable_ ? path_ : path_ + named, SystemReason(error)));
}

QString TFolder::WhyNotReplaced(const QString& name) const
{
    // The folder once for all its names.
    if (!folderSeen_) {
        folderSeen_.emplace();
        if (sys::fstat(handle_, &*folderSeen_) != 0)
            folderSeen_->st_mode = 0;
    }
    struct statx file {};
    if (sys::statx(handle_, QFile::encodeName(name).constData(), AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_INO, &file) != 0)
        return QString();
    const bool mounted = (file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (file.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (mounted)
        return QStringLiteral("на месте «%1» подключён другой том").arg(path_ + name);
    if (AppendOnly())
        return QStringLiteral("каталог «%1» не даёт заменять файлы (только добавлять)").arg(path_);
    // The sticky rule for renames: the file ours, or the folder.
    const struct stat& folder = *folderSeen_;
    const bool sticky = (folder.st_mode & S_ISVTX) && file.stx_uid != ::geteuid() && folder.st_uid != ::geteuid() &&
                        ::geteuid() != 0;
    if (sticky)
        return QStringLiteral("«%1» — файл другого пользователя в общем каталоге").arg(path_ + name);
    return QString();
}

bool TFolder::AppendOnly() const
{
    if (!appendOnly_)
        appendOnly_ = readable_ && AppendOnlyFolder(handle_);
    return *appendOnly_;
}

namespace {

// Whether a hidden file whose name holds `characters` can be made in `directory`; it goes at once.
enum class Probe { Made, Refused, TooLong };
Probe ProbeName(int directory, const QString& token, const QString& characters)
{
    const QByteArray name = QFile::encodeName(QStringLiteral(".tarmina-%1-%2.probe").arg(token, characters));
    const int fd = OpenAt(directory, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno == ENAMETOOLONG ? Probe::TooLong : errno == EEXIST ? Probe::Made : Probe::Refused;
    sys::close(fd);
    sys::unlinkat(directory, name.constData(), 0);
    return Probe::Made;
}

} // namespace

QStringList TFolder::RefusedCharacters(const QString& name) const
{
    // Letters and digits of ASCII, the dot, '-' and '_' are in every name a volume takes.
    QStringList odd;
    for (const char32_t c : QStringView(name).toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        const bool plain = c < 128 && (std::isalnum(static_cast<int>(c)) || c == '.' || c == '-' || c == '_');
        if (!plain && !odd.contains(one))
            odd << one;
    }
    // What is made in a folder that takes only new files could not go again.
    if (odd.isEmpty() || AppendOnly())
        return {};
    const QString token = NewTemporaryToken();
    // A volume that takes no file here takes no name either: nothing is said of its characters.
    if (ProbeName(handle_, token, odd.join(QString())) == Probe::Made || ProbeName(handle_, token, QString()) != Probe::Made)
        return {};
    QStringList refused;
    // Halved until each refused one is found: a few files for a name of many such characters.
    // `characters` are known to hold one at least (or too long a name to tell yet).
    const std::function<void(const QStringList&)> find = [&](const QStringList& characters) {
        if (characters.size() == 1) {
            refused << characters.first();
            return;
        }
        for (const QStringList& half : {characters.mid(0, characters.size() / 2), characters.mid(characters.size() / 2)})
            if (ProbeName(handle_, token, half.join(QString())) != Probe::Made)
                find(half);
    };
    find(odd);
    return refused;
}

int64_t TFolder::FreeBytes() const
{
    struct statvfs fs {};
    // A volume that counts no blocks (some FUSE ones) says nothing of its room.
    if (sys::fstatvfs(handle_, &fs) != 0 || fs.f_blocks == 0)
        return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

namespace {

// Who stands at a name that a part was to take: said by what it is; nothing was written there.
[[noreturn]] void RaiseNameTaken(const QString& path, int directory, const QByteArray& name,
                                 const std::function<void(const FileIdentity&, const QString&)>& refuse)
{
    const mode_t kind = RefuseWhatTookTheName(directory, name.constData(), path, [&](const FileIdentity& reached) {
        if (refuse)
            refuse(reached, path);
    });
    if (kind != 0 && !S_ISREG(kind) && !S_ISDIR(kind))
        throw EInOutError(NotARegularFile(path) + QStringLiteral(" Он появился там во время работы; в него ничего "
                                                                 "не записано, файлы в каталоге не изменены."));
    throw EInOutError(SystemReason(EEXIST), FileNamed(path));
}

} // namespace

void TFolder::NameAll(const std::function<void(const FileIdentity&, const QString&)>& refuse)
{
    // New names first, then the files replaced, each exchanged with its old file, which then
    // bears the hidden name: whatever fails, every name done is taken back and the folder is as it
    // was. Only a volume that exchanges no names replaces without a way back.
    QList<const Pending*> named, exchanged;
    const auto takeBack = [&] {
        for (const Pending* back : exchanged)
            sys::renameat2(handle_, back->temporary.toLatin1().constData(), handle_,
                           QFile::encodeName(back->name).constData(), RENAME_EXCHANGE);
        for (const Pending* back : named)
            RenameFree(handle_, QFile::encodeName(back->name).constData(), back->temporary.toLatin1().constData());
    };
    for (const Pending& part : pending_) {
        if (part.replaces)
            continue;
        const QByteArray temporary = part.temporary.toLatin1(), name = QFile::encodeName(part.name);
        if (RenameFree(handle_, temporary.constData(), name.constData()) == 0) {
            named.append(&part);
            continue;
        }
        const int error = errno;
        takeBack();
        if (error == EEXIST)
            RaiseNameTaken(path_ + part.name, handle_, name, refuse);
        RaiseStreamWriteError(FileFailure(path_ + part.name, SystemReason(error)));
    }
    bool withoutWayBack = false;
    for (const Pending& part : pending_) {
        if (!part.replaces)
            continue;
        const QByteArray temporary = part.temporary.toLatin1(), name = QFile::encodeName(part.name);
        if (!withoutWayBack && sys::renameat2(handle_, temporary.constData(), handle_, name.constData(), RENAME_EXCHANGE) == 0) {
            exchanged.append(&part);
            continue;
        }
        // The old file went meanwhile: the name is a free one now.
        if (!withoutWayBack && errno == ENOENT && RenameFree(handle_, temporary.constData(), name.constData()) == 0) {
            named.append(&part);
            continue;
        }
        withoutWayBack = withoutWayBack || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        if (withoutWayBack && sys::renameat(handle_, temporary.constData(), handle_, name.constData()) == 0)
            continue;
        const int error = errno;
        if (!withoutWayBack)
            takeBack();
        RaiseStreamWriteError(FileFailure(path_ + part.name, SystemReason(error)) +
                              (withoutWayBack ? QStringLiteral(". Часть частей уже под своими именами, остальные не "
                                                               "записаны.")
                                              : QString()));
    }
    // The old files, now under the hidden names, go with the set's temporaries.
    for (const Pending* old : exchanged)
        sys::unlinkat(handle_, old->temporary.toLatin1().constData(), 0);
    pending_.clear();
    FlushNames();
}

// The names last: where the folder may not be read, they are left to the system.
void TFolder::FlushNames()
{
    const int error = readable_ ? FlushFolder(handle_) : 0;
    DropSet();
    if (error)
        RaiseStreamWriteError(FileFailure(path_, SystemReason(error)));
}

TFolder::Left TFolder::LeftAt(const QString& name) const
{
    const int fd = OpenAt(handle_, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return Left::NotOurs;
    struct stat st {};
    const MarkSaid mark = sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? MarkOn(fd) : MarkSaid::NotOurs;
    const Left left = mark != MarkSaid::Ours && mark != MarkSaid::NoMarks ? Left::NotOurs
                      : Lock(fd)                                           ? Left::Ours
                                                                           : Left::Held;
    sys::close(fd);
    return left;
}

void TFolder::RemoveLeft(const QString& name, const QSet<FileIdentity>& given, bool vouched) const
{
    const QByteArray encoded = QFile::encodeName(name);
    const int fd = OpenAt(handle_, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    const bool regular = sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const MarkSaid mark = regular && !vouched ? MarkOn(fd) : MarkSaid::Ours;
    if (regular && (mark == MarkSaid::Ours || mark == MarkSaid::NoMarks) && !given.contains(IdentityFrom(st)) && Lock(fd))
        sys::unlinkat(handle_, encoded.constData(), 0);
    sys::close(fd);
}
