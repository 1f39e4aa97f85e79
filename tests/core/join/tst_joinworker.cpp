#include "join/threadklei.h"
#include "support/fixture.h"
#include "toolkit/rewrites.h"
#include "toolkit/exceptions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <optional>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestJoinWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString P(const QString& name) const { return dir->filePath(name); }

    RecordedJob Join(const QStringList& inputs, const std::optional<QString>& output,
                     std::function<void(int)> onPercent = {})
    {
        JoinJob job;
        for (const QString& input : inputs)
            job.InputPaths << P(input);
        if (output)
            job.OutputPath = P(*output);
        return RunRecorded<TThreadKlei>(job, std::move(onPercent));
    }

    // Bytes and modification times of every file in the directory.
    QMap<QString, QPair<QByteArray, QDateTime>> Snapshot() const
    {
        QMap<QString, QPair<QByteArray, QDateTime>> files;
        for (const QFileInfo& info : QDir(dir->path()).entryInfoList(QDir::Files | QDir::System))
            files[info.fileName()] = {ReadBytes(info.filePath()), info.lastModified()};
        return files;
    }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void joins_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QList<int>>("bar");
        QList<int> everyPercent;
        for (int n = 0; n <= 100; ++n)
            everyPercent << n;
        QTest::newRow("3 and 5 bytes") << QList<qint64>{3, 5} << QList<int>{0, 1}
                                       << QList<int>{0, 12, 25, 38, 50, 62, 75, 88, 100};
        // 8192, 4096, 128, 128 and 44 single bytes; a 256 would skip 99.
        QTest::newRow("12588 bytes") << QList<qint64>{12588} << QList<int>{0} << QList<int>{0, 65, 98, 99, 100};
        // Single bytes only: a 128-byte chunk would jump over percents.
        QTest::newRow("two of 100 bytes") << QList<qint64>{100, 100} << QList<int>{0, 1} << everyPercent;
        QTest::newRow("one input") << QList<qint64>{70000} << QList<int>{0} << QList<int>{};
        QTest::newRow("a file listed twice") << QList<qint64>{1000, 20} << QList<int>{0, 1, 0} << QList<int>{};
        QTest::newRow("only empty inputs") << QList<qint64>{0, 0} << QList<int>{0, 1} << QList<int>{0, 100};
        QTest::newRow("no inputs") << QList<qint64>{} << QList<int>{} << QList<int>{0, 100};
    }
    void joins()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, bar);
        QStringList inputs;
        QByteArray expected;
        for (int i : order) {
            inputs << QStringLiteral("in%1.bin").arg(i);
            expected += Pattern(sizes[i], i);
        }
        for (int i = 0; i < sizes.size(); ++i)
            WriteBytes(P(QStringLiteral("in%1.bin").arg(i)), Pattern(sizes[i], i));
        WriteBytes(P("all.bin"), Pattern(100000, 99)); // longer than any result: none of it may stay

        const RecordedJob outcome = Join(inputs, QStringLiteral("all.bin"));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(ReadBytes(P("all.bin")), expected);
        if (!bar.isEmpty())
            QCOMPARE(outcome.bar, bar);
        QCOMPARE(outcome.bar.back(), 100);
        // The worker never waits for the UI thread.
        QCOMPARE(outcome.waited, 0);
        QCOMPARE(outcome.endMessage, QStringLiteral("Новый файл создан!\r") + NativePath(P("all.bin")));
    }

    // Inputs of the same name in many folders, in turns: each is read from its own folder, past
    // the number of folders a job keeps open too, and through a link to a folder.
    void inputsInManyFoldersAreEachReadFromTheirOwn()
    {
        constexpr int Folders = 20;
        QStringList inputs;
        QByteArray expected;
        for (int round = 0; round < 2; ++round)
            for (int n = 0; n < Folders; ++n) {
                const QString folder = QStringLiteral("f%1").arg(n), name = QStringLiteral("%1/x%2.bin").arg(folder).arg(round);
                QVERIFY(QDir().mkpath(P(folder)));
                WriteBytes(P(name), Pattern(100 + n, n * 2 + round));
                inputs << name;
                expected += Pattern(100 + n, n * 2 + round);
            }
#ifndef Q_OS_WIN
        QVERIFY(QFile::link(P("f3"), P("to-f3")));
        inputs << "to-f3/x1.bin";
        expected += Pattern(103, 7);
#endif
        const RecordedJob outcome = Join(inputs, QStringLiteral("all.bin"));
        QCOMPARE(outcome.failure, QString());
        QVERIFY(ReadBytes(P("all.bin")) == expected);
    }

    void outputAmongTheInputsIsRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("the same path") << "";
        QTest::newRow("a symbolic link") << "symbolic";
        QTest::newRow("a hard link") << "hard";
#ifdef Q_OS_WIN
        QTest::newRow("another spelling") << "case";
