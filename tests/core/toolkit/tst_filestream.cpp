#include "support/fixture.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"
#include "toolkit/folder.h"
#include "toolkit/rewrites.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <pwd.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include "toolkit/filecalls_posix.h"
#include <sys/xattr.h>
#include <unistd.h>
#else
#include "toolkit/filecalls_windows.h"

#include <windows.h>
#include <aclapi.h>
#endif

// Lets values of the two types be columns of a test table, stored by addColumn and taken back by
// QFETCH.
Q_DECLARE_METATYPE(TFollow)
Q_DECLARE_METATYPE(TNameLink)

class TestFileStream : public QObject {
    Q_OBJECT

    // A directory of its own for every row: one that fails leaves the next its ground.
    std::unique_ptr<QTemporaryDir> dir;
    // Gives a usable path for relative names alone: QTemporaryDir::filePath returns an empty
    // string for an absolute one.
    QString Path(const QString& name) const { return dir->filePath(name); }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }
    void openFailuresNameThePathAndTheReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("lockIt");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing.bin" << false << ReasonFor(Fault::NoSuchFile);
        // The user hears what to do about it.
        QTest::newRow("held by another opener") << "held.bin" << true << ReasonFor(Fault::InUse) + '\n' + HeldFileAdvice();
        QTest::newRow("a directory") << "sub" << false << ReasonFor(Fault::IsDirectory);
    }
    void openFailuresNameThePathAndTheReason()
    {
        QFETCH(QString, name);
        QFETCH(bool, lockIt);
        QFETCH(QString, reason);
        WriteBytes(Path("held.bin"), "abc");
        QDir(dir->path()).mkpath("sub");
        std::unique_ptr<LockHolder> holder;
        if (lockIt)
            holder = std::make_unique<LockHolder>(Path(name));
        QCOMPARE(Raised<EFOpenError>([&] { TFileStream s(Path(name), TOpenMode::fmOpenRead); }),
                 QStringLiteral("Cannot open file \"%1\". %2").arg(Path(name), reason));
    }

    void ourOwnOpensExcludeEachOtherUntilClosed()
    {
        WriteBytes(Path("a.bin"), "abc");
        {
            TFileStream reader(Path("a.bin"), TOpenMode::fmOpenRead);
            QVERIFY(Raised<EFOpenError>([&] { TFileStream again(Path("a.bin"), TOpenMode::fmOpenRead); })
                        .contains(ReasonFor(Fault::InUse)));
        }
        TFileStream again(Path("a.bin"), TOpenMode::fmOpenRead);
        QCOMPARE(again.Size(), 3);
    }

    // The hidden temporaries in the test's directory.
    QStringList Temporaries() const
    {
        return TemporariesIn(dir->path());
    }

    // A new name is made at once and keeps what it got; an existing file stays as it was until
    // its replacement, written beside it, is whole and closed, and a replacement that is not
    // closed leaves nothing behind.
    void createReplacesAnExistingFileOnlyOnceWhole()
    {
        // The old content is 5000 bytes against replacements of 4 and 3, so a write that went into
        // the old file would show in the comparison.
        const QByteArray old = Pattern(5000);
        WriteBytes(Path("old.bin"), old);
        // These flags make mode 0640, the value the st_mode check below expects after the
        // replacement.
        QVERIFY(QFile::setPermissions(Path("old.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        {
            // Leaves the block without Close, so the destructor has to drop the temporary and
            // leave old.bin alone. The count of one, taken while the stream is open, shows that
            // the bytes went to a separate file.
            TFileStream abandoned(Path("old.bin"), TOpenMode::fmCreate);
            abandoned.WriteBuffer("half", 4);
            QCOMPARE(Temporaries().size(), 1);
        }
        QCOMPARE(ReadBytes(Path("old.bin")), old);
        QCOMPARE(Temporaries(), QStringList());
        {
            TFileStream replacing(Path("old.bin"), TOpenMode::fmCreate);
            replacing.WriteBuffer("new", 3);
#ifndef Q_OS_WIN // where the file held without sharing can be read by nobody meanwhile
            QCOMPARE(ReadBytes(Path("old.bin")), old);
#endif
            // Close is what puts the new bytes under the old name; up to here a reader of old.bin
            // still gets the 5000 old ones.
            replacing.Close();
        }
        QCOMPARE(ReadBytes(Path("old.bin")), QByteArray("new"));
        QCOMPARE(Temporaries(), QStringList());
#ifndef Q_OS_WIN
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(Path("old.bin")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0640u); // what the file was to others, it stays
#endif
        // A new name too is given only to a whole file; one that is not closed never gets it.
        {
            TFileStream fresh(Path("new.bin"), TOpenMode::fmCreate);
            fresh.WriteBuffer("abc", 3);
            // The bytes are written but the name does not exist yet: it appears with Close, so
            // nobody can find a partial file under it.
            QVERIFY(!QFileInfo::exists(Path("new.bin")));
            fresh.Close();
        }
        QCOMPARE(ReadBytes(Path("new.bin")), QByteArray("abc"));
        QCOMPARE(Temporaries(), QStringList());
        {
            // The same end without Close as above, but with no older file: neither the name nor a
            // temporary may remain.
            TFileStream dropped(Path("half.bin"), TOpenMode::fmCreate);
            dropped.WriteBuffer("ab", 2);
        }
        QVERIFY(!QFileInfo::exists(Path("half.bin")));
        QCOMPARE(Temporaries(), QStringList());
    }

    // What a killed job left goes at the next job's start: a temporary of ours (a name of our form
    // and, where the volume keeps them, our mark) that nobody holds. What a running job writes
    // stays, and so do a rewrite's kept temporary, a user's file named like ours, one of our form
    // without our mark, and whatever the job was given.
    void leftTemporariesAreRemovedHeldOnesKept()
    {
        const auto made = [&](const QString& name, const char* kind) {
            WriteBytes(Path(name), "left by a killed job");
#ifndef Q_OS_WIN
            if (kind && ::setxattr(QFile::encodeName(Path(name)).constData(), "user.tarmina", kind, std::strlen(kind), 0) != 0)
                return false;
#else
            Q_UNUSED(kind);
#endif
            return true;
        };
        const QString left = TemporaryName(NewTemporaryToken(), 0), rewrite = TemporaryName(NewTemporaryToken(), 0),
                      given = TemporaryName(NewTemporaryToken(), 0), unmarked = TemporaryName(NewTemporaryToken(), 0);
        if (!made(left, "replacement") || !made(rewrite, "rewrite") || !made(given, "replacement"))
            QSKIP("no extended attributes on this volume");
        WriteBytes(Path(".tarmina-keep.tmp"), "the user's");
        WriteBytes(Path(unmarked), "the user's, copied from elsewhere");
        // Over an existing file: its temporary is held while it is written.
        WriteBytes(Path("running.bin"), "old");
        TFileStream running(Path("running.bin"), TOpenMode::fmCreate);
        running.WriteBuffer("abc", 3);
        QCOMPARE(Temporaries().size(), 6);
        RemoveLeftTemporaries(dir->path(), {*IdentityOf(Path(given))});
        QVERIFY(!QFileInfo::exists(Path(left)));
#ifndef Q_OS_WIN // where no file carries our mark
        QVERIFY(QFileInfo::exists(Path(rewrite)));
        QVERIFY(QFileInfo::exists(Path(unmarked)));
        QCOMPARE(Temporaries().size(), 5);
#endif
        QVERIFY(QFileInfo::exists(Path(given)));
        QVERIFY(QFileInfo::exists(Path(".tarmina-keep.tmp")));
        running.Close();
        QCOMPARE(ReadBytes(Path("running.bin")), QByteArray("abc"));
    }

    // On a FUSE volume that keeps no marks, the name and the lock alone tell: a temporary of ours
    // that nobody holds goes, however young; one that a running job holds stays.
    void onAVolumeWithoutMarksTheLockTellsARunningJobs()
    {
#ifdef Q_OS_WIN
        QSKIP("the FUSE volume is mounted for POSIX");
#else
        const QString folder = Path("fuse");
        QVERIFY(QDir().mkpath(folder));
        const TestVolume volume(folder, FoldsCase);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        const QString left = TemporaryName(NewTemporaryToken(), 0), held = TemporaryName(NewTemporaryToken(), 0);
        WriteBytes(folder + '/' + left, "left by a killed job a moment ago");
        WriteBytes(folder + '/' + held, "a running job's");
        const LockHolder running(folder + '/' + held);
        RemoveLeftTemporaries(folder);
        QCOMPARE(TemporariesIn(folder), QStringList{held});
#endif
    }

    // Jobs that start in a folder sweep it while another job there replaces files and makes new
    // ones: whatever moment a sweep comes at, no job loses its temporary, and nothing is left.
    // A file closes before it takes its name (the close may say a write failed), held meanwhile.
    void aSweepNeverTakesATemporaryInUse_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::newRow("the local disk") << QString();
        QTest::newRow("FUSE") << FoldsCase;
    }
    void aSweepNeverTakesATemporaryInUse()
    {
        QFETCH(QString, volume);
        const QString folder = Path("busy");
        QVERIFY(QDir().mkpath(folder));
        std::optional<TestVolume> mounted;
        if (!volume.isEmpty()) {
            mounted.emplace(folder, volume);
            if (!mounted->Failure().isEmpty())
                QSKIP(qPrintable(mounted->Failure()));
        }
        WriteBytes(folder + "/film.avi", "old");
        std::atomic<bool> done{false};
        std::atomic<int> sweeps{0};
        std::thread sweeper([&] {
            while (!done) {
                RemoveLeftTemporaries(folder);
                ++sweeps;
            }
        });
        QStringList failures;
        for (int i = 0; i < 1000 && failures.size() < 3; ++i) {
            const QString name = i % 2 ? QStringLiteral("film.avi") : QStringLiteral("new%1.bin").arg(i);
            const QByteArray bytes = QByteArray::number(i);
            const QString failure = Raised<Exception>([&] {
                TFileStream written(folder + '/' + name, TOpenMode::fmCreate);
                written.WriteBuffer(bytes.constData(), bytes.size());
                written.Close();
            });
            if (failure != QLatin1String("<nothing raised>"))
                failures << QStringLiteral("%1: %2").arg(name, failure);
            else if (ReadBytes(folder + '/' + name) != bytes)
                failures << name + QStringLiteral(": other bytes");
        }
        done = true;
        sweeper.join();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QVERIFY(sweeps > 0);
        QCOMPARE(TemporariesIn(folder), QStringList());
    }

    // A rewrite in place cut short by a kill (the process killed in the middle of overwriting the
    // old bytes): the next start finishes it from the kept temporary, or, where the file is no
    // longer there to finish, names the temporary, which holds the whole new bytes.
    void aRewriteCutShortIsFinishedNextTime_data()
    {
        QTest::addColumn<bool>("gone");
        QTest::newRow("finished") << false;
        QTest::newRow("the file gone meanwhile") << true;
    }
    void aRewriteCutShortIsFinishedNextTime()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows replaces every file by a rename");
#else
        QFETCH(bool, gone);
        QTemporaryDir state;
        const QByteArray kept = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", kept); });
        // Shorter than the old bytes: a rewrite that did not cut the file would leave its tail.
        const QByteArray old = Pattern(300000, 1), fresh = Pattern(200000, 2);
        const QString file = Path("shared.bin"), other = Path("other.bin");
        WriteBytes(file, old);
        QVERIFY(MakeLink(file, other, false));
        const pid_t child = ::fork();
        if (child == 0) {
            // Half of the new bytes overwrite the old ones, then the process is killed.
            sys::replaced.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
                const ssize_t put = ::pwrite(fd, buffer, count / 2, offset);
                if (put > 0)
                    ::fdatasync(fd);
                ::raise(SIGKILL);
                return put;
            };
            TFileStream rewriting(file, TOpenMode::fmCreate);
            rewriting.WriteBuffer(fresh.constData(), fresh.size());
            rewriting.Close();
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QByteArray torn = ReadBytes(file);
        QVERIFY(torn != old && torn != fresh);
        const QStringList left = Temporaries();
        QCOMPARE(left.size(), 1);
        QCOMPARE(ReadBytes(Path(left.first())), fresh);
        if (gone) {
            QVERIFY(QFile::remove(file) && QFile::remove(other));
            QCOMPARE(FinishLeftRewrites(),
                     QStringList{QStringLiteral("Перезапись файла «%1» была прервана, и закончить её не удалось: файл "
                                                "мог остаться перезаписанным не полностью. Его новое содержимое "
                                                "целиком сохранено в «%2».")
                                     .arg(file, Path(left.first()))});
            QCOMPARE(ReadBytes(Path(left.first())), fresh);
            // Said again at every start until the user has taken it.
            QCOMPARE(FinishLeftRewrites().size(), 1);
        } else {
            QCOMPARE(FinishLeftRewrites(), QStringList());
            QCOMPARE(ReadBytes(file), fresh);
            QCOMPARE(ReadBytes(other), fresh);
            QCOMPARE(Temporaries(), QStringList());
            QCOMPARE(FinishLeftRewrites(), QStringList());
        }
        // A job's sweep never takes a rewrite's temporary.
        RemoveLeftTemporaries(dir->path());
        QCOMPARE(Temporaries().size(), gone ? 1 : 0);
#endif
    }

    // In a folder whose files take its group (setgid), the temporary of a replacement or of a
    // rewrite in place is the writer's alone while it is written: mode 0600, the writer's group.
    // A replacement gets the old file's group and mode once whole.
    void aTemporaryIsPrivateUntilWhole_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("a replacement") << false;
        QTest::newRow("a rewrite in place") << true;
    }
    void aTemporaryIsPrivateUntilWhole()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX groups");
