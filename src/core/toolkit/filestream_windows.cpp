#include "toolkit/filestream.h"
#include "toolkit/folder.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_windows.h"
#include "toolkit/filestream_windows.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// The system's words for a file another program has open, unshared or locked.
bool HeldElsewhere(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

} // namespace

[[noreturn]] void RaiseCreateError(const QString& fileName, DWORD error)
{
    const QString reason = SystemReason(static_cast<int>(error));
    if (error == ERROR_ACCESS_DENIED)
        throw EInOutError(QStringLiteral("File access denied"), FileFailure(fileName, reason));
    throw EInOutError(reason, FileNamed(fileName) + (HeldElsewhere(error) ? QLatin1Char('\n') + HeldFileAdvice() : QString()));
}

namespace {

// Without sharing: while it stays open nobody else, this program included, opens the file.
HANDLE OpenUnshared(const QString& fileName, DWORD access, DWORD disposition, DWORD& error)
{
    const HANDLE handle = ::CreateFileW(LongPath(fileName).c_str(), access, 0, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return handle;
}

int LastError()
{
    return static_cast<int>(::GetLastError());
}

// The attributes a written file's name will have, taken before the name so that the naming is the
// last step: a job ended right after it leaves no file hidden. The old file's attributes are its
// own; a new file loses the temporary's hidden flag. 0, or the system's reason.
DWORD GiveAttributes(HANDLE written, HANDLE existing)
{
    BY_HANDLE_FILE_INFORMATION old{};
    const bool known = existing != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(existing, &old);
    // What a file's own attributes are (its compression, sparseness and the like are the volume's
    // to say, and cannot be set so).
    constexpr DWORD Settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD kept = known ? old.dwFileAttributes & Settable : 0;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
    return win::SetFileInformationByHandle(written, FileBasicInfo, &basic, sizeof basic) ? 0 : ::GetLastError();
}

} // namespace

// The existing file, held until the temporary is to take its name's place.
struct TFileStream::Written {
    HANDLE existing = INVALID_HANDLE_VALUE; // none: the name was free, the temporary takes it replacing nothing
    std::wstring temporary; // empty once it has its name
    std::wstring target;
    bool replaces = false; // a file bore the name when the job began
    bool deleteOnClose = false; // the temporary goes with its handle until it is kept
    void Release()
    {
        if (existing != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(existing, INVALID_HANDLE_VALUE));
    }
    ~Written()
    {
        Release();
        if (!temporary.empty())
            ::DeleteFileW(temporary.c_str());
    }
};

// Windows' handles are not counted against such a small limit.
int64_t FilesToHoldOpen()
{
    return 65536;
}

TFileStream::TFileStream(const QString& fileName, TOpenMode mode,
                         const std::function<void(const FileIdentity&)>& refuse, TFollow, int)
    : fileName_(fileName)
{
    DWORD error = 0;
    const bool creating = mode == TOpenMode::fmCreate;
    // A file replaced is read its security too, which the temporary takes.
    handle_ = OpenUnshared(fileName, creating ? GENERIC_WRITE | READ_CONTROL : GENERIC_READ, OPEN_EXISTING, error);
    // A name not there yet is made under a hidden temporary beside it, which takes the name only
    // once it is whole: no half file ever bears it.
    const bool created = handle_ == INVALID_HANDLE_VALUE && creating && error == ERROR_FILE_NOT_FOUND;
    if (created)
        WriteBeside(0666);
    if (handle_ == INVALID_HANDLE_VALUE && creating)
        RaiseCreateError(fileName, error);
    if (handle_ == INVALID_HANDLE_VALUE)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, SystemReason(static_cast<int>(error))),
                          HeldElsewhere(error) ? HeldFileAdvice() : QString());
    // Windows flushes no volume for us: each file written is flushed as it closes.
    flushEach_ = creating;
    // A file this open made is new: nothing can refuse it, and it is empty already.
    if (created)
        return;
    try {
        if (refuse)
            refuse(Identity());
    } catch (...) {
        ::CloseHandle(handle_);
        throw;
    }
    if (creating)
        WriteBeside(0666);
}

TReadFolders::~TReadFolders() = default;

TFileStream::TFileStream(const QString& fileName, TReadFolders&, const std::function<void(const FileIdentity&)>& refuse)
    : TFileStream(fileName, TOpenMode::fmOpenRead, refuse)
{
}

void TFileStream::WriteBeside(int)
{
    written_ = std::make_unique<Written>();
    written_->existing = std::exchange(handle_, INVALID_HANDLE_VALUE);
    written_->replaces = written_->existing != INVALID_HANDLE_VALUE;
    written_->target = LongPath(fileName_);
    const std::wstring& target = written_->target;
    const std::wstring directory = target.substr(0, target.find_last_of(L'\\'));
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS; ++attempt) {
        const QString name = TemporaryName(NewTemporaryToken(), 0);
        written_->temporary = directory + L'\\' + name.toStdWString();
        handle_ = ::CreateFileW(written_->temporary.c_str(), GENERIC_WRITE | WRITE_DAC | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN, nullptr);
        error = handle_ == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    }
    // It goes with the process until it is whole: a closed window or a kill leaves nothing.
    if (handle_ != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        written_->deleteOnClose = ::SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }
    // Nothing could be made in the folder: the folder refuses, and is named.
    if (handle_ == INVALID_HANDLE_VALUE) {
        written_->temporary.clear();
        written_.reset();
        RaiseCreateError(QFileInfo(fileName_).path(), error);
    }
    if (written_->existing != INVALID_HANDLE_VALUE)
        CarrySecurity(written_->existing, handle_);
}

TFileStream::~TFileStream()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle_);
    written_.reset();
}

