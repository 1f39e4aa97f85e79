#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <utility>

namespace {

// The path as CreateFileW takes it beyond MAX_PATH: absolute, backslashes only, behind \\?\.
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

// Without sharing: while it stays open nobody else, this program included, opens the file. With
// OPEN_ALWAYS, `created` says whether the file was made by this open (it is new and empty).
HANDLE OpenUnshared(const QString& fileName, DWORD access, DWORD disposition, DWORD& error, bool* created = nullptr)
{
    const HANDLE handle = ::CreateFileW(LongPath(fileName).c_str(), access, 0, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD last = ::GetLastError();
    error = handle == INVALID_HANDLE_VALUE ? last : 0;
    if (created)
        *created = handle != INVALID_HANDLE_VALUE && disposition == OPEN_ALWAYS && last != ERROR_ALREADY_EXISTS;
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

// A file that cannot be made or cut: the reason, and the file named.
[[noreturn]] void RaiseCreateError(const QString& fileName, DWORD error)
{
    const QString reason = SystemReason(static_cast<int>(error));
    const QString detail = FileFailure(fileName, reason);
    if (error == ERROR_ACCESS_DENIED)
        throw EInOutError(QStringLiteral("File access denied"), detail);
    throw EInOutError(reason, detail);
}

} // namespace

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
                         const std::function<void(const FileIdentity&)>& refuse, TFollow)
    : fileName_(fileName)
{
    DWORD error = 0;
    bool created = false;
    const bool reading = mode == TOpenMode::fmOpenRead, creating = mode == TOpenMode::fmCreate;
    handle_ = OpenUnshared(fileName, reading ? GENERIC_READ : GENERIC_WRITE, creating ? OPEN_ALWAYS : OPEN_EXISTING, error,
                           &created);
    if (handle_ == INVALID_HANDLE_VALUE && creating)
        RaiseCreateError(fileName, error);
    if (handle_ == INVALID_HANDLE_VALUE)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, SystemReason(static_cast<int>(error))));
    // A file this open made is new: nothing can refuse it, and it is empty already.
    if (created)
        return;
    try {
        if (refuse)
            refuse(Identity());
        if (creating && !::SetEndOfFile(handle_))
            RaiseCreateError(fileName, ::GetLastError());
    } catch (...) {
        ::CloseHandle(handle_);
        throw;
    }
}

TFileStream::~TFileStream()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle_);
}

void TFileStream::Close()
{
    if (!::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)))
        RaiseWriteError(LastError());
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

void TFileStream::Unread(int64_t count)
{
    LARGE_INTEGER back{}, at{};
    back.QuadPart = -count;
    if (::SetFilePointerEx(handle_, back, &at, FILE_CURRENT))
        position_ = at.QuadPart;
}

void FileCreateAnew(const QString& fileName, TFollow)
{
    DWORD error = 0;
    // Opened without sharing before it is cut, so a file held open elsewhere is never emptied.
    bool created = false;
    const HANDLE handle = OpenUnshared(fileName, GENERIC_WRITE, OPEN_ALWAYS, error, &created);
    if (handle == INVALID_HANDLE_VALUE)
        RaiseCreateError(fileName, error);
    const bool cut = created || ::SetEndOfFile(handle) != 0;
    error = ::GetLastError();
    const bool closed = ::CloseHandle(handle) != 0;
    if (!cut || !closed)
        RaiseCreateError(fileName, cut ? ::GetLastError() : error);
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

TNameLink LinkAt(const QString&)
{
    return TNameLink::None;
}