#else
        QFETCH(bool, inPlace);
        if (!RunsAsRoot() || !SecondUser().failure.isEmpty())
            QSKIP("needs root and a second user's group to give the folder");
        const QString team = Path("team"), file = team + "/secret.bin";
        QVERIFY(QDir().mkpath(team));
        QCOMPARE(::chown(QFile::encodeName(team).constData(), 0, SecondUser().gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(team).constData(), 02775), 0);
        WriteBytes(file, "old");
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        if (inPlace)
            QVERIFY(MakeLink(file, team + "/other.bin", false));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
        QCOMPARE(before.st_gid, SecondUser().gid);
        {
            TFileStream writing(file, TOpenMode::fmCreate);
            writing.WriteBuffer("the joined secret", 17);
            const QStringList temporaries = TemporariesIn(team);
            QCOMPARE(temporaries.size(), 1);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(team + '/' + temporaries.first()).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, 0600u);
            QCOMPARE(st.st_gid, ::getegid());
            writing.Close();
        }
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(ReadBytes(file), QByteArray("the joined secret"));
        QCOMPARE(TemporariesIn(team), QStringList());
#endif
    }

    // A replaced file stays that file to everyone who used it: its extended attributes and ACL, its
    // other names, and, written by a member of its group, its owner and group.
    void aReplacedFileStaysThatFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("an extended attribute") << "xattr";
        QTest::newRow("an ACL entry") << "acl";
        QTest::newRow("another name") << "hard link";
        // Rewritten in place: the old bytes past the new ones go too.
        QTest::newRow("another name, the new bytes shorter") << "hard link, shorter";
        QTest::newRow("another member's file of a shared group") << "group";
        // Folders that let the file be written but not be replaced by a rename.
        QTest::newRow("the owner's file in a sticky shared folder") << "sticky";
        QTest::newRow("an append-only folder") << "append";
        QTest::newRow("a file that is a mount point") << "mount";
    }
    void aReplacedFileStaysThatFile()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX owners, attributes and links");
