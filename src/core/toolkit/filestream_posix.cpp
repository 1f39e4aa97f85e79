#include "toolkit/filestream.h"
#include "toolkit/folder.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_posix.h"
#include "toolkit/fileopen_posix.h"
#include "toolkit/pathwalk_posix.h"
#include "toolkit/replace_posix.h"
#include "toolkit/rewrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/resource.h>

namespace {

// Linux reads 128 KiB ahead of a reader unasked.
constexpr int64_t ReadAheadAnyway = 128 * 1024;

} // namespace

// Where the written file goes, and the existing file there, held until the temporary takes its
// name's place or is removed (none for a new name).
struct TFileStream::Written {
    Place place; // place.temporary is empty when there is none or it took the name
    int existing = -1; // none: the name was free, the temporary takes it replacing nothing
    struct stat seen {}; // the existing file as the open found it, and its directory
    struct stat directory {};
    std::function<void(const FileIdentity&)> refuse; // asked again of a file that took a free name
    // The existing file is more than its bytes that the temporary could carry (another owner,
    // other names), or the folder lets it be written but not replaced: the temporary's bytes are
    // written into it, once they are safe.
    bool inPlace = false;
    // Where the temporary of such a rewrite lies when it is not beside the file (a folder the user
    // may not write): the user's own; and it is kept, with its record, where the rewrite fails.
    int temporaryDirectory = -1;
    QString temporaryPath;
    bool keepTemporary = false;
    int TemporaryDirectory() const { return temporaryDirectory >= 0 ? temporaryDirectory : place.directory; }
    ~Written()
    {
        if (!place.temporary.isEmpty() && !keepTemporary)
            sys::unlinkat(TemporaryDirectory(), place.temporary.constData(), 0);
        if (existing >= 0)
            sys::close(existing);
        if (temporaryDirectory >= 0)
            sys::close(temporaryDirectory);
        if (place.directory >= 0 && place.ownsDirectory)
            sys::close(place.directory);
    }
};

int64_t FilesToHoldOpen()
{
    // What the program, Qt and the system's libraries hold besides.
    constexpr int64_t Reserve = 512, Most = 65536;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(Most + Reserve));
        if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return std::clamp<int64_t>(static_cast<int64_t>(limit.rlim_cur) - Reserve, 0, Most);
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TFileStream::TFileStream(const QString& fileName, TOpenMode mode,
                         const std::function<void(const FileIdentity&)>& refuse, TFollow follow, int permissions)
    : fileName_(fileName)
{
    if (mode == TOpenMode::fmCreate) {
        written_ = std::make_unique<Written>();
        written_->place.folder = QFileInfo(fileName).path();
        Create(refuse, follow, permissions, false);
        return;
    }
    OpenToRead(-1, QByteArray(), refuse);
}

TReadFolders::~TReadFolders()
{
    for (const int folder : std::as_const(open_))
        sys::close(folder);
}

TFileStream::TFileStream(const QString& fileName, TReadFolders& folders, const std::function<void(const FileIdentity&)>& refuse)
    : fileName_(fileName)
{
    // Past these, a folder is walked as a path: each held takes a place of the files a job holds.
    constexpr qsizetype MostFolders = 16;
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString folderPath = fileName.left(slash + 1);
    int folder = -1;
    if (slash >= 0 && slash + 1 < fileName.size()) {
        const auto known = folders.open_.constFind(folderPath);
        folder = known != folders.open_.cend() ? *known : -1;
        // One that cannot be opened is left to the open by path, which says why.
        if (known == folders.open_.cend() && folders.open_.size() < MostFolders) {
            folder = OpenFile(QFile::encodeName(folderPath), O_PATH | O_DIRECTORY);
            if (folder >= 0)
                folders.open_.insert(folderPath, folder);
        }
    }
    OpenToRead(folder, folder >= 0 ? QFile::encodeName(fileName.mid(slash + 1)) : QByteArray(), refuse);
}

void TFileStream::OpenToRead(int folder, const QByteArray& name, const std::function<void(const FileIdentity&)>& refuse)
{
    constexpr int Flags = O_RDONLY | O_NONBLOCK;
    const Opened opened = Hold(folder >= 0 ? OpenIn(folder, name, Flags) : OpenAs(fileName_, Flags), fileName_, true, refuse);
    if (opened.fd < 0)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName_, OpenFailureReason(opened.error)),
                          opened.error == EWOULDBLOCK ? HeldFileAdvice() : QString());
    handle_ = opened.fd;
    permissions_ = static_cast<int>(opened.seen.st_mode & 0777);
    nonBlocking_ = true;
    sizeAtOpen_ = opened.seen.st_size;
    // Every read of ours goes from the start to the end: let the system read further ahead
    // where a file is longer than what it reads ahead anyway.
    if (sizeAtOpen_ > ReadAheadAnyway)
        sys::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TFileStream::TFileStream(TFolder& folder, const QString& name, int permissions, bool replaces)
    : fileName_(folder.Path() + name), folder_(&folder), setName_(name), replaces_(replaces)
{
    written_ = std::make_unique<Written>();
    Place& place = written_->place;
    place.directory = folder.handle_;
    place.ownsDirectory = false;
    place.flushesEach = folder.flushesEach_ ? 1 : 0;
    place.folder = QDir::cleanPath(folder.Path());
    CreateInSet(permissions);
}

