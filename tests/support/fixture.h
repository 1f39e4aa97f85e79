#pragma once

#include "engine/jobview.h"
#include "toolkit/paths.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <functional>
#include <memory>

class QSignalSpy;

class TThread;
struct BoxSeen;

// Bytes that differ from position to position, so that a misplaced chunk shows.
QByteArray Pattern(qint64 size, int seed = 0);
// The same bytes written to `path` a block at a time, for files too big to hold.
void WritePattern(const QString& path, qint64 size, int seed = 0);
void WriteBytes(const QString& path, const QByteArray& bytes);
QByteArray ReadBytes(const QString& path);
// The hidden temporaries that replacements left in `directory`.
QStringList TemporariesIn(const QString& directory);
// Gives `target` the second name `link`: a symbolic link, or else a hard link.
bool MakeLink(const QString& target, const QString& link, bool symbolic);
// A symbolic link at `link` to `target`, in a directory made world-writable and sticky as /tmp is,
// owned by another user (nobody), as someone sharing the directory would plant it. Needs root:
// what stood in the way, empty when it was made.
QString PlantForeignLink(const QString& target, const QString& link);
// The tests' second user, a user and a group of its own ("tarmina-test") that the fixture makes
// where the tests run as root, for the rules about other users: root's own files are at once "ours"
// and the owner's of root's folders, and root writes whatever the permissions say. `failure` says
// why there is none (not root, or the user cannot be made).
struct TestUser {
    unsigned uid = 0, gid = 0;
    QString failure;
};
const TestUser& SecondUser();

// While it lives, the process acts as a user who is not root: where the tests run as root, with
// the second user's effective ids (and group) until it ends; elsewhere as it is. Dir() is a
// folder of that user's to work in. Failure() says why not.
class AsAnotherUser {
public:
    // `prepare`, where given, runs first, with the caller's rights, on the user's folder; `undo`
    // last, with them again, before the folder is removed.
    explicit AsAnotherUser(const std::function<void(const QString& dir)>& prepare = {},
                           std::function<void(const QString& dir)> undo = {});
    ~AsAnotherUser();
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;
    const QString& Failure() const { return failure_; }
    const QString& Dir() const { return dir_; }

private:
    QString failure_, dir_;
    std::function<void(const QString& dir)> undo_;
    bool dropped_ = false;
    QList<unsigned> groups_; // the supplementary groups to take back
};

// Writes a file under exactly this name, which on Windows may end in a dot or a space (through the
// long-path form), as a file copied from elsewhere can.
void WriteExactName(const QString& path, const QByteArray& bytes);
void RemoveExactName(const QString& path);
// Whether this system makes symbolic links for us (Windows wants a privilege, wine makes none).
bool SymbolicLinksWork();

// The values a spy on QProgressBar::valueChanged saw, in order.
QList<int> BarValues(const QSignalSpy& bar);

// Records what a worker shows, on the worker's own thread, as a bar would take it: the start's
// 0 always (a start from 100 shows it), each new percent, and the end's 100 unless already there.
class RecordingView : public JobView {
public:
    QList<int> bar;
    bool ended = false;
    QString message;
    // Runs on the worker as each new percent is reported, the copy going on once it returns.
    std::function<void(int)> onPercent;

    void Begin() override;
    void Percent(uint8_t percent) override;
    void End(const QString& message) override;
};

// Starts a worker (freeing itself) and waits in an event loop until its thread's end call has run;
// the time allowed is a slow, shared disk's (the watchdog of Qt Test allows 300 s a test).
struct JobOutcome {
    bool ended = false;
    QString failure; // what escaped the body
    QString detail;  // its second line: the file that failed and why
    long long waited = 0;  // the times the worker waited for the UI thread
};
JobOutcome RunJob(TThread* worker, int timeoutMs = 180000);

// A worker of the given class run on its job against a recording view.
struct RecordedJob : JobOutcome {
    QList<int> bar;
    bool endShown = false;
    QString endMessage;
};
template <class Worker, class Job>
RecordedJob RunRecorded(Job job, std::function<void(int)> onPercent = {})
{
    auto view = std::make_shared<RecordingView>();
    view->onPercent = std::move(onPercent);
    RecordedJob recorded;
    static_cast<JobOutcome&>(recorded) = RunJob(new Worker(std::move(job), view));
    recorded.bar = view->bar;
    recorded.endShown = view->ended;
    recorded.endMessage = view->message;
    return recorded;
}