#else
        QFETCH(QString, kind);
        const auto attribute = [](const QString& path, const char* name) {
            QByteArray value(4096, '\0');
            const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value.data(), value.size());
            return size < 0 ? QByteArray("<none>") : value.left(size);
        };
        const struct passwd* nobody = ::getpwnam("nobody");
        const bool prepared = kind == "group" || kind == "sticky" || kind == "append" || kind == "mount";
        if (prepared && (!nobody || ::geteuid() != 0))
            QSKIP("needs root (and a user nobody) to make the file and its folder another user's");
        const QString inFolder = kind == "sticky" || kind == "append" ? "/shared/team.bin" : "/team.bin";
        // The file of the user who replaces it; in the prepared rows made with the caller's rights:
        // another member's; the sticky folder's owner's; in a folder made append-only; a mount.
        const auto theirs = [&](const QString& path, uid_t owner, gid_t group, mode_t mode) {
            WriteBytes(path, "old bytes");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
            QCOMPARE(::chown(QFile::encodeName(path).constData(), owner, group), 0);
        };
        const AsAnotherUser user(
            [&](const QString& dir) {
                if (!prepared)
                    return;
                const TestUser& second = SecondUser();
                if (inFolder.startsWith("/shared"))
                    QVERIFY(QDir().mkpath(dir + "/shared"));
                const QByteArray shared = QFile::encodeName(dir + "/shared");
                if (kind == "group")
                    theirs(dir + inFolder, nobody->pw_uid, second.gid, 0660);
                if (kind == "sticky") {
                    QCOMPARE(::chown(shared.constData(), nobody->pw_uid, nobody->pw_gid), 0);
                    QCOMPARE(::chmod(shared.constData(), 01777), 0);
                    theirs(dir + inFolder, nobody->pw_uid, nobody->pw_gid, 0666);
                }
                if (kind == "append") {
                    QCOMPARE(::chown(shared.constData(), second.uid, second.gid), 0);
                    theirs(dir + inFolder, second.uid, second.gid, 0644);
                    QCOMPARE(RunCommand({"chattr", "+a", dir + "/shared"}), QString());
                }
                if (kind == "mount") {
                    theirs(dir + "/behind.bin", second.uid, second.gid, 0644);
                    theirs(dir + inFolder, second.uid, second.gid, 0644);
                    QCOMPARE(RunCommand({"mount", "--bind", dir + "/behind.bin", dir + inFolder}), QString());
                }
            },
            [&](const QString& dir) {
                if (kind == "append")
                    RunCommand({"chattr", "-a", dir + "/shared"});
                if (kind == "mount")
                    RunCommand({"umount", dir + inFolder});
            });
        if (!user.Failure().isEmpty())
            QSKIP(qPrintable(user.Failure()));
        const QString file = user.Dir() + inFolder;
        const bool linked = kind.startsWith("hard link");
        if (!prepared)
            WriteBytes(file, kind.endsWith("shorter") ? "old bytes, many more than the new ones" : "old bytes");
        if (kind == "xattr" && ::setxattr(QFile::encodeName(file).constData(), "user.note", "kept", 4, 0) != 0)
            QSKIP("no extended attributes on this volume");
        if (kind == "acl") {
            if (const QString failed = RunCommand({"setfacl", "-m", "u:nobody:r", file}); !failed.isEmpty())
                QSKIP(qPrintable("no ACL here: " + failed));
        }
        if (linked)
            QVERIFY(MakeLink(file, user.Dir() + "/other.bin", false));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
        const QByteArray acl = attribute(file, "system.posix_acl_access");

        QCOMPARE(Raised<std::exception>([&] {
                     TFileStream replacing(file, TOpenMode::fmCreate);
                     replacing.WriteBuffer("new bytes!", 10);
                     replacing.Close();
                 }),
                 QStringLiteral("<nothing raised>"));
        QCOMPARE(ReadBytes(file), QByteArray("new bytes!"));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(attribute(file, "system.posix_acl_access"), acl);
        if (kind == "xattr")
            QCOMPARE(attribute(file, "user.note"), QByteArray("kept"));
        if (linked) {
            QCOMPARE(ReadBytes(user.Dir() + "/other.bin"), QByteArray("new bytes!"));
            QCOMPARE(after.st_ino, before.st_ino);
        }
        if (prepared && kind != "group")
            QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(TemporariesIn(QFileInfo(file).path()), QStringList());