// A part is made under its hidden name at once, with the bits it will have: it holds nothing that
// its source does not show to the same users, and the set's first name, held and marked, keeps
// another job's sweep off it and vouches for it once the job is gone.
void TFileStream::CreateInSet(int permissions)
{
    Place& place = written_->place;
    place.name = folder_->NextTemporary().toLatin1();
    flushEach_ = place.FlushesEach();
    permissions_ = permissions;
    handle_ = OpenAt(place.directory, place.name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                     static_cast<mode_t>(permissions) & 0777);
    if (handle_ < 0)
        RaiseCreateError(place.folder, errno);
    place.temporary = place.name;
}

void TFileStream::CloseInSet()
{
    Place& place = written_->place;
    int error = 0;
    const auto failed = [&error](bool done) {
        if (!done && error == 0)
            error = errno;
        return done;
    };
    bool done = failed(!flushEach_ || FlushData(handle_));
    done = failed(sys::closeWritten(std::exchange(handle_, -1)) == 0) && done;
    if (done)
        folder_->pending_.append({QString::fromLatin1(std::exchange(place.temporary, QByteArray())), setName_, replaces_});
    written_.reset();
    if (!done)
        RaiseWriteError(error);
}

void TFileStream::Create(const std::function<void(const FileIdentity&)>& refuse, TFollow follow, int permissions,
                         bool knownFree)
{
    Place& place = written_->place;
    const Opened opened = OpenToWrite(place, fileName_, follow, static_cast<mode_t>(permissions), refuse, knownFree);
    if (opened.fd < 0) {
        const QString refused = opened.folderRefused ? place.folder : fileName_;
        written_.reset();
        RaiseCreateError(refused, opened.error);
    }
    handle_ = opened.fd;
    flushEach_ = place.FlushesEach();
    written_->refuse = refuse;
    // A file made is new: nothing can refuse it, and it is empty already.
    if (opened.created) {
        permissions_ = permissions;
        return;
    }
    permissions_ = static_cast<int>(opened.seen.st_mode & 0777);
    written_->seen = opened.seen;
    written_->directory = opened.directory;
    WriteBeside(permissions);
}

void TFileStream::WriteBeside(int permissions)
{
    Written& written = *written_;
    Place& place = written.place;
    written.existing = std::exchange(handle_, -1);
    const auto fail = [this](QString refused, int error) {
        written_.reset();
        RaiseCreateError(refused, error);
    };
    const bool appendOnly = AppendOnlyFolder(place.directory);
    written.inPlace = OnlyInPlace(written.existing, written.seen, written.directory, appendOnly) ||
                      !MayCarryOwner(written.seen);
    // No wider open than what it replaces, nor than what it is made from (the umask applies); until
    // it is whole, open to nobody else.
    place.bits = static_cast<mode_t>(written.seen.st_mode & static_cast<mode_t>(permissions) & 0777) & ~CurrentUmask();
    // Beside the file, but for a rewrite in an append-only folder, where it could not be removed
    // once it served.
    const bool beside = !(written.inPlace && appendOnly);
    if (beside)
        handle_ = MakeTemporary(place, written.inPlace ? TemporaryKind::Rewrite : TemporaryKind::Replacement);
    // A file the user may write in a folder the user may not: rewritten in place, its new bytes kept
    // meanwhile in the user's own folder.
    if (handle_ < 0 && (!beside || errno == EACCES || errno == EPERM)) {
        const QString own = UserFolder(QStringLiteral("cache"));
        written.temporaryDirectory = own.isEmpty() ? -1 : OpenAt(AT_FDCWD, QFile::encodeName(own).constData(), LookOnly | O_DIRECTORY);
        if (written.temporaryDirectory >= 0) {
            written.inPlace = true;
            handle_ = MakeTemporary(written.temporaryDirectory, place.temporary, TemporaryKind::Rewrite);
            written.temporaryPath = own + QLatin1Char('/') + QString::fromLatin1(place.temporary);
        } else {
            errno = EACCES;
        }
    }
    if (handle_ < 0)
        fail(place.folder, errno);
    if (written.temporaryPath.isEmpty())
        written.temporaryPath = place.folder + QLatin1Char('/') + QString::fromLatin1(place.temporary);
    // Not where the file could be an input under another name that its numbers do not show: a
    // FUSE volume may number each name of a file apart.
    if (written.inPlace && flushEach_)
        RefuseInPlace();
}

void TFileStream::RefuseInPlace()
{
    sys::close(std::exchange(handle_, -1));
    written_.reset();
    throw EInOutError(QStringLiteral("Файл «%1» нельзя заменить: у него есть другие имена или другой владелец, "
                                     "а на этом томе нельзя проверить, не входной ли это файл. Выберите другое имя: "
                                     "файлы не изменены.")
                          .arg(fileName_));
}