// What a call that moves a transfer's bytes to its destination may do (Linux copy_file_range,
// Windows WriteFile), asked with the bytes it would move: move that many at most, or fail with
// `error` (errno; Windows' error code), moving nothing.
struct TransferReply {
    int64_t bytes = 0;
    int error = 0;
};
// While it lives, each such call asks `reply` first: the system's own call, answered as no volume
// here can be made to answer it.
class TransferReplies {
public:
    explicit TransferReplies(std::function<TransferReply(int64_t asked)> reply);
    ~TransferReplies();
    TransferReplies(const TransferReplies&) = delete;
    TransferReplies& operator=(const TransferReplies&) = delete;
};

// While it lives, the `nth` call (from 1) of the system call `name` that makes written files
// lasting, names them or sets their length fails with `error` (errno; Windows' error code), as a
// failing disk, a network volume or a volume without such files fails it; every other call is the
// system's own. POSIX: "fdatasync", "fsync", "syncfs", "renameat2", "renameat", "linkat",
// "ftruncate"; "close", the close of a file written; "O_TMPFILE", the open of a file with no name.
// Windows: "FlushFileBuffers", "MoveFileExW", and SetFileInformationByHandle's "FileBasicInfo",
// "FileDispositionInfo", "FileRenameInfo".
class LastingCallFails {
public:
    LastingCallFails(const char* name, int error, int nth = 1);
    ~LastingCallFails();
    LastingCallFails(const LastingCallFails&) = delete;
    LastingCallFails& operator=(const LastingCallFails&) = delete;
    const QString& Failure() const { return failure_; }

private:
    QString failure_;
};
// What such a call fails with in the rows: the system's code for an I/O error (EIO; Windows'
// ERROR_IO_DEVICE).
#ifdef _WIN32
inline constexpr int IoError = 1117;
#else
inline constexpr int IoError = EIO;
#endif

// While it lives, reads and kernel transfers from a file open with O_NONBLOCK fail with EAGAIN,
// as on a volume that heeds the flag for regular files (POSIX only: Failure() says so elsewhere).
class NonBlockingHeeded {
public:
    NonBlockingHeeded();
    ~NonBlockingHeeded();
    NonBlockingHeeded(const NonBlockingHeeded&) = delete;
    NonBlockingHeeded& operator=(const NonBlockingHeeded&) = delete;
    const QString& Failure() const { return failure_; }

private:
    QString failure_;
};

// While it lives, no file of this process may grow beyond `bytes`: a write past it fails as on
// a full disk. Windows has no such limit.
class FileSizeLimit {
public:
    static bool Supported();
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();

private:
    unsigned long long old_;
};

// Runs a system command (mount, mkfs, …); what it said when it failed, empty when it did not.
QString RunCommand(const QStringList& command);

// What `f` raised of the kind E: its message (then the file and the reason), or "<nothing
// raised>". A row that runs a stream through it fails with the message, rather than ending the
// test program with every row after it.
template <class E, class F>
QString Raised(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<nothing raised>");
}

// Whether a second program could take the file for itself now (an exclusive lock, without
// waiting; on Windows an open without sharing): false while this program holds it.
bool OthersCanTake(const QString& path);

// Holds an exclusive lock on a file, as a second program would.
class LockHolder {
public:
    explicit LockHolder(const QString& path);
    ~LockHolder();

private:
    NativeHandle handle_;
};

bool RunsAsRoot();

// POSIX permission bits (0640) as Qt's flags, the owner's as both Owner and User; and a file's
// bits read back.
int OwnerAndUser(int bits);
int PermissionBits(const QString& path);
// A file's or directory's permissions as they were, put back when this goes, however the test
// ended: a directory left read-only would keep its temporary tree from being removed.
class PermissionsKept {
public:
    explicit PermissionsKept(const QString& path) : path_(path), kept_(QFile::permissions(path)) {}
    ~PermissionsKept() { QFile::setPermissions(path_, kept_); }
    PermissionsKept(const PermissionsKept&) = delete;
    PermissionsKept& operator=(const PermissionsKept&) = delete;

private:
    QString path_;
    QFileDevice::Permissions kept_;
};

