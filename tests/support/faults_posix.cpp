/*
 * Puts the process and the system into states that file code must cope with, such as short or
 * failed copies, held locks, odd volumes, another user's rights and FIFOs, and takes them back
 * afterwards. Most helpers are scope objects: the constructor sets the condition up and the
 * destructor undoes it. Some set hooks in the shared table sys::replaced, others change
 * process-wide state such as the effective ids, the umask and the size limit, so they affect more
 * than the object that made them. Where a setup can fail, the reason is kept as text, and an empty
 * text means success.
 */
#include "support/fixture.h"

#include "toolkit/filecalls_posix.h"
#include "toolkit/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

bool MakeLink(const QString& target, const QString& link, bool symbolic)
{
    if (symbolic)
        return QFile::link(target, link);
    // A hard link needs an existing target on the same file system, while a symbolic one may point
    // at nothing.
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Runs a system command; what it said when it failed, empty when it did not. A plain fork, not
// QProcess: the thread sanitizer follows a fork but not the child that QProcess makes.
QString RunCommand(const QStringList& command)
{
    std::vector<QByteArray> words;
    for (const QString& word : command)
        words.push_back(QFile::encodeName(word));
    // These pointers lead into the byte arrays in words, so words must stay unchanged and alive
    // until the exec.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int said[2];
    if (::pipe(said) != 0)
        return QStringLiteral("no pipe");
    // Everything that allocates is done before the fork: in a process with several threads the
    // child may safely make only simple system calls until it execs.
    const pid_t child = ::fork();
    // If the exec fails the child leaves with 127, through _exit, so that the parent's exit
    // handlers and buffered output are not run twice.
    if (child == 0) {
        ::dup2(said[1], STDOUT_FILENO);
        ::dup2(said[1], STDERR_FILENO);
        // Only the two: a command that leaves something running (a FUSE daemon) holds no third
        // copy of the pipe, which would keep its reader waiting.
        ::close(said[0]);
        ::close(said[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(said[1]);
    // The output is read to its end before the child is waited for, since a child that fills the
    // pipe would block and never exit.
    QByteArray output;
    char buffer[512];
    // A signal to the test (under a sanitizer, its own) interrupts a wait: that is no end of the child.
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            output.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(said[0]);
    int status = 0;
    pid_t waited;
    do
        waited = child > 0 ? ::waitpid(child, &status, 0) : -1;
    while (waited < 0 && errno == EINTR);
    // A command ended by a signal counts as failed too, as WIFEXITED is then false.
    if (waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return QString();
    return command.join(' ') + ": " + QString::fromLocal8Bit(output).trimmed();
}

TransferReplies::TransferReplies(std::function<TransferReply(int64_t asked)> reply)
{
    // The reply is asked for anew at each call with the count requested, so a test can let some
    // bytes through and fail later.
    sys::replaced.copy_file_range = [reply = std::move(reply)](int in, int out, size_t count) -> ssize_t {
        const TransferReply said = reply(static_cast<int64_t>(count));
        if (said.error) {
            errno = said.error;
            return -1;
        }
        // With 1000 bytes asked, a reply of 300 copies 300, one of 5000 copies 1000, and a
        // negative one copies none.
        const auto allowed = static_cast<size_t>(std::clamp<int64_t>(said.bytes, 0, static_cast<int64_t>(count)));
        // The bytes are really copied, and the null offsets move both files' own positions, so the
        // caller can go on from where a short copy stopped.
        return ::copy_file_range(in, nullptr, out, nullptr, allowed, 0);
    };
}

TransferReplies::~TransferReplies()
{
    // The hook is cleared, not put back to an earlier one, so two of these must not overlap.
    sys::replaced.copy_file_range = nullptr;
}

NonBlockingHeeded::NonBlockingHeeded()
{
    sys::replaced.heedsNonBlocking = true;
}

NonBlockingHeeded::~NonBlockingHeeded()
{
    sys::replaced.heedsNonBlocking = false;
}

bool OthersCanTake(const QString& path)
{
    // A flock belongs to the open file, not to the process, so this fresh open collides even with
    // a lock held elsewhere in the same process. Closing it drops the lock again.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return taken;
}

LockHolder::LockHolder(const QString& path)
    : handle_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
{
    // Without the lock the test would prove nothing, so the run ends here.
    if (handle_ < 0 || ::flock(handle_, LOCK_EX | LOCK_NB) != 0)
        qFatal("cannot lock %s", qPrintable(path));
}

LockHolder::~LockHolder()
{
    ::close(handle_);
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. The hard one stays, which lets the destructor raise the soft
    // one again without privileges.
    old_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TestVolume::TestVolume(const QString& directory, const QString& options)
    : directory_(directory)
{
    // No options means the plain folder is used as it is, with nothing mounted and no failure.
    if (options.isEmpty())
        return;
    if (options == WriteBackFails) {
        // This sets mounted_ and failure_ itself, hence the return past the common end.
        MountFailingLater();
        return;
    }
    if (options == CloseFails || options == FsyncFails || options == FoldsCase || options == StatFails) {
#ifdef TARMINA_TEST_FS
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            failure_ = QStringLiteral("no FUSE here: /dev/fuse is missing or not ours");
        else // it mounts, then goes on in the background, one thread answering
            failure_ = RunCommand({TARMINA_TEST_FS, options, "-s", directory});
#else
        failure_ = QStringLiteral("built without libfuse3");
#endif
        fuse_ = true;
    } else if (::geteuid() != 0) {
        failure_ = QStringLiteral("needs root to mount a tmpfs");
    } else {
        // Options that match none of the named kinds go to mount as they stand, for a tmpfs.
        failure_ = RunCommand({"mount", "-t", "tmpfs", "-o", options, "tmpfs", directory});
    }
    mounted_ = failure_.isEmpty();
}

// The image is far larger than the room its backing store has left: the file system takes every
// write, and writing it back to the device fails once the store is full.
void TestVolume::MountFailingLater()
{
    if (::geteuid() != 0) {
        failure_ = QStringLiteral("needs root to attach a loop device");
        return;
    }
    // The folders are given because a user's PATH may lack the sbin ones.
    const QString mkfs = QStandardPaths::findExecutable("mkfs.ext4", {"/usr/sbin", "/sbin", "/usr/bin"});
    if (mkfs.isEmpty()) {
        failure_ = QStringLiteral("mkfs.ext4 is not installed (Debian's e2fsprogs)");
        return;
    }
    QByteArray backing = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarmina-backing-XXXXXX"));
    if (!::mkdtemp(backing.data())) {
        failure_ = QStringLiteral("no folder for the backing store: %1").arg(SystemReason(errno));
        return;
    }
    // Noted before anything is mounted, so the destructor clears the store away even when a later
    // step fails.
    backing_ = QFile::decodeName(backing);
    const QString image = backing_ + QStringLiteral("/disk.img");
    failure_ = RunCommand({"mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", backing_});
    if (failure_.isEmpty() && !QFile(image).open(QIODevice::WriteOnly))
        failure_ = QStringLiteral("cannot make the image");
    // 256 << 20 is 268435456 bytes, against a store of 8 MiB. The file is sparse, so its size
    // alone takes up next to no room there.
    if (failure_.isEmpty() && !QFile::resize(image, 256 << 20))
        failure_ = QStringLiteral("cannot size the image");
    // Leaving out the journal and putting off the inode tables keeps the formatting itself small
    // enough for the store. -F is needed because the image is a plain file, not a device.
    if (failure_.isEmpty())
        failure_ = RunCommand({mkfs, "-q", "-F", "-O", "^has_journal", "-E", "lazy_itable_init=1,nodiscard", "-m", "0", image});
    if (failure_.isEmpty())
        failure_ = RunCommand({"mount", "-o", "loop", image, directory_});
    mounted_ = failure_.isEmpty();
    if (!mounted_)
        failure_ = QStringLiteral("cannot mount an image on a loop device (none here?): ") + failure_;
}

namespace {

// Whether something is mounted at `directory`, by the kernel's table.
bool MountedAt(const QString& directory)
{
    QFile table(QStringLiteral("/proc/self/mounts"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The table parts its fields by spaces and writes a space in a name as \040, so "/tmp/a b" is
    // sought as " /tmp/a\040b ". The spaces around it keep "/tmp/a" from matching "/tmp/ab".
    const QByteArray point = ' ' + QFile::encodeName(QDir::cleanPath(QFileInfo(directory).absoluteFilePath()))
                                       .replace(" ", "\\040") + ' ';
    return table.readAll().contains(point);
}

// Takes the volume away for sure: a file the kernel still holds open there (EBUSY) lets go within
// moments, or else the mount goes lazily; a FUSE daemon ends once its volume is gone. Said where
// it stays.
void Unmount(const QString& directory, bool fuse)
{
    // A user's FUSE volume goes through fusermount3, root's and every other through umount.
    const bool byUser = fuse && ::geteuid() != 0;
    const QStringList plain = byUser ? QStringList{"fusermount3", "-u", directory} : QStringList{"umount", directory};
    QString said;
    // Up to 50 tries with 20 ms between them give about a second, besides the time of the
    // commands. Where nothing is mounted, no command runs.
    for (int attempt = 0; attempt < 50 && MountedAt(directory); ++attempt) {
        said = RunCommand(plain);
        if (MountedAt(directory))
            ::usleep(20000);
    }
    // A lazy unmount takes the name away at once and frees the file system when its last user lets
    // go.
    if (MountedAt(directory))
        said = RunCommand(byUser ? QStringList{"fusermount3", "-u", "-z", directory} : QStringList{"umount", "-l", directory});
    if (MountedAt(directory))
        qWarning("the test volume at %s stays mounted: %s", qPrintable(directory), qPrintable(said));
}

} // namespace

TestVolume::~TestVolume()
{
    // A volume gone before the row's end leaves the row tested on the plain folder beneath.
    if (mounted_ && !MountedAt(directory_))
        QTest::qFail(qPrintable(QStringLiteral("the test volume at %1 was gone before the test ended").arg(directory_)),
                     __FILE__, __LINE__);
    if (mounted_)
        Unmount(directory_, fuse_);
    // The store goes second because the volume's loop device uses the image inside it. The image
    // vanishes with its tmpfs, leaving an empty folder for rmdir.
    if (!backing_.isEmpty()) {
        Unmount(backing_, false);
        QDir().rmdir(backing_);
    }
}

const TestUser& SecondUser()
{
    // Made once per process, at the first call. A failure is kept as well and not tried again.
    static const TestUser user = [] {
        TestUser made;
        if (::geteuid() != 0) {
            made.failure = QStringLiteral("needs root to give files to another user");
            return made;
        }
        const char* const name = "tarmina-test";
        // The tests run side by side: one of them makes the user, the others wait for its lock on
        // the user database or find the user there.
        QString said;
        // 50 tries, 0.1 s apart, wait about five seconds for another test to finish. Success is
        // judged by the user being there, not by what useradd said.
        for (int attempt = 0; attempt < 50 && !::getpwnam(name); ++attempt) {
            said = RunCommand({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                               "--shell", "/usr/sbin/nologin", name});
            if (!::getpwnam(name))
                ::usleep(100000);
        }
        const struct passwd* found = ::getpwnam(name);
        if (!found) {
            made.failure = QStringLiteral("cannot make the user %1: %2").arg(QString::fromLatin1(name), said);
            return made;
        }
        made.uid = found->pw_uid;
        made.gid = found->pw_gid;
        return made;
    }();
    return user;
}

AsAnotherUser::AsAnotherUser(const std::function<void(const QString& dir)>& prepare,
                             std::function<void(const QString& dir)> undo)
    : undo_(std::move(undo))
{
    // Under the system's temporary folder, which every user can reach, unlike a test's own.
    QByteArray dir = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarmina-user-XXXXXX"));
    if (!::mkdtemp(dir.data())) {
        failure_ = QStringLiteral("no folder for the user: %1").arg(SystemReason(errno));
        return;
    }
    dir_ = QFile::decodeName(dir);
    // Runs before the switch, so it still has the rights of the user who started the test.
    if (prepare)
        prepare(dir_);
    // Without root there is no switch and no failure: the test goes on as the user it already has.
    if (::geteuid() != 0)
        return;
    const TestUser& user = SecondUser();
    failure_ = user.failure;
    if (!failure_.isEmpty())
        return;
    // The first call only counts the groups and the second fetches them. A result of -1 becomes an
    // empty list.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    groups_ = QList<unsigned>(groups.begin(), groups.end());
    const gid_t group = user.gid;
    // Set before the attempt, so the destructor also takes back a switch that failed halfway.
    dropped_ = true;
    // The user id goes last, because the calls before it need root. Only the effective id changes,
    // so the process can return to root.
    if (::chown(dir.constData(), user.uid, user.gid) != 0 || ::setgroups(1, &group) != 0 || ::setegid(user.gid) != 0 ||
        ::seteuid(user.uid) != 0)
        failure_ = QStringLiteral("cannot become the user tarmina-test: %1").arg(SystemReason(errno));
}

AsAnotherUser::~AsAnotherUser()
{
    const std::vector<gid_t> groups(groups_.begin(), groups_.end());
    // The reverse order: root's user id first, as it is what allows the other two. Going on with
    // the wrong rights would spoil later tests, so a failure ends the run.
    if (dropped_ && (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups.size(), groups.data()) != 0))
        qFatal("cannot become root again: %s", std::strerror(errno));
    // Called after the return to root and before the removal, while the folder still exists.
    if (undo_ && !dir_.isEmpty())
        undo_(dir_);
    if (!dir_.isEmpty())
        QDir(dir_).removeRecursively();
}

QString PlantForeignLink(const QString& target, const QString& link)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to make a link that another user owns");
    const struct passwd* other = ::getpwnam("nobody");
    if (!other)
        return QStringLiteral("no user nobody on this system");
    const QByteArray directory = QFile::encodeName(QFileInfo(link).path()), name = QFile::encodeName(link);
    // The folder becomes sticky and writable by everyone, the setting in which Linux can refuse to
    // follow a link owned by someone else. lchown changes the link's owner, not the target's.
    if (::chmod(directory.constData(), 01777) != 0 || !QFile::link(target, link) ||
        ::lchown(name.constData(), other->pw_uid, other->pw_gid) != 0)
        return QStringLiteral("cannot plant a link at %1: %2").arg(link, SystemReason(errno));
    return QString();
}

void RemoveExactName(const QString& path)
{
    QFile::remove(path);
}

bool SymbolicLinksWork()
{
    return true;
}

bool FileSizeLimit::Supported()
{
    return true;
}

bool RunsAsRoot()
{
    // This is the effective id, so it is false while AsAnotherUser has switched away from root.
    return ::geteuid() == 0;
}

QString ReasonFor(Fault fault)
{
    switch (fault) {
    case Fault::NoSuchFile:
    case Fault::NoSuchDirectory: return SystemReason(ENOENT);
    // No errno is used for this case, so the text is fixed.
    case Fault::InUse: return QStringLiteral("The process cannot access the file because it is being used by another process");
    case Fault::IsDirectory: return SystemReason(EISDIR);
    case Fault::AccessDenied: return SystemReason(EACCES);
    case Fault::DiskFull: return SystemReason(ENOSPC);
    case Fault::ReadOnlyVolume: return SystemReason(EROFS);
    case Fault::DeviceError: return SystemReason(EIO);
    case Fault::OverQuota: return SystemReason(EDQUOT);
    case Fault::TooLarge: return SystemReason(EFBIG);
    }
    return QString();
}

NotAFile::NotAFile(const QString& kind, const QString& path)
{
    // A kind that is itself an absolute path, such as /dev/null, names something that exists
    // already: it is used as it is and nothing is created.
    if (kind.startsWith('/')) {
        path_ = kind;
        return;
    }
    path_ = path;
    const QByteArray name = QFile::encodeName(path);
    made_ = ::mkfifo(name.constData(), 0644) == 0;
    if (!made_) {
        failure_ = QStringLiteral("mkfifo: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (kind == QLatin1String("fifo with a peer")) {
        // Both ends in one open, which never waits.
        peer_ = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Three bytes wait in the FIFO, so KeptItsBytes can later tell whether someone read from
        // it.
        if (peer_ < 0 || ::write(peer_, "abc", 3) != 3)
            failure_ = QStringLiteral("the FIFO's other end: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
}

NotAFile::~NotAFile()
{
    if (peer_ >= 0)
        ::close(peer_);
    if (made_)
        ::unlink(QFile::encodeName(path_).constData());
}

bool NotAFile::KeptItsBytes() const
{
    if (peer_ < 0)
        return true;
    // Room for four, one more than was put in, so that added bytes show as well as missing ones.
    // An emptied FIFO gives -1 at once, since the end does not block.
    char got[4] = {};
    const ssize_t n = ::read(peer_, got, sizeof got);
    const bool kept = n == 3;
    // The bytes go back in, so the question can be asked again.
    if (kept && ::write(peer_, got, 3) != 3)
        return false;
    return kept;
}

UmaskFor::UmaskFor(int mask) : old_(static_cast<int>(::umask(static_cast<mode_t>(mask)))) {}

UmaskFor::~UmaskFor()
{
    ::umask(static_cast<mode_t>(old_));
}

QString SetUnixMode(const QString& path, int bits)
{
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(bits)) == 0 ? QString()
                                                                                        : SystemReason(errno);
}

int UnixModeOf(const QString& path)
{
    struct stat st {};
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644. No mode can equal the -1 of a failure.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

LastingCallFails::LastingCallFails(const char* name, int error, int nth)
{
    // The count sits behind a shared pointer because the lambda's call is const and copies of the
    // hook must count together.
    auto calls = std::make_shared<int>(0);
    sys::replaced.lasting = [name = QByteArray(name), error, nth, calls](const char* called) {
        // Other names are not counted, and only one call fails: with nth 2, the first matching
        // call gives 0, the second -1, and the third 0 again.
        if (name != called || ++*calls != nth)
            return 0;
        errno = error;
        return -1;
    };
}

LastingCallFails::~LastingCallFails()
{
    sys::replaced.lasting = nullptr;
}