#endif
    }
    void outputAmongTheInputsIsRefused()
    {
        QFETCH(QString, link);
        WriteBytes(P("a.bin"), Pattern(5000, 1));
        WriteBytes(P("b.bin"), Pattern(3000, 2));
        const QString output = link.isEmpty() ? "b.bin" : link == "case" ? "B.BIN" : "out.bin";
        if (link == "symbolic" && !SymbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        if (link == "symbolic" || link == "hard")
            QVERIFY(MakeLink(P("b.bin"), P(output), link == "symbolic"));
        const auto before = Snapshot();
        const RecordedJob outcome = Join({"a.bin", "b.bin"}, output);
        QCOMPARE(outcome.failure, QStringLiteral("Новый файл «%1» — это один из входных файлов (%2). Выберите для "
                                                 "нового файла другое имя: файлы не изменены.")
                                      .arg(P(output), P("b.bin")));
        QCOMPARE(Snapshot(), before);
        QCOMPARE(outcome.bar, QList<int>{0});
    }

    // An output name that is a symbolic link is written through only where the kernel's rule for
    // shared directories would follow it: not a link that another user put in a sticky
    // world-writable directory, whatever fs.protected_symlinks says.
    void outputThroughALink_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<QString>("output");
        QTest::newRow("the user's own link in an ordinary directory") << false << true << "shared/out.bin";
        QTest::newRow("another user's link in a shared directory") << true << false << "shared/out.bin";
        // The set-up's check and the open follow one rule, at every hop of a chain.
        QTest::newRow("the user's own link to another user's link") << true << false << "ours.bin";
    }
    void outputThroughALink()
    {
        QFETCH(bool, foreign);
        QFETCH(bool, followed);
        QFETCH(QString, output);
        if (!SymbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        WriteBytes(P("a.bin"), Pattern(5000, 1));
        WriteBytes(P("mine.bin"), "the user's own file");
        QDir().mkpath(P("shared"));
        const QString link = P("shared/out.bin");
        if (foreign) {
            const QString refused = PlantForeignLink(P("mine.bin"), link);
            if (!refused.isEmpty())
                QSKIP(qPrintable(refused));
        } else {
            QVERIFY(MakeLink(P("mine.bin"), link, true));
        }
        if (output != "shared/out.bin")
            QVERIFY(MakeLink(link, P(output), true));
        const RecordedJob outcome = Join({"a.bin"}, output);
        QVERIFY(QFileInfo(link).isSymLink());
        if (followed) {
            QCOMPARE(outcome.failure, QString());
            QCOMPARE(ReadBytes(P("mine.bin")), Pattern(5000, 1));
        } else {
            QCOMPARE(outcome.failure, QStringLiteral("Новый файл «%1» ведёт по символической ссылке другого пользователя в общем "
                                                     "каталоге: по такой ссылке ничего не записывается. Выберите для "
                                                     "нового файла другое имя: файлы не изменены.")
                                          .arg(P(output)));
            QCOMPARE(ReadBytes(P("mine.bin")), QByteArray("the user's own file"));
            QCOMPARE(outcome.bar, QList<int>{0});
        }
    }

    // Names that Windows' own programs cannot handle are refused there before anything is
    // written; elsewhere they are ordinary names.
    void outputNamesWindowsRefuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a trailing dot") << "out.";
        QTest::newRow("a trailing space") << "out ";
        QTest::newRow("a device") << "NUL";
        QTest::newRow("a device with an extension") << "con.txt";
    }
    void outputNamesWindowsRefuses()
    {
        QFETCH(QString, name);
        WriteBytes(P("a.bin"), Pattern(300, 1));
        QDir().mkpath(P("out"));
        const RecordedJob outcome = Join({"a.bin"}, "out/" + name);
#ifdef Q_OS_WIN
        QCOMPARE(outcome.failure, QStringLiteral("Имя нового файла «%1» недопустимо в Windows: имя файла не может "
                                                 "оканчиваться точкой или пробелом и не может быть именем устройства "
                                                 "(CON, NUL, COM1 и т. п.). Выберите другое имя: файлы не изменены.")
                                      .arg(P("out/" + name)));
        QCOMPARE(QDir(P("out")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
#else
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(ReadBytes(P("out/" + name)), Pattern(300, 1));
#endif
    }

    void noOutputPathTouchesNothing()
    {
        WriteBytes(P("a.bin"), "abc");
        const auto before = Snapshot();
        const RecordedJob outcome = Join({"a.bin"}, std::nullopt);
        QCOMPARE(outcome.failure, QStringLiteral("List index out of bounds (0)"));
        QCOMPARE(Snapshot(), before);
    }

    void unreadableInputStopsTheFirstPass_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("missing") << false;
        QTest::newRow("held by another lock") << true;
    }
    void unreadableInputStopsTheFirstPass()
    {
        QFETCH(bool, locked);
        WriteBytes(P("a.bin"), "abc");
        WriteBytes(P("all.bin"), "old output");
        if (locked)
            WriteBytes(P("b.bin"), "def");
        std::unique_ptr<LockHolder> holder;
        if (locked)
            holder = std::make_unique<LockHolder>(P("b.bin"));
        const RecordedJob outcome = Join({"a.bin", "b.bin"}, QStringLiteral("all.bin"));
        const QString reason = ReasonFor(locked ? Fault::InUse : Fault::NoSuchFile);
        QCOMPARE(outcome.failure, QStringLiteral("Cannot open file \"%1\". %2").arg(P("b.bin"), reason));
        QCOMPARE(outcome.detail, locked ? HeldFileAdvice() : QString());
        QCOMPARE(ReadBytes(P("all.bin")), QByteArray("old output"));
        QVERIFY(!outcome.endShown);
    }

    // Each input is held from its measuring to its copy: another program that wants one of them
    // for itself meanwhile cannot take it, and the job ends whole; every file is free after it.
    void anInputIsHeldFromItsMeasuringToItsCopy()
    {
        WriteBytes(P("a.bin"), Pattern(300, 1));
        WriteBytes(P("b.bin"), Pattern(300, 2));
        // The first percent of the copy is reported while input a is copied and b waits.
        bool tried = false, taken = false;
        const RecordedJob outcome = Join({"a.bin", "b.bin"}, QStringLiteral("all.bin"), [&](int v) {
            if (v > 0 && v < 100 && !std::exchange(tried, true))
                taken = OthersCanTake(P("b.bin"));
        });
        QVERIFY(tried);
        QVERIFY(!taken);
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(ReadBytes(P("all.bin")), Pattern(300, 1) + Pattern(300, 2));
        for (const char* name : {"a.bin", "b.bin", "all.bin"})
            QVERIFY(OthersCanTake(P(name)));
    }

    // An input that another program appends to after it was measured is copied as far as it goes
    // when the copy reaches its end, not only to the length it had when it was opened: the input
    // being copied, and a small one that waits for its copy (whose end the copy finds by asking
    // past it).
    void anInputThatGrowsAfterItsMeasuringIsCopiedWhole_data()
    {
        QTest::addColumn<QString>("grows");
        QTest::newRow("while it is copied") << QStringLiteral("a.bin");
        QTest::newRow("before its copy") << QStringLiteral("b.bin");
    }
    void anInputThatGrowsAfterItsMeasuringIsCopiedWhole()
    {
#ifdef Q_OS_WIN
        QSKIP("a file held without sharing takes no other program's writes on Windows");
#endif
        QFETCH(QString, grows);
        const QByteArray first = Pattern(1 << 20, 1), second = Pattern(300, 2), more = Pattern(5000, 3);
        WriteBytes(P("a.bin"), first);
        WriteBytes(P("b.bin"), second);
        bool grown = false, tried = false;
        const RecordedJob outcome = Join({"a.bin", "b.bin"}, QStringLiteral("all.bin"), [&](int v) {
            if (v > 0 && v < 50 && !tried) {
                tried = true;
                QFile input(P(grows));
                grown = input.open(QIODevice::Append) && input.write(more) == more.size();
            }
        });
        QVERIFY(grown);
        QCOMPARE(outcome.failure, QString());
        const QByteArray expected = grows == "a.bin" ? first + more + second : first + second + more;
        QVERIFY(ReadBytes(P("all.bin")) == expected);
        QCOMPARE(outcome.bar.last(), 100);
    }

    // A disk that takes the data and fails to write it back later (a failing stick, a network
    // disk): the job fails with the write error naming the output, no end is shown, and a file it
    // would have replaced keeps its bytes.
    void aWriteBackThatFailsLaterFailsTheJob_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("a new name") << false;
        QTest::newRow("over an existing file") << true;
    }
    void aWriteBackThatFailsLaterFailsTheJob()
    {
        QFETCH(bool, existing);
        QDir().mkpath(P("vol"));
        const TestVolume volume(P("vol"), WriteBackFails);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        WritePattern(P("a.bin"), 32 << 20, 1);
        WritePattern(P("b.bin"), 32 << 20, 2);
        const QByteArray old = Pattern(100000, 3);
        if (existing) {
            WriteBytes(P("vol/all.bin"), old);
            QCOMPARE(RunCommand({"sync", "-f", P("vol")}), QString());
        }
        // As on a slow disk, what is written goes back to the device, and fails, while the job
        // still runs, not only when it waits at its end: the volume alone is flushed, not the machine.
        const QString volumePath = P("vol");
        const RecordedJob outcome =
            Join({"a.bin", "b.bin"}, QStringLiteral("vol/all.bin"), [volumePath](int) { RunCommand({"sync", "-f", volumePath}); });
        QCOMPARE(outcome.failure, QStringLiteral("Stream write error"));
        // Whatever the device says of it (its store's full disk, an I/O error, ext4's word under
        // load for the metadata it could not write back): the file's name and a reason.
        const QString named = QStringLiteral("«%1»: ").arg(P("vol/all.bin"));
        QVERIFY2(outcome.detail.startsWith(named) && outcome.detail.size() > named.size(), qPrintable(outcome.detail));
        QVERIFY(!outcome.endShown);
        if (existing)
            QCOMPARE(ReadBytes(P("vol/all.bin")), old);
        QCOMPARE(TemporariesIn(P("vol")), QStringList());
    }

    // The output on a stick with no room left or a locked one, past a file-size limit, or where its
    // flush or close fails: the message names the output (or the folder that would not take it) and
    // the system's reason. Nothing bears a new name; an existing file stays as it was until a join
    // succeeds, which replaces it whole; no temporary is left.
    void outputFaultsNameTheFileAndTheReason_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<long long>("sizeLimit");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        for (const bool existing : {false, true}) {
            const char* const over = existing ? ", over an existing file" : "";
            QTest::addRow("a file-size limit%s", over) << existing << "" << 20000LL << "Stream write error"
                                                       << ReasonFor(Fault::TooLarge);
            QTest::addRow("a volume whose flush fails%s", over) << existing << FsyncFails << 0LL << "Stream write error"
                                                                << ReasonFor(Fault::DeviceError);
        }
        QTest::newRow("a read-only volume") << false << "ro" << 0LL << CreateFailureFor(Fault::ReadOnlyVolume)
                                            << ReasonFor(Fault::ReadOnlyVolume);
        QTest::newRow("a volume that fails the close") << false << CloseFails << 0LL << "Stream write error"
                                                       << ReasonFor(Fault::OverQuota);
        QTest::newRow("no fault, over an existing file") << true << "" << 0LL << "" << "";
    }
    void outputFaultsNameTheFileAndTheReason()
    {
        QFETCH(bool, existing);
        QFETCH(QString, mountOptions);
        QFETCH(long long, sizeLimit);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        if (sizeLimit && !FileSizeLimit::Supported())
            QSKIP("no file-size limit on this system");
        const QByteArray input = Pattern(100000, 1);
        WriteBytes(P("a.bin"), input);
        QDir().mkpath(P("vol"));
        const TestVolume volume(P("vol"), mountOptions);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        if (existing)
            WriteBytes(P("vol/all.bin"), "the earlier output");
        RecordedJob outcome;
        {
            std::optional<FileSizeLimit> limit;
            if (sizeLimit)
                limit.emplace(sizeLimit);
            outcome = Join({"a.bin"}, QStringLiteral("vol/all.bin"));
        }
        QCOMPARE(outcome.failure, failure);
        if (failure.isEmpty()) {
            QCOMPARE(ReadBytes(P("vol/all.bin")), input);
        } else {
            // Where the new file cannot be made, it is the folder that refuses, and is named.
            const bool made = failure != CreateFailureFor(Fault::ReadOnlyVolume);
            QCOMPARE(outcome.detail, DetailBelow(failure, P(made ? "vol/all.bin" : "vol"), reason));
            QVERIFY(!outcome.endShown);
            if (existing)
                QCOMPARE(ReadBytes(P("vol/all.bin")), QByteArray("the earlier output"));
            else
                QVERIFY(!QFileInfo::exists(P("vol/all.bin")));
        }
        QCOMPARE(QDir(P("vol")).entryList(QDir::Hidden | QDir::Files),
                 existing || failure.isEmpty() ? QStringList{"all.bin"} : QStringList());
    }

    // What the output's volume cannot take is said before the first byte: a stick without room for
    // the new file (whether or not it replaces one: the old file stays until the new one is whole),
    // or one that takes no such name (a FAT stick and ':', '?'). Nothing is written; an existing
    // file stays as it was.
    void whatTheVolumeCannotTakeIsRefusedFirst_data()
    {
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("failure");
        const QString noRoom = QStringLiteral("Для нового файла нужно 100000 байт, а на томе каталога «%1/» свободно только "
                                              "%2 байт. Склеивание не начато, файлы не изменены; освободите место или "
                                              "выберите другой каталог.");
        // The earlier file takes a page of the volume's 16.
        QTest::newRow("no room") << "size=64k" << "all.bin" << false << QString(noRoom).replace("%2", "65536");
        QTest::newRow("no room, over an existing file") << "size=64k" << "all.bin" << true << QString(noRoom).replace("%2", "61440");
        QTest::newRow("a character a FAT stick refuses")
            << FoldsCase << "a:b.bin" << false
            << "Том каталога «%1/» не принимает в именах файлов символ «:», а он есть в имени нового файла «a:b.bin». "
               "Склеивание не начато, файлы не изменены; выберите другое имя или другой каталог.";
        QTest::newRow("several, among letters it takes")
            << FoldsCase << "Отпуск: где? «лето».mkv" << false
            << "Том каталога «%1/» не принимает в именах файлов символы «:», «?», а они есть в имени нового файла "
               "«Отпуск: где? «лето».mkv». Склеивание не начато, файлы не изменены; выберите другое имя или другой "
               "каталог.";
    }
    void whatTheVolumeCannotTakeIsRefusedFirst()
    {
        QFETCH(QString, mountOptions);
        QFETCH(QString, output);
        QFETCH(bool, existing);
        QFETCH(QString, failure);
        WriteBytes(P("a.bin"), Pattern(100000, 1));
        QDir().mkpath(P("vol"));
        const TestVolume volume(P("vol"), mountOptions);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        if (existing)
            WriteBytes(P("vol/") + output, "the earlier output");
        const QStringList before = QDir(P("vol")).entryList(QDir::Hidden | QDir::Files);
        const RecordedJob outcome = Join({"a.bin"}, "vol/" + output);
        QCOMPARE(outcome.failure, failure.arg(P("vol")));
        QVERIFY(!outcome.endShown);
        QCOMPARE(QDir(P("vol")).entryList(QDir::Hidden | QDir::Files), before);
        if (existing)
            QCOMPARE(ReadBytes(P("vol/") + output), QByteArray("the earlier output"));
    }

    // On a volume that shows one file under another inode number for each name (exfat-fuse,
    // sshfs), an output that reaches an input is caught where the volume folds case (the
    // directory lists one spelling only: the input's, or the output's where the input was given
    // otherwise); a second name by a hard link would be written in place, as a file of other
    // names is, and is refused: the input stays as it was either way.
    void anOutputThatIsAnInputsOtherNameLeavesTheInput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("the input's name in another case") << "DATA.BIN" << "vol/Data.bin" << false;
        QTest::newRow("an input given in another case") << "Data.bin" << "vol/DATA.BIN" << false;
        QTest::newRow("a hard link of the input") << "link.bin" << "vol/Data.bin" << true;
        // Named through a link to the volume's folder, the output is still in the input's.
        QTest::newRow("another case through a linked folder") << "../linked/DATA.BIN" << "vol/Data.bin" << false;
    }
    void anOutputThatIsAnInputsOtherNameLeavesTheInput()
    {
        QFETCH(QString, output);
        QFETCH(QString, input);
        QFETCH(bool, hardLink);
        QDir().mkpath(P("vol"));
        const TestVolume volume(P("vol"), FoldsCase);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        const QByteArray b = Pattern(30000, 1), data = Pattern(70000, 2);
        WriteBytes(P("vol/b.bin"), b);
        WriteBytes(P("vol/Data.bin"), data);
        if (hardLink)
            QVERIFY(MakeLink(P("vol/Data.bin"), P("vol/") + output, false));
        if (output.startsWith("../linked")) {
            if (!SymbolicLinksWork())
                QSKIP("this system makes no symbolic links");
            QVERIFY(MakeLink(P("vol"), P("linked"), true));
        }
        QVERIFY(IdentityOf(P("vol/") + output) != IdentityOf(P(input)));
        const RecordedJob outcome = Join({"vol/b.bin", input}, "vol/" + output);
        if (hardLink) {
#ifdef Q_OS_WIN // where the new file takes the name's place, and the link's other name keeps the input
            QCOMPARE(outcome.failure, QString());
            QCOMPARE(ReadBytes(P("vol/") + output), b + data);
#else // written in place, as a file of other names is, it could be the input: refused
            QVERIFY2(outcome.failure.startsWith(QStringLiteral("Файл «%1» нельзя заменить").arg(P("vol/") + output)),
                     qPrintable(outcome.failure));
#endif
            QCOMPARE(ReadBytes(P("vol/Data.bin")), data);
        } else {
            QVERIFY2(outcome.failure.startsWith(QStringLiteral("Новый файл «%1» — это один из входных файлов")
                                                    .arg(P("vol/") + output)),
                     qPrintable(outcome.failure));
            QCOMPARE(ReadBytes(P("vol/Data.bin")), data);
        }
        QCOMPARE(TemporariesIn(P("vol")), QStringList());
    }

    // The calls that make the joined file lasting and give it its name, failed on an ordinary
    // disk: its flush, its close (where a network volume says a write failed), its rename over the
    // old file, the link that names a new one, the folder's flush after it; and where the old file
    // is rewritten in place (a second name), the flush and close of the new bytes before any old
    // byte is touched. Before the name, the old file is as it was and nothing is left; after it, the
    // failure is said all the same.
    void aJoinedFileThatCannotBeMadeLastingOrNamedIsReported_data()
    {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QString>("old");
        QTest::addColumn<bool>("named");
#ifdef Q_OS_WIN
        // The temporary is flushed, takes its attributes, is kept past its close, takes the name
        // while held, and the name is flushed.
        QTest::newRow("its flush") << QByteArray("FlushFileBuffers") << 1 << "replaced" << false;
        QTest::newRow("its flush, at a new name") << QByteArray("FlushFileBuffers") << 1 << "" << false;
        QTest::newRow("its attributes") << QByteArray("FileBasicInfo") << 1 << "replaced" << false;
        QTest::newRow("its keeping past its close") << QByteArray("FileDispositionInfo") << 1 << "" << false;
        QTest::newRow("its rename over the old file") << QByteArray("FileRenameInfo") << 1 << "replaced" << false;
        QTest::newRow("its rename to a new name") << QByteArray("FileRenameInfo") << 1 << "" << false;
        QTest::newRow("the flush of its name") << QByteArray("FlushFileBuffers") << 2 << "replaced" << true;
        QTest::newRow("the flush of a new name") << QByteArray("FlushFileBuffers") << 2 << "" << true;
#else
        QTest::newRow("its flush") << QByteArray("fdatasync") << 1 << "replaced" << false;
        QTest::newRow("its flush, at a new name") << QByteArray("fdatasync") << 1 << "" << false;
        QTest::newRow("its flush, in place") << QByteArray("fdatasync") << 1 << "in place" << false;
        QTest::newRow("its close") << QByteArray("close") << 1 << "replaced" << false;
        QTest::newRow("its close, at a new name") << QByteArray("close") << 1 << "" << false;
        QTest::newRow("its close, in place") << QByteArray("close") << 1 << "in place" << false;
        QTest::newRow("its rename over the old file") << QByteArray("renameat") << 1 << "replaced" << false;
        QTest::newRow("the link of a file with no name to a new name") << QByteArray("linkat") << 1 << "" << false;
        QTest::newRow("the folder's flush after the name") << QByteArray("fsync") << 1 << "replaced" << true;
        QTest::newRow("the folder's flush after a new name") << QByteArray("fsync") << 1 << "" << true;
#endif
    }
    void aJoinedFileThatCannotBeMadeLastingOrNamedIsReported()
    {
        QFETCH(QByteArray, call);
        QFETCH(int, nth);
        QFETCH(QString, old);
        QFETCH(bool, named);
        WriteBytes(P("a.bin"), Pattern(3000, 1));
        if (!old.isEmpty())
            WriteBytes(P("all.bin"), "the old joined file");
        if (old == "in place" && !MakeLink(P("all.bin"), P("other.bin"), false))
            QSKIP("no hard links here");
        RecordedJob outcome;
        {
            const LastingCallFails fails(call.constData(), IoError, nth);
            if (!fails.Failure().isEmpty())
                QSKIP(qPrintable(fails.Failure()));
            outcome = Join({"a.bin"}, QStringLiteral("all.bin"));
        }
        QCOMPARE(outcome.failure, QStringLiteral("Stream write error"));
        QCOMPARE(outcome.detail, QStringLiteral("«%1»: %2").arg(P("all.bin"), SystemReason(IoError)));
        QVERIFY(!outcome.endShown);
        if (!old.isEmpty() || named)
            QCOMPARE(ReadBytes(P("all.bin")), named ? Pattern(3000, 1) : QByteArray("the old joined file"));
        else
            QVERIFY(!QFileInfo::exists(P("all.bin")));
        if (old == "in place")
            QCOMPARE(ReadBytes(P("other.bin")), QByteArray("the old joined file"));
        QCOMPARE(TemporariesIn(dir->path()), QStringList());
    }

    // A file that only a rewrite in place keeps (another name) on a volume without the room for
    // its new length: the room is made before any old byte is overwritten, and where it cannot
    // be, the file (both its names) is as it was and the box says so; nothing is left behind.
    void aRewriteInPlaceWithoutRoomLeavesTheFileAsItWas()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows replaces every file by a rename");
