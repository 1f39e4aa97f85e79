#include "support/fixture.h"

#include "toolkit/filecalls_windows.h"
#include "toolkit/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <windows.h>

#include <algorithm>
#include <memory>

bool MakeLink(const QString& target, const QString& link, bool symbolic)
{
    const std::wstring from = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    // Wine reports a symbolic link made and makes none: the link must be there.
    if (symbolic)
        return ::CreateSymbolicLinkW(from.c_str(), to.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
               ::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES;
    return ::CreateHardLinkW(from.c_str(), to.c_str(), nullptr) != 0;
}

const TestUser& SecondUser()
{
    static const TestUser none{0, 0, QStringLiteral("no second user on Windows")};
    return none;
}

// Windows' read-only attribute holds for every account: the current one serves.
AsAnotherUser::AsAnotherUser(const std::function<void(const QString& dir)>& prepare,
                             std::function<void(const QString& dir)> undo)
    : dir_(QDir::tempPath() + QStringLiteral("/tarmina-user-") + QString::number(::GetCurrentProcessId())),
      undo_(std::move(undo))
{
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    if (prepare)
        prepare(dir_);
}

AsAnotherUser::~AsAnotherUser()
{
    if (undo_)
        undo_(dir_);
    QDir(dir_).removeRecursively();
}

QString PlantForeignLink(const QString&, const QString&)
{
    return QStringLiteral("no sticky shared directories on Windows");
}

void RemoveExactName(const QString& path)
{
    // Qt's own remove would take the name's trailing dot or space away first.
    const QString exact = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    ::DeleteFileW(exact.toStdWString().c_str());
}

bool SymbolicLinksWork()
{
    static const bool work = [] {
        const QString dir = QDir::tempPath();
        const QString target = dir + QStringLiteral("/tarmina-link-target"), link = dir + QStringLiteral("/tarmina-link");
        QFile(target).open(QIODevice::WriteOnly);
        const bool made = MakeLink(target, link, true);
        QFile::remove(link);
        QFile::remove(target);
        return made;
    }();
    return work;
}

bool FileSizeLimit::Supported()
{
    return false;
}

FileSizeLimit::FileSizeLimit(long long)
    : old_(0)
{
}

FileSizeLimit::~FileSizeLimit() = default;

QString RunCommand(const QStringList& command)
{
    return command.join(' ') + QStringLiteral(": not run on Windows");
}

// Held with share mode 0, as a second program that opens the file for itself.
bool OthersCanTake(const QString& path)
{
    const HANDLE handle = ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

LockHolder::LockHolder(const QString& path)
    : handle_(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (handle_ == INVALID_HANDLE_VALUE)
        qFatal("cannot hold %s", qPrintable(path));
}

LockHolder::~LockHolder()
{
    ::CloseHandle(handle_);
}

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack.
constexpr int DiskQuotaExceeded = 1295;

// The Unix name of a Windows path, where the program runs under wine; empty elsewhere.
QString UnixNameOf(const QString& path)
{
    using UnixName = char* (*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return QString();
    char* name = unixName(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString().c_str());
    if (!name)
        return QString();
    const QString result = QString::fromLocal8Bit(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Asks the helper that wine-run.sh starts (tests/windows/mounter.sh) to mount or unmount; what
// failed, empty when it was done.
QString AskMounter(const QString& spool, const QStringList& request)
{
    static int asked = 0;
    const QString base = QStringLiteral("%1/%2-%3").arg(spool).arg(::GetCurrentProcessId()).arg(++asked);
    {
        QFile file(base + QStringLiteral(".tmp"));
        if (!file.open(QIODevice::WriteOnly) || file.write(request.join('\n').toUtf8() + '\n') < 0)
            return QStringLiteral("cannot ask for a mount in %1").arg(spool);
    }
    if (!QFile::rename(base + QStringLiteral(".tmp"), base + QStringLiteral(".req")))
        return QStringLiteral("cannot ask for a mount in %1").arg(spool);
    QFile answer(base + QStringLiteral(".ans"));
    for (int waited = 0; waited < 600 && !answer.exists(); ++waited)
        ::Sleep(50);
    if (!answer.open(QIODevice::ReadOnly))
        return QStringLiteral("no answer from the mounting helper in %1").arg(spool);
    const QString said = QString::fromUtf8(answer.readAll());
    answer.close();
    answer.remove();
    return said;
}

} // namespace

// Under wine, the helper that wine-run.sh starts as root mounts the volume on the directory's Unix
// name; on Windows itself nothing mounts one. A close that fails is the stream's own seam, for the
// files written under the directory: wine drops the result of a close.
TestVolume::TestVolume(const QString& directory, const QString& options)
    : directory_(directory)
{
    if (options.isEmpty())
        return;
    if (options == WriteBackFails) {
        failure_ = QStringLiteral("the late-failing disk is a Linux loop device");
        return;
    }
    if (options == CloseFails) {
        // Windows fails a written file's close where a network volume's deferred write fails, which
        // nothing here can make (wine drops the close's result): the close of a file under this
        // folder is made to fail, after the close itself.
        const QString folder = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
        win::replaced.CloseHandle = [folder](HANDLE handle) {
            wchar_t name[32768];
            const DWORD length = ::GetFinalPathNameByHandleW(handle, name, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            QString path = QString::fromWCharArray(name, static_cast<int>(std::min<DWORD>(length, 32767)));
            if (path.startsWith(QLatin1String("\\\\?\\")))
                path = path.mid(4);
            const BOOL closed = ::CloseHandle(handle);
            if (closed && QDir::fromNativeSeparators(path).startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive)) {
                ::SetLastError(DiskQuotaExceeded);
                return FALSE;
            }
            return closed;
        };
        return;
    }
    const QString spool = qEnvironmentVariable("TARMINA_MOUNT_SPOOL");
    const QString unixName = UnixNameOf(directory);
    if (unixName.isEmpty())
        failure_ = QStringLiteral("no tmpfs or FUSE on Windows");
    else if (spool.isEmpty())
        failure_ = QStringLiteral("no helper mounts volumes here (wine-run.sh starts one as root)");
    else
        failure_ = AskMounter(spool, {QStringLiteral("mount"), unixName, options});
    mounted_ = failure_.isEmpty();
}

TestVolume::~TestVolume()
{
    win::replaced.CloseHandle = nullptr;
    // A volume gone before the row's end leaves the row tested on the plain folder beneath.
    if (mounted_) {
        const QString said =
            AskMounter(qEnvironmentVariable("TARMINA_MOUNT_SPOOL"), {QStringLiteral("umount"), UnixNameOf(directory_)});
        if (!said.isEmpty())
            QTest::qFail(qPrintable(said), __FILE__, __LINE__);
    }
}

TransferReplies::TransferReplies(std::function<TransferReply(int64_t asked)> reply)
{
    win::replaced.WriteFile = [reply = std::move(reply)](HANDLE handle, const void* buffer, DWORD count, DWORD* put) {
        const TransferReply said = reply(count);
        *put = 0;
        if (said.error) {
            ::SetLastError(static_cast<DWORD>(said.error));
            return FALSE;
        }
        const auto allowed = static_cast<DWORD>(std::clamp<int64_t>(said.bytes, 0, count));
        return ::WriteFile(handle, buffer, allowed, put, nullptr);
    };
}

TransferReplies::~TransferReplies()
{
    win::replaced.WriteFile = nullptr;
}

NonBlockingHeeded::NonBlockingHeeded() : failure_(QStringLiteral("O_NONBLOCK is POSIX's")) {}

NonBlockingHeeded::~NonBlockingHeeded() = default;

bool RunsAsRoot()
{
    return false;
}

QString ReasonFor(Fault fault)
{
    switch (fault) {
    case Fault::NoSuchFile: return SystemReason(ERROR_FILE_NOT_FOUND);
    case Fault::NoSuchDirectory: return SystemReason(ERROR_PATH_NOT_FOUND);
    case Fault::InUse: return SystemReason(ERROR_SHARING_VIOLATION);
    case Fault::IsDirectory:
    case Fault::AccessDenied: return SystemReason(ERROR_ACCESS_DENIED);
    case Fault::DiskFull: return SystemReason(ERROR_DISK_FULL);
    // Wine refuses a write to a read-only volume as a denied access, and gives Linux's EIO as a
    // device not ready.
    case Fault::ReadOnlyVolume: return SystemReason(ERROR_ACCESS_DENIED);
    case Fault::DeviceError: return SystemReason(ERROR_NOT_READY);
    case Fault::OverQuota: return SystemReason(DiskQuotaExceeded);
    case Fault::TooLarge: return SystemReason(ERROR_FILE_TOO_LARGE);
    }
    return QString();
}

NotAFile::NotAFile(const QString&, const QString& path) : path_(path), failure_(QStringLiteral("no FIFOs or devices by name on Windows")) {}
NotAFile::~NotAFile() = default;
bool NotAFile::KeptItsBytes() const
{
    return true;
}

UmaskFor::UmaskFor(int mask) : old_(mask) {}
UmaskFor::~UmaskFor() = default;

QString SetUnixMode(const QString& path, int bits)
{
    const QString spool = qEnvironmentVariable("TARMINA_MOUNT_SPOOL");
    const QString unixName = UnixNameOf(path);
    if (unixName.isEmpty() || spool.isEmpty())
        return QStringLiteral("no Unix file beneath, or no helper to set its mode (wine-run.sh as root)");
    return AskMounter(spool, {QStringLiteral("chmod"), unixName, QString::number(bits, 8)});
}

int UnixModeOf(const QString& path)
{
    const QString spool = qEnvironmentVariable("TARMINA_MOUNT_SPOOL");
    const QString unixName = UnixNameOf(path);
    if (unixName.isEmpty() || spool.isEmpty())
        return -1;
    bool read = false;
    const int bits = AskMounter(spool, {QStringLiteral("mode"), unixName, QString()}).trimmed().toInt(&read, 8);
    return read ? bits : -1;
}

LastingCallFails::LastingCallFails(const char* name, int error, int nth)
{
    auto calls = std::make_shared<int>(0);
    win::replaced.lasting = [name = QByteArray(name), error, nth, calls](const char* called) {
        if (name != called || ++*calls != nth)
            return 0;
        ::SetLastError(static_cast<DWORD>(error));
        return -1;
    };
}

LastingCallFails::~LastingCallFails()
{
    win::replaced.lasting = nullptr;
}
