#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_windows.h"
#include "toolkit/filestream_windows.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <aclapi.h>

#include <cstring>
#include <utility>
#include <vector>

std::wstring LongPath(const QString& fileName)
{
    QString path = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()));
    if (path.startsWith(QLatin1String("\\\\?\\")))
        return path.toStdWString();
    if (path.startsWith(QLatin1String("\\\\")))
        path = QLatin1String("\\\\?\\UNC\\") + path.mid(2);
    else
        path = QLatin1String("\\\\?\\") + path;
    return path.toStdWString();
}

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

FileIdentity IdentityOfHandle(HANDLE handle, bool& known)
{
    BY_HANDLE_FILE_INFORMATION info{};
    known = ::GetFileInformationByHandle(handle, &info) != 0;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

int LastError()
{
    return static_cast<int>(::GetLastError());
}

// Wine makes a file's access list from its Unix mode, and the mode from a list it is given, where
// an entry for any member of the process's token counts for the file's group too: the old list
// as it is would widen the new file (a 0600 file came back 0775).
bool UnderWine()
{
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Under wine: entries that deny the token's groups go first, so that no entry gives the group bits
// that the old mode did not show, then the old list. Null where it cannot be made; LocalFree it.
PACL WithoutTheTokensGroups(PACL dacl)
{
    HANDLE token = nullptr;
    if (!dacl || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    std::vector<char> buffer(size);
    const bool known = size && ::GetTokenInformation(token, TokenGroups, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!known)
        return nullptr;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID world = nullptr;
    if (!::AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world))
        return nullptr;
    ACL_SIZE_INFORMATION old{};
    ::GetAclInformation(dacl, &old, sizeof old, AclSizeInformation);
    DWORD length = old.AclBytesInUse;
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        length += sizeof(ACCESS_DENIED_ACE) + ::GetLengthSid(groups->Groups[i].Sid);
    auto* acl = static_cast<PACL>(::LocalAlloc(LPTR, length));
    bool made = acl && ::InitializeAcl(acl, length, ACL_REVISION);
    constexpr DWORD Everything = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE;
    for (DWORD i = 0; made && i < groups->GroupCount; ++i)
        if (!::EqualSid(groups->Groups[i].Sid, world))
            made = ::AddAccessDeniedAce(acl, ACL_REVISION, Everything, groups->Groups[i].Sid);
    // The list gives every reader the right to run the file, whatever its mode: that right is not
    // carried, which may take an x bit away, never add one.
    for (DWORD i = 0; made && i < old.AceCount; ++i) {
        void* ace = nullptr;
        made = ::GetAce(dacl, i, &ace) && ::AddAce(acl, ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize);
        void* added = nullptr;
        if (made && ::GetAce(acl, acl->AceCount - 1, &added) &&
            static_cast<ACE_HEADER*>(added)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            static_cast<ACCESS_ALLOWED_ACE*>(added)->Mask &= ~static_cast<DWORD>(FILE_EXECUTE);
    }
    ::FreeSid(world);
    if (!made && acl) {
        ::LocalFree(acl);
        acl = nullptr;
    }
    return acl;
}

// The temporary that replaces a file gets the file's access list, its explicit entries and
// whether it takes those of its folder: the rename then gives the name a file that admits whom the
// old one did. What the system will not carry is left to the folder's inheritance.
void CarrySecurity(HANDLE existing, HANDLE temporary)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(existing, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isProtected = ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
    PACL carried = UnderWine() ? WithoutTheTokensGroups(dacl) : nullptr;
    // Under wine a list that cannot be made so is not carried: the new file has the mode files
    // are made with, rather than a wider one.
    if (!UnderWine() || carried)
        ::SetSecurityInfo(temporary, SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION |
                              (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
                          nullptr, nullptr, carried ? carried : dacl, nullptr);
    if (carried)
        ::LocalFree(carried);
    ::LocalFree(descriptor);
}

} // namespace

namespace {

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

QString SystemReason(int error)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0,
                                          nullptr);
    QString reason = length ? QString::fromWCharArray(text, static_cast<qsizetype>(length))
                            : QStringLiteral("System error %1").arg(error);
    ::LocalFree(text);
    // The system ends its texts with a full stop and a line break; the messages add their own.
    while (!reason.isEmpty() && (reason.back().isSpace() || reason.back() == QLatin1Char('.')))
        reason.chop(1);
    return reason;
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
    // Windows hands nothing to the disk on request but a whole flush, and one on a thread of its
    // own beside the copy gained nothing measurable (make bench-windows) while a thread started
    // as the process ends may hang its end under wine: each file is flushed as it closes.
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

// Whole: it loses the hidden flag, which the name it takes would keep, and waits for the folder's
// flush and naming.
void TFileStream::CloseInSet()
{
    DWORD error = GiveAttributes(handle_, INVALID_HANDLE_VALUE);
    bool done = error == 0;
    const DWORD closeError = win::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) ? 0 : ::GetLastError();
    if (closeError && done) {
        done = false;
        error = closeError;
    }
    if (done) {
        const std::wstring& temporary = written_->temporary;
        folder_->pending_.append({BareName(QString::fromStdWString(temporary)), setName_, replaces_});
        written_->temporary.clear();
    }
    written_.reset();
    if (!done)
        RaiseWriteError(static_cast<int>(error));
}

TFileStream::Stamp TFileStream::Stamped() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info))
        RaiseInOutError(LastError());
    return Stamp{(static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                 (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime};
}

bool RegularFileAt(const QString& path)
{
    const DWORD attributes = ::GetFileAttributesW(LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    // No access asked, so an open without sharing elsewhere does not stand in the way; backup
    // semantics open a directory too.
    const HANDLE handle = ::CreateFileW(LongPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    bool known = false;
    const FileIdentity identity = IdentityOfHandle(handle, known);
    ::CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return identity;
}

std::optional<QString> GoneWorkingFolder()
{
    return std::nullopt;
}

TNameLink LinkAt(const QString&)
{
    return TNameLink::None;
}
