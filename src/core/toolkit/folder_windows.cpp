// The folder a job writes into, on Windows: its path, the names it holds, and the flush of the
// new files written there at the job's end.
#include "toolkit/folder.h"

#include "toolkit/exceptions.h"
#include "toolkit/filecalls_windows.h"
#include "toolkit/filestream_windows.h"
#include "toolkit/rewrites.h"

#include <QDir>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

QStringList FinishLeftRewrites()
{
    return {};
}

TFolder::Left TFolder::LeftAt(const QString& name) const
{
    // A running job holds its temporaries without sharing.
    const HANDLE file = ::CreateFileW(LongPath(path_ + name).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Left::NotOurs : Left::Held;
    ::CloseHandle(file);
    return Left::Ours;
}

// Windows keeps no marks: the name's form and check say it.
void TFolder::RemoveLeft(const QString& name, const QSet<FileIdentity>& given, bool) const
{
    const std::optional<FileIdentity> identity = IdentityOf(path_ + name);
    if (identity && !given.contains(*identity))
        Remove(name);
}

QString TFolder::NextTemporary()
{
    // The set's first name dies with the process: what a closed window leaves is swept as a set
    // that nobody holds.
    for (int attempt = 0; attempt < 100 && !anchored_; ++attempt) {
        token_ = NewTemporaryToken();
        anchor_ = ::CreateFileW(LongPath(path_ + TemporaryName(token_, 0)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        anchored_ = anchor_ != INVALID_HANDLE_VALUE;
        if (!anchored_ && ::GetLastError() != ERROR_FILE_EXISTS)
            RaiseCreateError(QDir::cleanPath(path_), ::GetLastError());
    }
    return TemporaryName(token_, ++made_);
}

void TFolder::DropSet()
{
    // A file still open to its flush could not be removed.
    flusher_.reset();
    for (const Pending& part : std::exchange(pending_, {}))
        Remove(part.temporary);
    if (anchored_) {
        ::CloseHandle(anchor_);
        anchored_ = false;
    }
}

QString TFolder::WhyNotReplaced(const QString&) const
{
    return QString();
}

int64_t TFolder::FreeBytes() const
{
    // A volume that counts no room at all (some FUSE ones, under wine) says nothing of it.
    ULARGE_INTEGER available{}, total{};
    if (!::GetDiskFreeSpaceExW(LongPath(path_).c_str(), &available, &total, nullptr) || total.QuadPart == 0)
        return -1;
    return static_cast<int64_t>(available.QuadPart);
}

// Windows takes none of these in a name on any volume, and would take "a:b" for the stream b of
// the file a: they are looked for, not tried.
QStringList TFolder::RefusedCharacters(const QString& name) const
{
    QStringList refused;
    for (const QChar c : name) {
        const QString one(c);
        if ((c.unicode() < 0x20 || QStringLiteral("\"*:<>?|").contains(c)) && !refused.contains(one))
            refused << one;
    }
    return refused;
}

void TFolder::NameAll(const std::function<void(const FileIdentity&, const QString&)>& refuse)
{
    const auto move = [this](const QString& from, const QString& to, DWORD flags) {
        return win::MoveFileExW(LongPath(path_ + from).c_str(), LongPath(path_ + to).c_str(), flags) != 0;
    };
    // New names first: each is taken back where a later one is refused.
    QList<const Pending*> named;
    const auto takeBack = [&] {
        for (const Pending* back : named)
            move(back->name, back->temporary, 0);
    };
    for (const Pending& part : pending_) {
        if (part.replaces)
            continue;
        if (move(part.temporary, part.name, 0)) {
            named.append(&part);
            continue;
        }
        const DWORD error = ::GetLastError();
        takeBack();
        if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && refuse)
            if (const std::optional<FileIdentity> there = IdentityOf(path_ + part.name))
                refuse(*there, path_ + part.name);
        RaiseStreamWriteError(FileFailure(path_ + part.name, SystemReason(static_cast<int>(error))));
    }
    // A replacement cannot be taken back: where the first fails, the folder is as it was.
    bool replaced = false;
    for (const Pending& part : pending_) {
        if (!part.replaces)
            continue;
        if (move(part.temporary, part.name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            replaced = true;
            continue;
        }
        const DWORD error = ::GetLastError();
        if (!replaced)
            takeBack();
        RaiseStreamWriteError(FileFailure(path_ + part.name, SystemReason(static_cast<int>(error))) +
                              (replaced ? QStringLiteral(". Часть частей уже под своими именами, остальные не записаны.")
                                        : QString()));
    }
    pending_.clear();
    DropSet();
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

TFolder::~TFolder()
{
    DropSet();
}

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

// Its data, its entry, and the disk's own cache.
bool FlushWritten(const QString& path, DWORD& error)
{
    const HANDLE file = ::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    bool flushed = win::FlushFileBuffers(file) != 0;
    error = flushed ? 0 : ::GetLastError();
    const DWORD closeError = win::CloseHandle(file) ? 0 : ::GetLastError();
    if (flushed && closeError) {
        flushed = false;
        error = closeError;
    }
    return flushed;
}

} // namespace

// A file's flush is a wait for the disk: the set's files are flushed on a thread of their own, so
// that the job writes the next file meanwhile and its end waits only for the last ones.
struct TFolder::Flusher {
    // Enough to keep the disk busy; more would only hold more files open.
    static constexpr size_t MostWaiting = 8;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<HANDLE> waiting;
    qsizetype done = 0;
    bool ending = false;
    // The first file whose flush or close failed, by its place in the set.
    qsizetype failedAt = -1;
    DWORD error = 0;
    std::thread thread{[this] { Run(); }};

    ~Flusher() { Finish(); }
    // Every file handed is flushed and closed, and the thread has ended.
    void Finish()
    {
        if (!thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> held(lock);
            ending = true;
        }
        changed.notify_all();
        thread.join();
    }
    void Hand(HANDLE file)
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return waiting.size() < MostWaiting; });
        waiting.push_back(file);
        changed.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [this] { return !waiting.empty() || ending; });
            if (waiting.empty())
                return;
            const HANDLE file = waiting.front();
            held.unlock();
            DWORD failure = Flushed(file) ? 0 : ::GetLastError();
            if (!win::CloseHandle(file) && !failure)
                failure = ::GetLastError();
            held.lock();
            if (failure && failedAt < 0) {
                failedAt = done;
                error = failure;
            }
            waiting.pop_front();
            ++done;
            changed.notify_all();
        }
    }
    static bool Flushed(HANDLE file)
    {
        ULONG_PTR status[2]{};
        const FlushBuffersEx noSync = NoSyncFlush();
        return (noSync && noSync(file, FlushNoSync, nullptr, 0, status) >= 0) || win::FlushFileBuffers(file);
    }
};

void TFolder::FlushBeside(NativeHandle written)
{
    try {
        if (!flusher_)
            flusher_ = std::make_unique<Flusher>();
    } catch (...) {
        ::CloseHandle(written);
        throw;
    }
    flusher_->Hand(written);
}

void TFolder::Flush()
{
    if (flusher_) {
        flusher_->Finish();
        const qsizetype failedAt = flusher_->failedAt;
        const DWORD error = flusher_->error;
        flusher_.reset();
        if (failedAt >= 0)
            RaiseStreamWriteError(FileFailure(path_ + pending_[failedAt].name, SystemReason(static_cast<int>(error))));
    }
    DWORD error = 0;
    if (!pending_.isEmpty() && !FlushWritten(path_ + pending_.last().temporary, error))
        RaiseStreamWriteError(FileFailure(path_ + pending_.last().name, SystemReason(static_cast<int>(error))));
}