#endif
    }

    // Root replacing another user's file, by a rename: the new file is still that user's, in that
    // user's group, with its mode, and the bytes are the new ones.
    void rootKeepsAnotherUsersFileTheirs()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX owners");
#else
        if (!RunsAsRoot() || !SecondUser().failure.isEmpty())
            QSKIP("needs root and a second user to own the file");
        const QString file = Path("theirs.bin");
        WriteBytes(file, "their old bytes");
        QCOMPARE(::chown(QFile::encodeName(file).constData(), SecondUser().uid, SecondUser().gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
        QCOMPARE(Raised<std::exception>([&] {
                     TFileStream replacing(file, TOpenMode::fmCreate);
                     replacing.WriteBuffer("root's new bytes", 16);
                     replacing.Close();
                 }),
                 QStringLiteral("<nothing raised>"));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(ReadBytes(file), QByteArray("root's new bytes"));
        QVERIFY(after.st_ino != before.st_ino); // replaced by a rename, not rewritten
        QCOMPARE(after.st_uid, SecondUser().uid);
        QCOMPARE(after.st_gid, SecondUser().gid);
        QCOMPARE(after.st_mode & 07777, 0640u);
        QCOMPARE(TemporariesIn(dir->path()), QStringList());
#endif
    }

    // A replaced file is no more open to others than it was, as the system beneath keeps it: under
    // wine too, where the access list made from the Unix mode and carried to the new file would
    // have come back wider (0600 as 0775). Wine's list tells neither the group's bits nor the x
    // bits apart, so there those may go, never come; a private file stays private exactly.
    void aReplacedFileIsNoMoreOpenThanItWas_data()
    {
        QTest::addColumn<int>("bits");
        QTest::newRow("private") << 0600;
        QTest::newRow("for the group") << 0640;
        QTest::newRow("for all to read") << 0644;
    }
    void aReplacedFileIsNoMoreOpenThanItWas()
    {
        QFETCH(int, bits);
        const QString file = Path("kept.bin");
        WriteBytes(file, "old bytes");
        if (const QString failed = SetUnixMode(file, bits); !failed.isEmpty())
            QSKIP(qPrintable(failed));
        QCOMPARE(UnixModeOf(file), bits);
        {
            const UmaskFor umask(022);
            TFileStream replacing(file, TOpenMode::fmCreate);
            replacing.WriteBuffer("new bytes", 9);
            replacing.Close();
        }
        QCOMPARE(ReadBytes(file), QByteArray("new bytes"));
        const int after = UnixModeOf(file);
        QVERIFY2((after & ~bits) == 0, qPrintable(QString::number(after, 8)));
#ifdef Q_OS_WIN
        QCOMPARE(after & 0707, bits & 0707);
#else
        QCOMPARE(after, bits);
#endif
    }

    // On Windows a replaced file keeps its attributes and its access list, and a new one does not
    // get the hidden temporary's attributes.
    void aReplacedFileKeepsItsAttributesOnWindows()
    {
#ifndef Q_OS_WIN
        QSKIP("Windows' file attributes");
#else
        WriteBytes(Path("kept.bin"), "old bytes");
        const std::wstring kept = QDir::toNativeSeparators(Path("kept.bin")).toStdWString();
        QVERIFY(::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
        // An access list of its own that takes nothing from its folder: everyone may read it.
        EXPLICIT_ACCESS_W access{};
        wchar_t everyone[] = L"EVERYONE";
        ::BuildExplicitAccessWithNameW(&access, everyone, GENERIC_ALL, SET_ACCESS, NO_INHERITANCE);
        PACL list = nullptr;
        QCOMPARE(::SetEntriesInAclW(1, &access, nullptr, &list), DWORD(ERROR_SUCCESS));
        std::wstring named = kept;
        QCOMPARE(::SetNamedSecurityInfoW(named.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         list, nullptr),
                 DWORD(ERROR_SUCCESS));
        ::LocalFree(list);
        const auto accessList = [](std::wstring path) {
            PACL dacl = nullptr;
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            if (::GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                        nullptr, &descriptor) != ERROR_SUCCESS)
                return QString("<none>");
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            ::GetSecurityDescriptorControl(descriptor, &control, &revision);
            const QString seen = QStringLiteral("%1 entries%2").arg(dacl ? dacl->AceCount : 0).arg(control & SE_DACL_PROTECTED ? ", protected" : "");
            ::LocalFree(descriptor);
            return seen;
        };
        const QString before = accessList(kept);
        WriteBytes(Path("plain.bin"), "old bytes");
        // The file has its attributes when its handle closes: the rename that follows is the last
        // step, and a job ended there leaves no name with the temporary's hidden flag.
        DWORD atClose = 0;
        win::replaced.CloseHandle = [&atClose](HANDLE handle) {
            BY_HANDLE_FILE_INFORMATION seen{};
            atClose = ::GetFileInformationByHandle(handle, &seen) ? seen.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
            return ::CloseHandle(handle);
        };
        const auto restore = qScopeGuard([] { win::replaced.CloseHandle = nullptr; });
        for (const QString& name : {QStringLiteral("kept.bin"), QStringLiteral("plain.bin"), QStringLiteral("new.bin")}) {
            TFileStream written(Path(name), TOpenMode::fmCreate);
            written.WriteBuffer("new bytes!", 10);
            written.Close();
            QCOMPARE(ReadBytes(Path(name)), QByteArray("new bytes!"));
            const std::wstring shown = QDir::toNativeSeparators(Path(name)).toStdWString();
            QVERIFY2(atClose == ::GetFileAttributesW(shown.c_str()), qPrintable(name));
        }
        QVERIFY(::GetFileAttributesW(kept.c_str()) & FILE_ATTRIBUTE_HIDDEN);
        // Wine keeps no access list a file was given: it shows one made from the Unix permissions.
        if (before == QStringLiteral("1 entries, protected"))
            QCOMPARE(accessList(kept), before);
        else
            qInfo("this system keeps no access list of a file's own (%s): not compared", qPrintable(before));
        for (const char* name : {"plain.bin", "new.bin"}) {
            const std::wstring shown = QDir::toNativeSeparators(Path(name)).toStdWString();
            QVERIFY2(!(::GetFileAttributesW(shown.c_str()) & FILE_ATTRIBUTE_HIDDEN), name);
        }
        QCOMPARE(Temporaries(), QStringList());
#endif
    }

    void createNeverTouchesAHeldFile()
    {
        const QByteArray bytes = Pattern(777);
        WriteBytes(Path("kept.bin"), bytes);
        {
            TFileStream ours(Path("kept.bin"), TOpenMode::fmOpenRead);
            QVERIFY(Raised<EInOutError>([&] { TFileStream s(Path("kept.bin"), TOpenMode::fmCreate); })
                        .contains(ReasonFor(Fault::InUse)));
        }
        {
            LockHolder other(Path("kept.bin"));
            QCOMPARE(Raised<EInOutError>([&] { TFileStream s(Path("kept.bin"), TOpenMode::fmCreate); }),
                     ReasonFor(Fault::InUse) + '\n' + FileNamed(Path("kept.bin")) + '\n' + HeldFileAdvice());
        }
        QCOMPARE(ReadBytes(Path("kept.bin")), bytes);
        QCOMPARE(Temporaries(), QStringList());
    }

    void createFailures()
    {
        // When the directory is missing, the reason itself is the first line and the path follows
        // in quotes. The access failure further down has a fixed first line instead, with the
        // reason after the path.
        QCOMPARE(Raised<EInOutError>([&] { TFileStream s(Path("no/such/dir.bin"), TOpenMode::fmCreate); }),
                 QStringLiteral("%1\n«%2»").arg(ReasonFor(Fault::NoSuchDirectory), Path("no/such/dir.bin")));
        // Root writes read-only files: a user who is not.
        const AsAnotherUser user;
        if (!user.Failure().isEmpty())
            QSKIP(qPrintable(user.Failure()));
        const QString readOnly = user.Dir() + "/ro.bin";
        WriteBytes(readOnly, "x");
        const PermissionsKept kept(readOnly);
        QFile::setPermissions(readOnly, QFile::ReadOwner);
        // Tries whether the read-only mode really stops this account. Append keeps the probe from
        // truncating the file, which WriteOnly alone would do, and the probe closes at the end of
        // this statement, before the stream is tried.
        if (QFile probe(readOnly); probe.open(QIODevice::WriteOnly | QIODevice::Append))
            QSKIP("this account writes read-only files (root under wine)");
        QCOMPARE(Raised<EInOutError>([&] { TFileStream s(readOnly, TOpenMode::fmCreate); }),
                 QStringLiteral("File access denied\n«%1»: %2").arg(readOnly, ReasonFor(Fault::AccessDenied)));
        QCOMPARE(ReadBytes(readOnly), QByteArray("x"));
    }

    void exactTransfers()
    {
        WriteBytes(Path("five.bin"), "12345");
        TFileStream in(Path("five.bin"), TOpenMode::fmOpenRead);
        char buffer[8];
        in.ReadBuffer(buffer, 2);
        QCOMPARE(in.Size(), 5); // asking the size leaves the position
        in.ReadBuffer(buffer, 3);
        QCOMPARE(QByteArray(buffer, 3), QByteArray("345"));
        in.SeekToStart();
        QCOMPARE(Raised<EReadError>([&] { in.ReadBuffer(buffer, 6); }),
                 QStringLiteral("Stream read error\n«%1»: файл закончился раньше, чем ожидалось").arg(Path("five.bin")));

if (!FileSizeLimit::Supported())
            return;
        TFileStream out(Path("limited.bin"), TOpenMode::fmCreate);
        const FileSizeLimit limit(2);
        QCOMPARE(Raised<EWriteError>([&] { out.WriteBuffer(buffer, 5); }),
                 QStringLiteral("Stream write error\n«%1»: %2").arg(Path("limited.bin"), ReasonFor(Fault::TooLarge)));
    }

    void identityFollowsLinks()
    {
        WriteBytes(Path("orig.bin"), "x");
        WriteBytes(Path("other.bin"), "x");
        QVERIFY(MakeLink(Path("orig.bin"), Path("hard.bin"), false));
        {
            // Asked while another program holds the file, as a job's guard asks of its inputs.
            LockHolder held(Path("orig.bin"));
            QVERIFY(IdentityOf(Path("orig.bin")));
            QCOMPARE(IdentityOf(Path("hard.bin")), IdentityOf(Path("orig.bin")));
        }
        QVERIFY(IdentityOf(Path("other.bin")) != IdentityOf(Path("orig.bin")));
        QVERIFY(!IdentityOf(Path("none.bin")));
#ifdef Q_OS_WIN
        // Names differ only in case and separators on a file system that ignores case.
        QCOMPARE(IdentityOf(NativePath(Path("ORIG.BIN"))), IdentityOf(Path("orig.bin")));
#endif
        if (!SymbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        QVERIFY(MakeLink(Path("orig.bin"), Path("sym.bin"), true));
        QCOMPARE(IdentityOf(Path("sym.bin")), IdentityOf(Path("orig.bin")));
    }

    // The kernel's rule for sticky world-writable directories, applied by the open that writes,
    // whatever fs.protected_symlinks says: who owns the link and the directory, and how the
    // directory is shared.
    void writesFollowOnlyTheLinksTheyMay_data()
    {
        QTest::addColumn<bool>("foreignLink");
        QTest::addColumn<int>("directoryMode");
        QTest::addColumn<bool>("foreignDirectory");
        QTest::addColumn<TFollow>("follow");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<TNameLink>("seen");
        QTest::newRow("own link, any followed") << false << 0755 << false << TFollow::AnyLink << true << TNameLink::Trusted;
        QTest::newRow("own link, none followed") << false << 0755 << false << TFollow::NoLink << false << TNameLink::Trusted;
        QTest::newRow("own link in a shared directory") << false << 01777 << false << TFollow::TrustedLink << true
                                                        << TNameLink::Trusted;
        // Ours, and not the directory owner's: followed for being ours alone.
        QTest::newRow("own link in another's sticky shared directory") << false << 01777 << true << TFollow::TrustedLink
                                                                       << true << TNameLink::Trusted;
        QTest::newRow("another's link, sticky and shared") << true << 01777 << false << TFollow::TrustedLink << false
                                                           << TNameLink::Untrusted;
        QTest::newRow("another's link, shared, not sticky") << true << 0777 << false << TFollow::TrustedLink << true
                                                            << TNameLink::Trusted;
        QTest::newRow("another's link, sticky, not shared") << true << 01755 << false << TFollow::TrustedLink << true
                                                            << TNameLink::Trusted;
        QTest::newRow("the directory owner's link, sticky and shared") << true << 01777 << true << TFollow::TrustedLink
                                                                       << true << TNameLink::Trusted;
        QTest::newRow("another's link, a write told to follow any") << true << 01777 << false << TFollow::AnyLink
                                                                    << false << TNameLink::Untrusted;
    }
    void writesFollowOnlyTheLinksTheyMay()
    {
#ifdef Q_OS_WIN
        QSKIP("no sticky shared directories on Windows");
#else
        QFETCH(bool, foreignLink);
        QFETCH(int, directoryMode);
        QFETCH(bool, foreignDirectory);
        QFETCH(TFollow, follow);
        QFETCH(bool, followed);
        QFETCH(TNameLink, seen);
        const struct passwd* other = ::getpwnam("nobody");
        if ((foreignLink || foreignDirectory) && (::geteuid() != 0 || !other))
            QSKIP("needs root and a user nobody to give a link or a directory to another user");
        const QString shared = Path("shared"), link = Path("shared/out.bin");
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::link(Path("mine.bin"), link));
        if (foreignLink)
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), other->pw_uid, other->pw_gid), 0);
        if (foreignDirectory)
            QCOMPARE(::chown(QFile::encodeName(shared).constData(), other->pw_uid, other->pw_gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), static_cast<mode_t>(directoryMode)), 0);
        QCOMPARE(LinkAt(link), seen);

        // Replaced where the link leads, the link staying as it is.
        WriteBytes(Path("mine.bin"), "the user's own file");
        bool wrote = false;
        try {
            TFileStream file(link, TOpenMode::fmCreate, nullptr, follow);
            file.WriteBuffer("new", 3);
            file.Close();
            wrote = true;
        } catch (const Exception&) {
        }
        QCOMPARE(wrote, followed);
        QCOMPARE(ReadBytes(Path("mine.bin")), followed ? QByteArray("new") : QByteArray("the user's own file"));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(Temporaries(), QStringList());
        QVERIFY(QFile::remove(link));
        QVERIFY(QDir(shared).removeRecursively());