#else
        QDir().mkpath(P("vol"));
        const TestVolume volume(P("vol"), "size=2m");
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        // Old 400 KiB, new 1200 KiB: the new bytes fit beside the old ones, the grown file does not.
        const QByteArray old = Pattern(400 << 10, 3), joined = Pattern(1200 << 10, 4);
        WriteBytes(P("vol/out.bin"), old);
        QVERIFY(MakeLink(P("vol/out.bin"), P("vol/other.bin"), false));
        WriteBytes(P("in.bin"), joined);
        const RecordedJob outcome = Join({"in.bin"}, QStringLiteral("vol/out.bin"));
        QCOMPARE(outcome.failure, QStringLiteral("Stream write error"));
        QCOMPARE(outcome.detail, QStringLiteral("«%1»: %2. Файл не изменён.").arg(P("vol/out.bin"), ReasonFor(Fault::DiskFull)));
        QVERIFY(!outcome.endShown);
        QCOMPARE(ReadBytes(P("vol/out.bin")), old);
        QCOMPARE(ReadBytes(P("vol/other.bin")), old);
        QCOMPARE(TemporariesIn(P("vol")), QStringList());
#endif
    }

    // What takes the new file's free name while the job runs is never replaced, written or
    // followed, and no temporary stays: a link is refused as one, a second name of an input as that
    // input, anything else (another program's file, a FIFO) as a name that exists. On the disk, on
    // the disk as a volume without files with no name answers, and on a FUSE volume: on the last
    // two the new file is a temporary renamed, not a file with no name linked.
    void whatTakesTheNewNameMidJobIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("volume");
        for (const char* volume : {"", "no O_TMPFILE", "folds-case"}) {
            const QString where = !*volume ? QString()
                                  : QStringLiteral(", ") + (volume == QLatin1String("folds-case") ? "FUSE" : volume);
            QTest::newRow(qPrintable("another program's file" + where)) << "file" << volume;
            QTest::newRow(qPrintable("a second name of the input" + where)) << "hard link" << volume;
            QTest::newRow(qPrintable("a symbolic link" + where)) << "symbolic link" << volume;
#ifndef Q_OS_WIN
            QTest::newRow(qPrintable("a FIFO" + where)) << "fifo" << volume;
#endif
        }
    }
    void whatTakesTheNewNameMidJobIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, volume);
        QDir().mkpath(P("vol"));
        const bool fuse = volume == FoldsCase;
        std::optional<TestVolume> mounted;
        if (fuse) {
            mounted.emplace(P("vol"), volume);
            if (!mounted->Failure().isEmpty())
                QSKIP(qPrintable(mounted->Failure()));
        }
        std::optional<LastingCallFails> noTmpFile;
        if (volume == "no O_TMPFILE") {
            noTmpFile.emplace("O_TMPFILE", EOPNOTSUPP);
            if (!noTmpFile->Failure().isEmpty())
                QSKIP(qPrintable(noTmpFile->Failure()));
        }
        if (kind == "symbolic link" && (!SymbolicLinksWork() || fuse))
            QSKIP("no symbolic links here");
        const QByteArray input = Pattern(4 << 20, 1);
        WriteBytes(P("vol/a.bin"), input);
        WriteBytes(P("other.bin"), "another file of the user's");
        const QString output = P("vol/all.bin");
        bool planted = false;
        std::optional<NotAFile> fifo;
        const RecordedJob outcome = Join({"vol/a.bin"}, QStringLiteral("vol/all.bin"), [&](int) {
            if (std::exchange(planted, true))
                return;
            if (kind == "fifo")
                fifo.emplace("fifo", output);
            else if (kind == "file")
                WriteBytes(output, "another program's");
            else
                QVERIFY(MakeLink(kind == "hard link" ? P("vol/a.bin") : P("other.bin"), output, kind == "symbolic link"));
        });
        if (fifo && !fifo->Failure().isEmpty())
            QSKIP(qPrintable(fifo->Failure()));
        QVERIFY(planted);
        QVERIFY(!outcome.endShown);
        // The FUSE volume shows each name of a file under an inode number of its own, and Windows'
        // rename says only that the name exists: there the input's second name is such a name.
