// What a name reaches on Windows, and how its users read it.
#include "toolkit/paths.h"

#include "toolkit/filestream_windows.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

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

FileIdentity IdentityOfHandle(HANDLE handle, bool& known)
{
    BY_HANDLE_FILE_INFORMATION info{};
    known = ::GetFileInformationByHandle(handle, &info) != 0;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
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