// The new bytes, whole and flushed in the kept temporary, go into the existing file: first the
// room for them (the file grows by its new tail; where that fails it is cut back, as it was), then
// the record that lets a rewrite cut short be finished, then the old bytes overwritten.
void TFileStream::RewriteInPlace()
{
    Written& written = *written_;
    const int existing = written.existing;
    struct stat kept {};
    if (sys::fstat(handle_, &kept) != 0)
        RaiseWriteError(errno);
    const off_t length = kept.st_size, old = written.seen.st_size;
    if (length > old && !CopyRange(handle_, existing, old, length)) {
        const int error = errno;
        const bool back = sys::ftruncate(existing, old) == 0;
        RaiseStreamWriteError(FileFailure(fileName_, SystemReason(error)) +
                              (back ? QStringLiteral(". Файл не изменён.")
                                    : QStringLiteral(". Файл удлинён, но его прежние байты не тронуты.")));
    }
    const QString record = RecordRewrite(fileName_, IdentityFrom(written.seen), written.temporaryPath, length);
    written.keepTemporary = true;
    const bool done = CopyRange(handle_, existing, 0, std::min(length, old)) && sys::ftruncate(existing, length) == 0 &&
                      FlushData(existing) && sys::closeWritten(std::exchange(written.existing, -1)) == 0;
    if (!done) {
        const int error = errno;
        RaiseStreamWriteError(FileFailure(fileName_, SystemReason(error)) +
                              QStringLiteral(". Файл перезаписан не полностью; его новое содержимое целиком "
                                             "сохранено в «%1».")
                                  .arg(written.temporaryPath));
    }
    // The temporary first: a record whose temporary is gone is of a rewrite that ended.
    written.keepTemporary = false;
    sys::unlinkat(written.TemporaryDirectory(), std::exchange(written.place.temporary, QByteArray()).constData(), 0);
    ForgetRewrite(record);
}

void TFileStream::RefuseWhatTookTheName()
{
    // Else it is "File exists", which the close says.
    const Place& place = written_->place;
    ::RefuseWhatTookTheName(place.directory, place.name.constData(), fileName_, written_->refuse);
}

TFileStream::~TFileStream()
{
    if (handle_ >= 0)
        sys::close(handle_);
    written_.reset();
}

// The close that some volumes (NFS, FUSE, a quota) report a failed write at, checked before the
// file gets its name: a second descriptor of the same open file keeps it held meanwhile (a file
// with no name, and the lock that keeps another job's sweep off a temporary) until it has one.
// 0, or the system's reason.
int TFileStream::CloseHeld()
{
    const int held = sys::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        return errno;
    return sys::closeWritten(std::exchange(handle_, held)) == 0 ? 0 : errno;
}

// A new file, whole: a hidden temporary gets its mode and loses our mark, then the free name is
// taken where nothing took it since.
int TFileStream::CloseNew()
{
    Place& place = written_->place;
    if (flushEach_ && !FlushData(handle_))
        return errno;
    if (!place.unnamed) {
        if (sys::fchmod(handle_, place.bits) != 0)
            return errno;
        Unmark(handle_);
    }
    if (const int error = CloseHeld())
        return error;
    if (TakeFreeName(place, handle_) != 0) {
        const int error = errno;
        if (error == EEXIST)
            RefuseWhatTookTheName();
        return error;
    }
    place.temporary.clear();
    return 0;
}

// A replacement, whole and flushed: it gets its mode, then what made the old file that file where
// the system lets it be carried, and takes the name by a rename; where that cannot be carried, the
// new bytes go into the old file itself.
int TFileStream::CloseReplacing()
{
    Written& written = *written_;
    if (!FlushData(handle_))
        return errno;
    if (!written.inPlace) {
        if (sys::fchmod(handle_, written.place.bits) != 0)
            return errno;
        if (!CarryIdentity(written.existing, written.seen, handle_)) {
            if (flushEach_)
                RefuseInPlace();
            written.inPlace = true;
            MarkTemporary(handle_, TemporaryKind::Rewrite);
        }
    }
    if (!written.inPlace)
        Unmark(handle_);
    if (const int error = CloseHeld())
        return error;
    if (written.inPlace) {
        RewriteInPlace();
        return 0;
    }
    Place& place = written.place;
    if (sys::renameat(place.directory, place.temporary.constData(), place.directory, place.name.constData()) != 0)
        return errno;
    place.temporary.clear();
    return 0;
}

void TFileStream::Close()
{
    if (folder_) {
        CloseInSet();
        return;
    }
    int error = 0;
    if (written_) {
        error = written_->existing < 0 ? CloseNew() : CloseReplacing();
        // What still holds the file now that it has its name: nothing was written since its
        // checked close.
        if (!error)
            sys::close(std::exchange(handle_, -1));
        if (!error && flushEntry_)
            error = FlushFolder(written_->place.directory);
        written_.reset();
    } else if (sys::close(std::exchange(handle_, -1)) != 0) {
        error = errno;
    }
    if (error)
        RaiseWriteError(error);
}

TFileStream::Stamp TFileStream::Stamped() const
{
    struct stat st {};
    if (sys::fstat(handle_, &st) != 0)
        RaiseInOutError(errno);
    return Stamp{st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