#ifdef Q_OS_WIN
        const QString exists = SystemReason(ERROR_ALREADY_EXISTS);
        const bool secondNameKnown = false;
#else
        const QString exists = SystemReason(EEXIST);
        const bool secondNameKnown = !fuse;
#endif
        if (kind == "symbolic link")
            QVERIFY2(outcome.failure.startsWith(QStringLiteral("«%1» — символическая ссылка").arg(output)), qPrintable(outcome.failure));
        else if (kind == "hard link" && secondNameKnown)
            QVERIFY2(outcome.failure.startsWith(QStringLiteral("Новый файл «%1» — это один из входных файлов").arg(output)),
                     qPrintable(outcome.failure));
        else
            QCOMPARE(outcome.failure + '\n' + outcome.detail, QStringLiteral("Stream write error\n«%1»: %2").arg(output, exists));
        if (kind == "file")
            QCOMPARE(ReadBytes(output), QByteArray("another program's"));
        QCOMPARE(ReadBytes(P("vol/a.bin")), input);
        QCOMPARE(ReadBytes(P("other.bin")), QByteArray("another file of the user's"));
        QCOMPARE(TemporariesIn(P("vol")), QStringList());
    }

    // A file that only a rewrite in place keeps (another name), with fewer new bytes than old, whose
    // cut to the new length, flush or close fails once its old bytes are overwritten: the failure
    // says so and where the whole new content is kept, and the next start finishes the rewrite from
    // there.
    void aRewriteInPlaceThatCannotBeCutIsSaidAndFinishedLater_data()
    {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<int>("nth");
        QTest::newRow("its cut") << QByteArray("ftruncate") << 1;
        // After the new bytes' own flush and the record's.
        QTest::newRow("its flush") << QByteArray("fdatasync") << 3;
        // After the new bytes' own close.
        QTest::newRow("its close") << QByteArray("close") << 2;
    }
    void aRewriteInPlaceThatCannotBeCutIsSaidAndFinishedLater()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows replaces every file by a rename");