// A file's POSIX permission bits as the system beneath keeps them: on Windows under wine, those of
// the Unix file, set and read by the helper that wine-run.sh starts as root. What failed, empty
// where they were set; -1 where they cannot be read.
QString SetUnixMode(const QString& path, int bits);
int UnixModeOf(const QString& path);

// The umask while it lives (POSIX; nothing on Windows).
class UmaskFor {
public:
    explicit UmaskFor(int mask);
    ~UmaskFor();

private:
    int old_;
};

// A name that is not a regular file, while it lives: for `kind` "fifo", a FIFO made at `path`; for
// "fifo with a peer", one whose other end is held open with some bytes in it (so an open of either
// end would not wait); otherwise `kind` is a path of the system's, such as "/dev/zero" or
// "/proc/self/status", and `path` is not used. POSIX only: Failure() says why there is none.
// The rows of a test of the sources that are no file: a column "kind" for NotAFile, with a FIFO
// with and without a writer, a device and, where `proc`, a file of /proc.
void NotAFileSourceRows(bool proc = true);
class NotAFile {
public:
    NotAFile(const QString& kind, const QString& path);
    ~NotAFile();
    NotAFile(const NotAFile&) = delete;
    NotAFile& operator=(const NotAFile&) = delete;
    const QString& Path() const { return path_; }
    const QString& Failure() const { return failure_; }
    // Whether the FIFO still holds what was put in it: nothing of ours read it.
    bool KeptItsBytes() const;

private:
    QString path_, failure_;
    int peer_ = -1;
    bool made_ = false;
};

// The system's own words for a fault, as the toolkit's messages quote them on this platform (under
// wine, as wine words the Linux error beneath it): a volume full, read-only, failing a flush to the
// disk (an I/O error) or a close (over its quota), a file past the size limit the process has.
enum class Fault { NoSuchFile, NoSuchDirectory, InUse, IsDirectory, AccessDenied, DiskFull, ReadOnlyVolume, DeviceError, OverQuota, TooLarge };
QString ReasonFor(Fault fault);
// The message of a file that cannot be made for that fault: the reason itself, or the toolkit's
// "File access denied" where the system words it as a denied access.
QString CreateFailureFor(Fault fault);
// The line below a failure's message: the file and the reason, or the file alone where the message
// is the reason already (a box says nothing twice).
QString DetailBelow(const QString& failure, const QString& path, const QString& reason);

// A volume of its own on `directory` while it lives. A tmpfs, as a small stick or a locked one
// would be, with mount options such as "size=64k" or "ro" (needs root); with one of the names
// below, a small FUSE file system in memory: CloseFails refuses the close of a file written, as
// a quota, NFS or SMB report a failed write; FsyncFails fails every flush to the disk; FoldsCase
// ignores case in names and shows one file under another inode number for each of its names, as
// exfat-fuse and sshfs do; StatFails fails every look at an open file (fstat). With none, the
// directory stays as it is. WriteBackFails is a disk that takes the data and fails to write it
// back later, as a failing stick or network disk does: an ext4 image (no journal) on a loop
// device whose backing store, a small tmpfs, is nearly full (root, Linux). Failure() says why
// there is none.
inline const QString WriteBackFails = QStringLiteral("write-back-fails");
inline const QString CloseFails = QStringLiteral("close-fails");
inline const QString FsyncFails = QStringLiteral("fsync-fails");
inline const QString FoldsCase = QStringLiteral("folds-case");
inline const QString StatFails = QStringLiteral("stat-fails");
class TestVolume {
public:
    TestVolume(const QString& directory, const QString& options);
    ~TestVolume();
    TestVolume(const TestVolume&) = delete;
    TestVolume& operator=(const TestVolume&) = delete;
    const QString& Failure() const { return failure_; }

private:
    void MountFailingLater();
    QString directory_;
    QString failure_;
    QString backing_; // the tmpfs under a loop device's image
    bool mounted_ = false;
    bool fuse_ = false;
};