#endif
    }

    // What is not a regular file opens neither to be read nor to be written over (a file of /proc
    // is not written), and no open waits for the other end of a pipe or takes what it holds.
    void onlyRegularFilesOpen_data()
    {
        NotAFileSourceRows();
    }
    void onlyRegularFilesOpen()
    {
        QFETCH(QString, kind);
        const NotAFile thing(kind, Path("fifo"));
        if (!thing.Failure().isEmpty())
            QSKIP(qPrintable(thing.Failure()));
        const QString path = thing.Path();
        QCOMPARE(Raised<EFOpenError>([&] { TFileStream s(path, TOpenMode::fmOpenRead); }), NotARegularFile(path));
        if (!path.startsWith("/proc/"))
            QCOMPARE(Raised<EInOutError>([&] { TFileStream s(path, TOpenMode::fmCreate); }), NotARegularFile(path));
        QVERIFY(thing.KeptItsBytes());
        QCOMPARE(Temporaries(), QStringList());
    }

    // A volume that cannot say what an open file is: the open fails with its reason, rather than
    // taking the file for an empty one.
    void aFailedLookAtTheOpenFileFailsTheOpen()
    {
#ifdef Q_OS_WIN
        QSKIP("a POSIX look (fstat) at the open file: under wine such a volume's files open as usual");
#else
        QDir(dir->path()).mkpath("lost");
        const QString file = Path("lost/file.bin");
        TestVolume volume(Path("lost"), StatFails);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        WriteBytes(file, "abc");
        QCOMPARE(Raised<EFOpenError>([&] { TFileStream s(file, TOpenMode::fmOpenRead); }),
                 QStringLiteral("Cannot open file \"%1\". Input/output error").arg(file));
        QCOMPARE(Raised<EInOutError>([&] { TFileStream s(file, TOpenMode::fmCreate); }),
                 QStringLiteral("Input/output error\n«%1»").arg(file));
#endif
    }

    // A file made is no more open than asked, less the umask; one replaced keeps no more of its
    // own than that.
    void filesAreNoMoreOpenThanAsked_data()
    {
        QTest::addColumn<int>("existing"); // 0: none
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("made");
        QTest::newRow("new, private") << 0 << 0600 << 0600;
        QTest::newRow("new, for all to read") << 0 << 0644 << 0644;
        QTest::newRow("new, the umask takes the rest") << 0 << 0666 << 0644;
        QTest::newRow("replacing a public file with a private one") << 0644 << 0600 << 0600;
        QTest::newRow("replacing a private file") << 0600 << 0644 << 0600;
    }
    void filesAreNoMoreOpenThanAsked()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows files take their folder's permissions");