#else
        QFETCH(QByteArray, call);
        QFETCH(int, nth);
        const QByteArray old = Pattern(9000, 3), joined = Pattern(4000, 4);
        WriteBytes(P("out.bin"), old);
        QVERIFY(MakeLink(P("out.bin"), P("other.bin"), false));
        WriteBytes(P("in.bin"), joined);
        RecordedJob outcome;
        {
            const LastingCallFails fails(call.constData(), EIO, nth);
            outcome = Join({"in.bin"}, QStringLiteral("out.bin"));
        }
        QCOMPARE(outcome.failure, QStringLiteral("Stream write error"));
        const QStringList kept = TemporariesIn(dir->path());
        QCOMPARE(kept.size(), 1);
        QCOMPARE(outcome.detail, QStringLiteral("«%1»: %2. Файл перезаписан не полностью; его новое содержимое целиком "
                                                "сохранено в «%3».")
                                     .arg(P("out.bin"), SystemReason(EIO), P(kept.first())));
        QVERIFY(!outcome.endShown);
        QCOMPARE(ReadBytes(P(kept.first())), joined);
        QCOMPARE(FinishLeftRewrites(), QStringList());
        QCOMPARE(ReadBytes(P("out.bin")), joined);
        QCOMPARE(ReadBytes(P("other.bin")), joined);
        QCOMPARE(TemporariesIn(dir->path()), QStringList());
