// The folder a job writes into, on Windows: its path, the names it holds, and the flush of the
// new files written there at the job's end.
#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_windows.h"
#include "toolkit/filestream_windows.h"

#include <QDir>

#include <utility>

void RemoveLeftTemporaries(TFolder& folder)
{
    // A running job holds its temporary without sharing, and so keeps it.
    for (const QString& name : folder.Names())
        if (IsTemporaryName(name))
            folder.Remove(name);
}

// Windows keeps the path: a folder held open could not be renamed, but nor could its user.
TFolder::TFolder(const QString& path) : path_(path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('/'))
{
    const DWORD attributes = ::GetFileAttributesW(LongPath(path_).c_str());
    // A folder that is not there is a path not found, as the opens of files in it say.
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        RaiseCreateError(QDir::cleanPath(path_), error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
}

TFolder::~TFolder() = default;

const QStringList& TFolder::Names()
{
    if (!names_)
        names_ = QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return *names_;
}

std::optional<TEntry> TFolder::Look(const QString& name) const
{
    const QString path = path_ + name;
    const DWORD attributes = ::GetFileAttributesW(LongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    TEntry entry;
    entry.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TEntry::Directory
                 : (attributes & FILE_ATTRIBUTE_DEVICE)  ? TEntry::Other
                                                         : TEntry::File;
    entry.identity = IdentityOf(path).value_or(FileIdentity{});
    return entry;
}

bool TFolder::Remove(const QString& name) const
{
    return ::DeleteFileW(LongPath(path_ + name).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

namespace {

// NtFlushBuffersFileEx (Windows 8 and later): a file's data and entry written to the disk,
// without the flush of the disk's own cache that FlushFileBuffers adds each time.
using FlushBuffersEx = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PVOID);
constexpr ULONG FlushNoSync = 0x2;

FlushBuffersEx NoSyncFlush()
{
    static const auto flush = reinterpret_cast<FlushBuffersEx>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFileEx")));
    return flush;
}

bool FlushWritten(const QString& path, bool last, DWORD& error)
{
    const HANDLE file = ::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    ULONG_PTR status[2]{};
    const FlushBuffersEx noSync = last ? nullptr : NoSyncFlush();
    bool flushed = noSync ? noSync(file, FlushNoSync, nullptr, 0, status) >= 0 : ::FlushFileBuffers(file) != 0;
    if (noSync && !flushed)
        flushed = ::FlushFileBuffers(file) != 0;
    error = flushed ? 0 : ::GetLastError();
    const DWORD closeError = win::CloseHandle(file) ? 0 : ::GetLastError();
    if (flushed && closeError) {
        flushed = false;
        error = closeError;
    }
    return flushed;
}

} // namespace

void TFolder::Flush(const QString&)
{
    const QStringList written = std::exchange(written_, QStringList());
    for (qsizetype i = 0; i < written.size(); ++i) {
        DWORD error = 0;
        if (!FlushWritten(path_ + written[i], i + 1 == written.size(), error))
            RaiseStreamWriteError(FileFailure(path_ + written[i], SystemReason(static_cast<int>(error))));
    }
}