// Whole: the temporary is flushed, takes the attributes its name will have, is kept past its
// close, and takes the name while it is still held, so that no sweep of another job comes between.
// 0, or the system's reason.
DWORD TFileStream::NameHeld()
{
    Written& written = *written_;
    if (!win::FlushFileBuffers(handle_))
        return ::GetLastError();
    if (const DWORD error = GiveAttributes(handle_, written.existing))
        return error;
    FILE_DISPOSITION_INFO disposition{};
    if (written.deleteOnClose &&
        !win::SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition))
        return ::GetLastError();
    written.deleteOnClose = false;
    // Held without sharing, the existing file could not be replaced.
    written.Release();
    // One rename, which nothing can cut in two: the name has the old file or the new one.
    // (ReplaceFileW moves the old file aside first, and a job killed there leaves the name
    // empty: seen under wine.) The temporary took the old file's access list when it was made.
    const std::wstring& target = written.target;
    const size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = written.replaces;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, target.c_str(), bytes + sizeof(wchar_t));
    if (!win::SetFileInformationByHandle(handle_, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return ::GetLastError();
    written.temporary.clear();
    // What MOVEFILE_WRITE_THROUGH does: the new entry on the disk before the job ends. Where that
    // fails, the name is kept and the failure said, as a folder's flush after a name is.
    return win::FlushFileBuffers(handle_) ? 0 : ::GetLastError();
}

void TFileStream::Close()
{
    if (folder_) {
        CloseInSet();
        return;
    }
    DWORD error = written_ ? NameHeld() : 0;
    if (!win::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) && !error) {
        error = ::GetLastError();
        // Named already, the bytes may not be whole: a new file's name goes with the failure.
        if (written_ && written_->temporary.empty() && !written_->replaces)
            ::DeleteFileW(written_->target.c_str());
    }
    written_.reset();
    if (error)
        RaiseWriteError(static_cast<int>(error));
}

NativeHandle TFileStream::Handle() const
{
    return handle_;
}

int64_t TFileStream::Size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size))
        RaiseInOutError(LastError());
    return size.QuadPart;
}

int64_t TFileStream::SizeAtOpen() const
{
    return Size();
}

FileIdentity TFileStream::Identity() const
{
    bool known = false;
    const FileIdentity identity = IdentityOfHandle(handle_, known);
    if (!known)
        RaiseInOutError(LastError());
    return identity;
}

void TFileStream::SeekToStart()
{
    if (!::SetFilePointerEx(handle_, LARGE_INTEGER{}, nullptr, FILE_BEGIN))
        RaiseInOutError(LastError());
    position_ = 0;
}

int64_t TFileStream::ReadSome(void* buffer, int64_t count, int& error)
{
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, static_cast<DWORD>(count), &got, nullptr)) {
        error = LastError();
        return -1;
    }
    return got;
}

int64_t TFileStream::WriteSome(const void* buffer, int64_t count, int& error)
{
    DWORD put = 0;
    if (!::WriteFile(handle_, buffer, static_cast<DWORD>(count), &put, nullptr)) {
        error = LastError();
        return -1;
    }
    if (put == 0)
        error = ERROR_DISK_FULL;
    return put;
}

bool TFileStream::Unwrite(int64_t count)
{
    LARGE_INTEGER back{}, at{};
    back.QuadPart = -count;
    if (!::SetFilePointerEx(handle_, back, &at, FILE_CURRENT))
        return false;
    position_ = at.QuadPart;
    return ::SetEndOfFile(handle_);
}

void TFileStream::PushWritten()
{
    // Windows hands nothing to the disk on request but a whole flush, and for one file a flush on
    // a thread of its own beside the copy gained nothing measurable (make bench-windows) while a
    // thread started as the process ends may hang its end under wine: each file is flushed as it
    // closes. A set's files are flushed beside the job as the next is written (TFolder).
}

void TFileStream::Unread(int64_t count)
{
    // Read on from anywhere else, the copy would go wrong.
    LARGE_INTEGER back{}, at{};
    back.QuadPart = -count;
    if (!::SetFilePointerEx(handle_, back, &at, FILE_CURRENT))
        RaiseReadError(LastError());
    position_ = at.QuadPart;
}

TFileStream::TFileStream(TFolder& folder, const QString& name, int permissions, bool replaces)
    : fileName_(folder.Path() + name), folder_(&folder), setName_(name), replaces_(replaces)
{
    CreateInSet(permissions);
}

// A hidden file under the set's next temporary name, held without sharing while it is written.
void TFileStream::CreateInSet(int)
{
    written_ = std::make_unique<Written>();
    const QString temporary = folder_->NextTemporary();
    written_->temporary = LongPath(folder_->Path() + temporary);
    handle_ = ::CreateFileW(written_->temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                            nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        written_->temporary.clear();
        written_.reset();
        RaiseCreateError(QDir::cleanPath(folder_->Path()), error);
    }
}

// Whole: it loses the hidden flag, which the name it takes would keep, and is handed to the
// folder, which flushes and closes it while the next file is written; its naming waits for the
// folder's.
void TFileStream::CloseInSet()
{
    const DWORD error = GiveAttributes(handle_, INVALID_HANDLE_VALUE);
    if (error) {
        ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        written_.reset();
        RaiseWriteError(static_cast<int>(error));
    }
    const std::wstring& temporary = written_->temporary;
    folder_->pending_.append({BareName(QString::fromStdWString(temporary)), setName_, replaces_});
    written_->temporary.clear();
    written_.reset();
    folder_->FlushBeside(std::exchange(handle_, INVALID_HANDLE_VALUE));
}

TFileStream::Stamp TFileStream::Stamped() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info))
        RaiseInOutError(LastError());
    return Stamp{(static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                 (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime};
}