#endif
    }

    // A file the user may write in a folder the user may not (cat a b > /srv/data.img works): it
    // is rewritten in place, its new bytes kept meanwhile in the user's own folder.
    void aWritableFileInAFolderTheUserMayNotWriteIsJoined()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows ignores a directory's read-only attribute");
#else
        const AsAnotherUser user;
        if (!user.Failure().isEmpty())
            QSKIP(qPrintable(user.Failure()));
        const QString folder = user.Dir() + "/srv";
        QVERIFY(QDir().mkpath(folder));
        WriteBytes(folder + "/data.img", "old image");
        WriteBytes(user.Dir() + "/a.bin", Pattern(5000, 1));
        const PermissionsKept writable(folder);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        JoinJob job;
        job.InputPaths = QStringList{user.Dir() + "/a.bin"};
        job.OutputPath = folder + "/data.img";
        const RecordedJob outcome = RunRecorded<TThreadKlei>(job);
        QCOMPARE(outcome.failure, QString());
        QVERIFY(outcome.endShown);
        QCOMPARE(ReadBytes(folder + "/data.img"), Pattern(5000, 1));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"data.img"});
#endif
    }

    // A user may name a file anything, ".tarmina-keep.tmp" included: given to a join as an input or
    // as the output, it is that file, never a temporary to sweep.
    void aUsersFileNamedLikeATemporaryIsThatFile_data()
    {
        QTest::addColumn<bool>("asInput");
        QTest::newRow("an input") << true;
        QTest::newRow("the output") << false;
    }
    void aUsersFileNamedLikeATemporaryIsThatFile()
    {
        QFETCH(bool, asInput);
        const QString named = ".tarmina-keep.tmp";
        WriteBytes(P(named), "the user's own");
        WriteBytes(P("a.bin"), Pattern(3000, 1));
        const RecordedJob outcome = asInput ? Join({"a.bin", named}, QStringLiteral("all.bin")) : Join({"a.bin"}, named);
        QCOMPARE(outcome.failure, QString());
        if (asInput) {
            QCOMPARE(ReadBytes(P("all.bin")), Pattern(3000, 1) + "the user's own");
            QCOMPARE(ReadBytes(P(named)), QByteArray("the user's own"));
        } else {
            QCOMPARE(ReadBytes(P(named)), Pattern(3000, 1));
        }
    }

    // On a volume that tells case apart, a name that differs from an input's in case alone is a
    // file of its own: it is joined into, and the input stays as it was.
    void anotherCaseOnAVolumeThatTellsCaseApart()
    {
        WriteBytes(P("case"), "x");
        if (QFileInfo::exists(P("CASE")))
            QSKIP("this volume ignores case");
        const QByteArray b = Pattern(3000, 1), data = Pattern(7000, 2);
        WriteBytes(P("b.bin"), b);
        WriteBytes(P("Data.bin"), data);
        WriteBytes(P("DATA.BIN"), "an older file of that name");
        const RecordedJob outcome = Join({"b.bin", "Data.bin"}, "DATA.BIN");
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(ReadBytes(P("DATA.BIN")), b + data);
        QCOMPARE(ReadBytes(P("Data.bin")), data);
    }

    // An input that is not a regular file is refused by name before the output is made; so is a
    // FIFO at the output's name, with nothing waiting on it.
    void whatIsNoFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("asOutput");
        QTest::newRow("an input that is a FIFO, no writer") << "fifo" << false;
        QTest::newRow("an input that is a FIFO, a writer there") << "fifo with a peer" << false;
        QTest::newRow("an input that is a device") << "/dev/zero" << false;
        QTest::newRow("an input of /proc") << "/proc/self/status" << false;
        QTest::newRow("an output that is a FIFO, no reader") << "fifo" << true;
        QTest::newRow("an output that is a FIFO, a reader there") << "fifo with a peer" << true;
    }
    void whatIsNoFileIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(bool, asOutput);
        WriteBytes(P("a.bin"), "abc");
        const NotAFile thing(kind, P(asOutput ? "all.bin" : "b.bin"));
        if (!thing.Failure().isEmpty())
            QSKIP(qPrintable(thing.Failure()));
        JoinJob job;
        job.InputPaths << P("a.bin") << (asOutput ? P("a.bin") : thing.Path());
        job.OutputPath = asOutput ? thing.Path() : P("all.bin");