#else
        QFETCH(int, existing);
        QFETCH(int, asked);
        QFETCH(int, made);
        const mode_t before = ::umask(022);
        const QString file = Path("perm.bin");
        QFile::remove(file);
        if (existing) {
            WriteBytes(file, "old");
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), static_cast<mode_t>(existing)), 0);
        }
        {
            TFileStream s(file, TOpenMode::fmCreate, nullptr, TFollow::NoLink, asked);
            s.WriteBuffer("new", 3);
            s.Close();
        }
        ::umask(before);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(static_cast<int>(st.st_mode & 0777), made);
        QCOMPARE(ReadBytes(file), QByteArray("new"));
#endif
    }

    // In a sticky world-writable directory another user's file is not written, nor reached
    // through another user's link anywhere on the way; the user's own links still lead on.
    void writesReachNoOtherUsersFile_data()
    {
        QTest::addColumn<QString>("written");  // under the test's directory
        QTest::addColumn<bool>("refused");
        QTest::newRow("another's file in a shared directory") << "shared/theirs.bin" << true;
        QTest::newRow("another's link to a directory on the way") << "shared/work/notes.txt" << true;
        QTest::newRow("another's link as the second hop of our own") << "mine/via-shared.txt" << true;
        QTest::newRow("our own link in our own directory") << "mine/notes.txt" << false;
        // The shared directory is a third user's: each of these is written for one reason alone.
        QTest::newRow("our own file in a shared directory") << "shared/ours.bin" << false;
        QTest::newRow("the directory owner's file in a shared directory") << "shared/owners.bin" << false;
    }
    void writesReachNoOtherUsersFile()
    {
#ifdef Q_OS_WIN
        QSKIP("no sticky shared directories on Windows");
#else
        QFETCH(QString, written);
        QFETCH(bool, refused);
        const struct passwd* other = ::getpwnam("nobody");
        if (::geteuid() != 0 || !other)
            QSKIP("needs root and a user nobody to give files and links to another user");
        const TestUser& owner = SecondUser();
        if (!owner.failure.isEmpty())
            QSKIP(qPrintable(owner.failure));
        const auto give = [other](const QString& path) {
            return ::lchown(QFile::encodeName(path).constData(), other->pw_uid, other->pw_gid) == 0;
        };
        QVERIFY(QDir().mkpath(Path("shared")) && QDir().mkpath(Path("mine")) && QDir().mkpath(Path("private")));
        QCOMPARE(::chmod(QFile::encodeName(Path("shared")).constData(), 01777), 0);
        QCOMPARE(::chown(QFile::encodeName(Path("shared")).constData(), owner.uid, owner.gid), 0);
        WriteBytes(Path("shared/owners.bin"), "the owner's");
        QCOMPARE(::chmod(QFile::encodeName(Path("shared/owners.bin")).constData(), 0666), 0);
        QCOMPARE(::chown(QFile::encodeName(Path("shared/owners.bin")).constData(), owner.uid, owner.gid), 0);
        WriteBytes(Path("private/notes.txt"), "the user's notes");
        WriteBytes(Path("shared/theirs.bin"), "theirs");
        QCOMPARE(::chmod(QFile::encodeName(Path("shared/theirs.bin")).constData(), 0666), 0);
        QVERIFY(give(Path("shared/theirs.bin")));
        WriteBytes(Path("shared/ours.bin"), "ours");
        QVERIFY(QFile::link(Path("private"), Path("shared/work")) && give(Path("shared/work")));
        QVERIFY(QFile::link(Path("private/notes.txt"), Path("shared/hop")) && give(Path("shared/hop")));
        QVERIFY(QFile::link(Path("shared/hop"), Path("mine/via-shared.txt")));
        QVERIFY(QFile::link(Path("private/notes.txt"), Path("mine/notes.txt")));
        const QByteArray before = ReadBytes(QFileInfo(Path(written)).canonicalFilePath());

        QString raised;
        try {
            TFileStream s(Path(written), TOpenMode::fmCreate, nullptr, TFollow::TrustedLink);
            s.WriteBuffer("new", 3);
            s.Close();
        } catch (const Exception& e) {
            raised = QString::fromUtf8(e.what());
        }
        if (refused) {
            QCOMPARE(raised, QStringLiteral("File access denied\n«%1»: %2").arg(Path(written), ReasonFor(Fault::AccessDenied)));
            QCOMPARE(ReadBytes(QFileInfo(Path(written)).canonicalFilePath()), before);
        } else {
            QCOMPARE(raised, QString());
            QCOMPARE(ReadBytes(Path(written)), QByteArray("new"));
        }
        QCOMPARE(ReadBytes(Path("shared/theirs.bin")), written == "shared/theirs.bin" ? before : QByteArray("theirs"));
        if (written != "mine/notes.txt")
            QCOMPARE(ReadBytes(Path("private/notes.txt")), QByteArray("the user's notes"));
        QVERIFY(QFileInfo(Path("mine/notes.txt")).isSymLink());
        QCOMPARE(TemporariesIn(Path("private")) + TemporariesIn(Path("shared")), QStringList());
#endif
    }

    void namesWindowsHandles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("handled");
        QTest::newRow("plain") << "film.avi" << true;
        QTest::newRow("a part") << "0_con.txt" << true;
        QTest::newRow("dot first") << ".hidden" << true;
        QTest::newRow("longer than a device") << "console" << true;
        QTest::newRow("two digits") << "COM10" << true;
        QTest::newRow("a trailing dot") << "out." << false;
        QTest::newRow("dots only") << "..." << false;
        QTest::newRow("a trailing space") << "out " << false;
        QTest::newRow("NUL") << "NUL" << false;
        QTest::newRow("con.txt") << "con.txt" << false;
        QTest::newRow("two extensions") << "Aux.tar.gz" << false;
        QTest::newRow("a blank before the dot") << "nul .txt" << false;
        QTest::newRow("COM1") << "com1" << false;
        QTest::newRow("LPT9 with an extension") << "LPT9.log" << false;
        QTest::newRow("a superscript port") << QString::fromUtf8("COM\u00B9") << false;
    }
    void namesWindowsHandles()
    {
        QFETCH(QString, name);
        QFETCH(bool, handled);
        QCOMPARE(WindowsHandlesName(name), handled);
    }
};

// Runs the slots without creating an application object. The moc output is included after it
// because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_APPLESS_MAIN(TestFileStream)
#include "tst_filestream.moc"