#ifdef Q_OS_LINUX
        // An output that is no file is not even opened: its reader is never woken.
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(opens >= 0);
        const auto closeOpens = qScopeGuard([opens] { ::close(opens); });
        if (asOutput)
            QVERIFY(::inotify_add_watch(opens, QFile::encodeName(thing.Path()).constData(), IN_OPEN) >= 0);
#endif
        const RecordedJob outcome = RunRecorded<TThreadKlei>(job);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failure, NotARegularFile(thing.Path()));
#ifdef Q_OS_LINUX
        char event[sizeof(struct inotify_event) + 256];
        QCOMPARE(::read(opens, event, sizeof event), ssize_t(-1));
#endif
        QVERIFY(!outcome.endShown);
        if (!asOutput)
            QVERIFY(!QFileInfo::exists(P("all.bin")));
        QCOMPARE(TemporariesIn(dir->path()), QStringList());
        QVERIFY(thing.KeptItsBytes());
    }

    // The end box names the joined file by its clean path, as the user reads paths.
    void theEndNamesTheOutputByItsCleanPath()
    {
        WriteBytes(P("a.bin"), "abc");
        QDir().mkpath(P("sub"));
        const RecordedJob outcome = Join({"a.bin"}, QStringLiteral("sub/../sub//all.bin"));
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(outcome.endMessage, QStringLiteral("Новый файл создан!\r") + NativePath(P("sub/all.bin")));
    }

    // The output is no more open to others than the most private of its inputs, less the umask,
    // at a new name and over a file: the parts of a program join into a program.
    void theOutputTakesThePermissionsAllInputsShare_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("joined");
        QTest::newRow("a private input") << 0600 << 0644 << 0600;
        QTest::newRow("executable inputs") << 0755 << 0755 << 0755;
        QTest::newRow("one input not executable") << 0755 << 0644 << 0644;
        QTest::newRow("the umask takes the rest") << 0666 << 0666 << 0644;
    }
    void theOutputTakesThePermissionsAllInputsShare()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows files take their folder's permissions");
#endif
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, joined);
        WriteBytes(P("a.bin"), "abc");
        WriteBytes(P("b.bin"), "def");
        QVERIFY(QFile::setPermissions(P("a.bin"), QFileDevice::Permissions(OwnerAndUser(first))));
        QVERIFY(QFile::setPermissions(P("b.bin"), QFileDevice::Permissions(OwnerAndUser(second))));
        const UmaskFor umask(022);
        for (const bool existing : {false, true}) {
            if (existing)
                QVERIFY(QFile::setPermissions(P("all.bin"), QFileDevice::Permissions(OwnerAndUser(0777))));
            const RecordedJob outcome = Join({"a.bin", "b.bin"}, QStringLiteral("all.bin"));
            QCOMPARE(outcome.failure, QString());
            QCOMPARE(PermissionBits(P("all.bin")), joined);
        }
    }
};

QTEST_GUILESS_MAIN(TestJoinWorker)
#include "tst_joinworker.moc"
