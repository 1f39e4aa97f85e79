#include "split/parts.h"
#include "split/threadrezak.h"
#include "support/fixture.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// QFETCH and addColumn carry values in a QVariant, which needs the enum known as a metatype;
// without it the columns of type TSizeUnit do not compile.
Q_DECLARE_METATYPE(TSizeUnit)

namespace {

SplitJob Job(const QString& source, const QString& target, const QString& partSize, TSizeUnit unit = TSizeUnit::Bytes)
{
    SplitJob job;
    job.Unit = unit;
    job.PartSizeText = partSize;
    job.SourcePath = source;
    job.BareName = BareName(source);
    job.TargetDir = target.endsWith('/') ? target : target + '/';
    // As the user who was asked and said Да.
    job.ReplaceParts = true;
    return job;
}

// The parts in the target, by number, as their sizes.
QList<qint64> PartSizes(const QString& dir, const QString& bare)
{
    QList<qint64> sizes;
    // Counts up from 0 and stops at the first number that is missing, so parts beyond a gap do not
    // show in the list. An empty list therefore says only that part 0 is absent; tests that must
    // rule out other files list the directory as well. A link at the next number is counted with
    // the size of the file it leads to.
    for (int n = 0; QFileInfo::exists(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare)); ++n)
        sizes << QFileInfo(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare)).size();
    return sizes;
}

// Puts the parts together by number. A directory listing sorted by name would put 10_ before 2_
// and give the bytes in the wrong order.
QByteArray Joined(const QString& dir, const QString& bare)
{
    QByteArray all;
    for (int n = 0; QFileInfo::exists(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare)); ++n)
        all += ReadBytes(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare));
    return all;
}

// Tells whether the worker let go of a file: opening fails while something still holds it, and any
// exception counts as no. The stream closes on return, so the check itself keeps nothing open.
// Locks that a test holds must be released before the call, or it would report the test's own
// lock.
bool OpensAgain(const QString& path)
{
    try {
        TFileStream again(path, TOpenMode::fmOpenRead);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

class TestSplitWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Set anew by init() for each test row: the path of the file to split, which init() does not
    // create, and the directory for the parts, which it does.
    QString source, out;

    // Runs one job to its end and returns what was recorded. The callback gets the percents while
    // the job is under way, which lets a test change files at that moment. A QVERIFY inside such a
    // callback returns from the callback alone, not from the test.
    RecordedJob Split(const SplitJob& job, std::function<void(int)> onPercent = {})
    {
        return RunRecorded<TThreadRezak>(job, std::move(onPercent));
    }

private slots:
    // Qt Test calls init() before every data row. Assigning a new QTemporaryDir destroys the
    // former one and removes its files, so no row sees the parts of another.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        source = dir->filePath("film.avi");
        out = dir->filePath("out");
        QDir().mkpath(out);
    }

    void splits_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("partSize");
        QTest::addColumn<TSizeUnit>("unit");
        QTest::addColumn<QList<qint64>>("parts");
        QTest::addColumn<QList<int>>("bar");
        QTest::newRow("empty source") << qint64(0) << "1" << TSizeUnit::Bytes << QList<qint64>{} << QList<int>{0, 100};
        QTest::newRow("smaller than a part") << qint64(300) << "4000" << TSizeUnit::Bytes << QList<qint64>{300}
                                             << QList<int>{};
        QTest::newRow("exact multiple") << qint64(8000) << "4000" << TSizeUnit::Bytes << QList<qint64>{4000, 4000}
                                        << QList<int>{};
        QTest::newRow("10000 by 4000") << qint64(10000) << "4000" << TSizeUnit::Bytes << QList<qint64>{4000, 4000, 2000}
                                       << QList<int>{};
        QTest::newRow("1 Кбайт") << qint64(3000) << "1" << TSizeUnit::KBytes << QList<qint64>{1024, 1024, 952}
                                  << QList<int>{};
        QTest::newRow("1 Мбайт") << qint64(2621440) << "1" << TSizeUnit::MBytes
                                 << QList<qint64>{1048576, 1048576, 524288} << QList<int>{};
        QTest::newRow("16384 in one whole part") << qint64(16384) << "16384" << TSizeUnit::Bytes << QList<qint64>{16384}
                                                 << QList<int>{0, 50, 100};
        QTest::newRow("16384 in the last part") << qint64(16384) << "16385" << TSizeUnit::Bytes << QList<qint64>{16384}
                                                << QList<int>{0, 25, 50, 75, 100};
        QTest::newRow("8 by 8") << qint64(8) << "8" << TSizeUnit::Bytes << QList<qint64>{8}
                                << QList<int>{0, 12, 25, 38, 50, 62, 75, 88, 100};
        QTest::newRow("twelve parts") << qint64(1200) << "100" << TSizeUnit::Bytes << QList<qint64>(12, 100)
                                      << QList<int>{};
#ifndef Q_OS_WIN
        QTest::newRow("four thousand parts") << qint64(16000) << "4" << TSizeUnit::Bytes << QList<qint64>(4000, 4)
                                             << QList<int>{};
#else // wine looks through the whole folder for each new name: a thousand and more parts, four digits
        QTest::newRow("eleven hundred parts") << qint64(4400) << "4" << TSizeUnit::Bytes << QList<qint64>(1100, 4)
                                              << QList<int>{};
#endif
    }
    void splits()
    {
        QFETCH(qint64, size);
        QFETCH(QString, partSize);
        QFETCH(TSizeUnit, unit);
        QFETCH(QList<qint64>, parts);
        QFETCH(QList<int>, bar);
        const QByteArray bytes = Pattern(size);
        WriteBytes(source, bytes);
        const RecordedJob outcome = Split(Job(source, out, partSize, unit));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(PartSizes(out, "film.avi"), parts);
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), parts.size());
        QCOMPARE(Joined(out, "film.avi"), bytes);
        if (!bar.isEmpty())
            QCOMPARE(outcome.bar, bar);
        QCOMPARE(outcome.bar.back(), 100);
        // The worker never waits for the UI thread.
        QCOMPARE(outcome.waited, 0);
        QVERIFY(outcome.endShown);
        QCOMPARE(outcome.endMessage, QStringLiteral("Файл разрезан!\r\nЧасти файла в каталоге: %1/").arg(out));
    }

    // The join's proposal for its new file: the name whose parts the inputs are, as a split names them.
    void sourceNameOfParts_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("name");
        QTest::newRow("parts of one file") << QStringList{"/d/0_Отпуск 2024.mkv", "/d/1_Отпуск 2024.mkv", "/d/10_Отпуск 2024.mkv"}
                                           << "Отпуск 2024.mkv";
        QTest::newRow("an underscore in the name") << QStringList{"/d/0_a_b.bin", "/d/1_a_b.bin"} << "a_b.bin";
        // The parts need not start at 0 or follow one another; a common name after the number is
        // enough.
        QTest::newRow("some of the parts") << QStringList{"/d/3_x.bin", "/d/7_x.bin"} << "x.bin";
        QTest::newRow("parts of two files") << QStringList{"/d/0_x.bin", "/d/1_y.bin"} << "";
        QTest::newRow("another case") << QStringList{"/d/0_x.bin", "/d/1_X.bin"} << "";
        // A split writes 0_ and 1_, without padding, so 00_ and 01_ are not taken for parts.
        QTest::newRow("a number no split writes") << QStringList{"/d/00_x.bin", "/d/01_x.bin"} << "";
        QTest::newRow("a sign") << QStringList{"/d/+1_x.bin"} << "";
        QTest::newRow("no number") << QStringList{"/d/film.avi", "/d/a_film.avi"} << "";
        QTest::newRow("nothing after the number") << QStringList{"/d/0_", "/d/1_"} << "";
        // The number must stand in the file's own name. The 0_ here belongs to the folder, and
        // film.avi has none.
        QTest::newRow("a folder's name is not the file's") << QStringList{"/0_d/film.avi"} << "";
    }
    void sourceNameOfParts()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, name);
        QCOMPARE(SourceNameOfParts(paths), name);
    }

    // A stick that takes no such name (a FAT one and ':') is said before the first part, naming
    // the character; nothing is written there.
    void aNameTheVolumeRefusesIsSaidFirst()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows takes no such name from the start");
#endif
        const QString odd = dir->filePath("a:b.avi"), stick = dir->filePath("stick");
        WriteBytes(odd, Pattern(1000));
        QDir().mkpath(stick);
        const TestVolume volume(stick, FoldsCase);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        const RecordedJob outcome = Split(Job(odd, stick, "100"));
        QCOMPARE(outcome.failure, QStringLiteral("Том каталога «%1/» не принимает в именах файлов символ «:», а он есть в "
                                                 "имени части «0_a:b.avi». Разрезание не начато, файлы не изменены; "
                                                 "переименуйте файл или выберите другой каталог.")
                                      .arg(stick));
        QVERIFY(!outcome.endShown);
        QCOMPARE(QDir(stick).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void partNamesAreNotPadded()
    {
        WriteBytes(source, Pattern(1200));
        QVERIFY(Split(Job(source, out, "100")).ended);
        QStringList names = QDir(out).entryList(QDir::Files);
        // 1200 bytes by 100 give parts 0 to 11, so the numbers pass from one digit to two, where
        // padding would show.
        QVERIFY(names.contains("9_film.avi") && names.contains("10_film.avi") && names.contains("11_film.avi"));
        QVERIFY(!names.contains("00_film.avi") && !names.contains("12_film.avi"));
    }

    void existingPartsAreReplacedAndHigherOnesStay()
    {
        // Longer than the new part of 100 bytes, so a part written over the old one without
        // cutting it would leave a tail behind.
        WriteBytes(out + "/0_film.avi", Pattern(9000, 7));
        WriteBytes(out + "/5_film.avi", "old five");
        WriteBytes(source, Pattern(300));
        QVERIFY(Split(Job(source, out, "100")).failure.isEmpty());
        QCOMPARE(ReadBytes(out + "/0_film.avi"), Pattern(300).left(100));
        QCOMPARE(ReadBytes(out + "/5_film.avi"), QByteArray("old five"));
        // Three new parts, 0 to 2, and the old part 5. Hidden files are listed too, so a forgotten
        // temporary would make it five.
        QCOMPARE(QDir(out).entryList(QDir::Hidden | QDir::Files).size(), 4);
    }

    // On a volume that shows one file under another inode number for each name (exfat-fuse,
    // sshfs), a part name that is a second name of the source passes the guard by identity: a part
    // is never written in place, only put at the name, so the source stays as it was.
    void aSecondNameOfTheSourceThatTheGuardCannotSeeKeepsTheSource_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("a hard link") << "1_film.avi";
        QTest::newRow("a hard link in another case") << "1_FILM.AVI";
    }
    void aSecondNameOfTheSourceThatTheGuardCannotSeeKeepsTheSource()
    {
        QFETCH(QString, link);
        const QString vol = dir->filePath("vol");
        QDir().mkpath(vol);
        const TestVolume volume(vol, FoldsCase);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        const QByteArray bytes = Pattern(350000);
        WriteBytes(vol + "/film.avi", bytes);
        QVERIFY(MakeLink(vol + "/film.avi", vol + '/' + link, false));
        QVERIFY(IdentityOf(vol + "/1_film.avi") != IdentityOf(vol + "/film.avi"));
        const RecordedJob outcome = Split(Job(vol + "/film.avi", vol, "100000"));
        // The part takes the name's place by a rename, and the link's other name keeps the source.
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(Joined(vol, "film.avi"), bytes);
        QCOMPARE(ReadBytes(vol + "/film.avi"), bytes);
        QCOMPARE(TemporariesIn(vol), QStringList());
    }

    void partSizeTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TSizeUnit>("unit");
        QTest::addColumn<qint64>("firstPart");
        QTest::addColumn<QString>("error");
        // The limits in the larger units follow from 2^31-1 bytes: 2097151 Kbytes are 2147482624
        // bytes and 2047 Mbytes are 2146435072, while one more of either makes 2147483648.
        const QString range = "Недопустимый размер частей: %1. Размер частей должен быть от 1 до 2147483647 байт "
                              "(не более 2097151 Кбайт или 2047 Мбайт).";
        QTest::newRow("blank before") << " 12" << TSizeUnit::Bytes << qint64(12) << "";
        QTest::newRow("plus") << "+5" << TSizeUnit::Bytes << qint64(5) << "";
        // The dollar sign, 0x and X mark hexadecimal: $10 and X10 are 16, 0x1F is 31.
        QTest::newRow("dollar") << "$10" << TSizeUnit::Bytes << qint64(16) << "";
        QTest::newRow("0x") << "0x1F" << TSizeUnit::Bytes << qint64(31) << "";
        QTest::newRow("X") << "X10" << TSizeUnit::Bytes << qint64(16) << "";
        // The largest size allowed in this unit. The source has only 40 bytes, so the first part
        // holds all of them.
        QTest::newRow("2047 Мбайт") << "2047" << TSizeUnit::MBytes << qint64(40) << "";
        QTest::newRow("letter after") << "12a" << TSizeUnit::Bytes << qint64(0) << "'12a' is not a valid integer value";
        QTest::newRow("empty") << "" << TSizeUnit::Bytes << qint64(0) << "'' is not a valid integer value";
        // Does not fit a 31-bit number and fails as text, with the parser's message. The 2048
        // Mbytes below come to the same count of bytes but parse well, and are refused by the
        // range check with its own message.
        QTest::newRow("beyond 31 bits") << "2147483648" << TSizeUnit::Bytes << qint64(0)
                                        << "'2147483648' is not a valid integer value";
        QTest::newRow("zero") << "0" << TSizeUnit::Bytes << qint64(0) << range.arg("0");
        QTest::newRow("negative") << "-3" << TSizeUnit::Bytes << qint64(0) << range.arg("-3");
        QTest::newRow("2048 Мбайт") << "2048" << TSizeUnit::MBytes << qint64(0) << range.arg("2048");
        QTest::newRow("2097152 Кбайт") << "2097152" << TSizeUnit::KBytes << qint64(0) << range.arg("2097152");
    }
    void partSizeTexts()
    {
        QFETCH(QString, text);
        QFETCH(TSizeUnit, unit);
        QFETCH(qint64, firstPart);
        QFETCH(QString, error);
        WriteBytes(source, Pattern(40));
        const RecordedJob outcome = Split(Job(source, out, text, unit));
        QCOMPARE(outcome.failure, error);
        if (error.isEmpty()) {
            // value(0) gives 0 when there are no parts, so a missing first part fails the
            // comparison instead of reading past the end of the list.
            QCOMPARE(PartSizes(out, "film.avi").value(0), firstPart);
        } else {
            QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
            QVERIFY(!outcome.endShown);
            QCOMPARE(outcome.bar, QList<int>{0}); // stays at the last percent shown
        }
    }

    // A failure before the first byte: no part is made, nothing says "done", and the source is
    // let go (it opens again). %1 in the texts is the source, %2 the target directory.
    void failuresStopAtOnceAndCloseEverything_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("detail");
        QTest::newRow("a source another program holds")
            << true << "film.avi" << "out" << "Cannot open file \"%1\". " + ReasonFor(Fault::InUse) << HeldFileAdvice();
        QTest::newRow("a target directory that is gone") << false << "film.avi" << "gone"
                                                         << ReasonFor(Fault::NoSuchDirectory)
                                                         << "«%2»";
        QTest::newRow("a source that is gone")
            << false << "none.avi" << "out" << "Cannot open file \"%1\". " + ReasonFor(Fault::NoSuchFile) << "";
    }
    void failuresStopAtOnceAndCloseEverything()
    {
        QFETCH(bool, locked);
        QFETCH(QString, sourceName);
        QFETCH(QString, targetName);
        QFETCH(QString, failure);
        QFETCH(QString, detail);
        WriteBytes(source, Pattern(1000));
        const QString from = dir->filePath(sourceName), to = dir->filePath(targetName);
        RecordedJob outcome;
        {
            std::optional<LockHolder> other;
            if (locked)
                other.emplace(source);
            outcome = Split(Job(from, to, "100"));
        }
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failure, QString(failure).replace("%1", from));
        QCOMPARE(outcome.detail, QString(detail).replace("%2", to));
        QVERIFY(!outcome.endShown);
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
        QVERIFY(OpensAgain(source));
    }

    // Faults as a user meets them: a stick with no room left, a locked one, a folder that may not
    // be written, a file-size limit, a source that another program cuts short while it is split.
    // The message names the file (the folder where it is the folder that refuses, before the first
    // byte) and the system's reason; the job stops at once, no piece of the part bears its name,
    // and parts of an earlier split that it would have replaced keep their bytes.
    void faultsNameTheFileAndTheReason_data()
    {
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<qint64>("sizeLimit");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a full volume") << "size=64k" << false << qint64(0) << false
                                       << "Для частей нужно 200000 байт, а на томе каталога «%1/out/» свободно только "
                                          "65536 байт. Разрезание не начато, файлы не изменены; освободите место или "
                                          "выберите другой каталог."
                                       << "" << "";
        QTest::newRow("a read-only volume") << "ro" << false << qint64(0) << false
                                            << CreateFailureFor(Fault::ReadOnlyVolume) << "out"
                                            << ReasonFor(Fault::ReadOnlyVolume);
        QTest::newRow("a volume that fails the close") << CloseFails << false << qint64(0) << false
                                                       << "Stream write error" << "out/0_film.avi"
                                                       << ReasonFor(Fault::OverQuota);
        for (bool earlier : {false, true}) {
            const char* const over = earlier ? ", over earlier parts" : "";
            QTest::addRow("a volume whose flush fails%s", over)
                << FsyncFails << false << qint64(0) << earlier << "Stream write error" << "out/0_film.avi"
                << ReasonFor(Fault::DeviceError);
            // A write fails there as on a full disk.
            QTest::addRow("a file-size limit%s", over) << "" << false << qint64(30000) << earlier << "Stream write error"
                                                      << "out/0_film.avi" << ReasonFor(Fault::TooLarge);
#ifndef Q_OS_WIN // Windows ignores a directory's read-only attribute
            QTest::addRow("a read-only folder%s", over) << "" << true << qint64(0) << earlier
                                                       << CreateFailureFor(Fault::AccessDenied) << "out"
                                                       << ReasonFor(Fault::AccessDenied);
#endif
        }
#ifndef Q_OS_WIN // where a file held without sharing cannot be cut by anyone
        QTest::newRow("a source that shrinks") << "" << false << qint64(0) << false << "Stream read error" << "film.avi"
                                               << "файл закончился раньше, чем ожидалось";
#endif
    }
    void faultsNameTheFileAndTheReason()
    {
        QFETCH(QString, mountOptions);
        QFETCH(bool, readOnlyFolder);
        QFETCH(qint64, sizeLimit);
        QFETCH(bool, earlier);
        QFETCH(QString, failure);
        QFETCH(QString, file);
        QFETCH(QString, reason);
        if (sizeLimit && !FileSizeLimit::Supported())
            QSKIP("no file-size limit on this system");
        // Root writes into read-only folders: a user who is not.
        std::optional<AsAnotherUser> user;
        if (readOnlyFolder) {
            user.emplace();
            if (!user->Failure().isEmpty())
                QSKIP(qPrintable(user->Failure()));
        }
        const QString base = user ? user->Dir() : dir->path(), from = base + "/film.avi", to = base + "/out";
        QVERIFY(QDir().mkpath(to));
        WriteBytes(from, Pattern(200000));
        const TestVolume volume(to, mountOptions);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        const QMap<QString, QByteArray> kept = earlier ? QMap<QString, QByteArray>{{"0_film.avi", "old zero"}, {"1_film.avi", "old one"}}
                                                       : QMap<QString, QByteArray>{};
        for (auto part = kept.begin(); part != kept.end(); ++part)
            WriteBytes(to + '/' + part.key(), part.value());
        std::optional<PermissionsKept> writable;
        if (readOnlyFolder) {
            writable.emplace(to);
            QFile::setPermissions(to, QFile::ReadOwner | QFile::ExeOwner);
        }
        const bool shrinks = mountOptions.isEmpty() && !sizeLimit && !readOnlyFolder;
        bool cut = false;
        RecordedJob outcome;
        {
            std::optional<FileSizeLimit> limit;
            if (sizeLimit)
                limit.emplace(sizeLimit);
            outcome = Split(Job(from, to, "100000"), [&](int) {
                if (shrinks && !std::exchange(cut, true))
                    QVERIFY(QFile::resize(from, 1000));
            });
        }
        QCOMPARE(outcome.failure, QString(failure).replace("%1", base));
        QCOMPARE(outcome.detail, file.isEmpty() ? QString() : DetailBelow(failure, base + '/' + file, reason));
        QVERIFY(!outcome.endShown);
        if (file == "out" || file.isEmpty())
            QCOMPARE(outcome.bar, QList<int>{0});
        // No name bears a piece of a part, nor a part of the new set: the folder is as it was.
        QCOMPARE(QDir(to).entryList(QDir::Files | QDir::Hidden), kept.keys());
        for (auto part = kept.begin(); part != kept.end(); ++part)
            QCOMPARE(ReadBytes(to + '/' + part.key()), part.value());
        QVERIFY(OpensAgain(from));
    }

    // A disk that takes the data and fails to write it back later: the split fails with the
    // write error naming a part, or the folder where the failure shows only in the volume's flush
    // (small parts: no part waits for its own), no end is shown, no new part bears a name, and the
    // old parts it would have replaced keep their bytes.
    void aWriteBackThatFailsLaterFailsTheSplit_data()
    {
        QTest::addColumn<int>("partSize");
        QTest::addColumn<bool>("existing");
        QTest::newRow("new parts") << (16 << 20) << false;
        QTest::newRow("small new parts") << (64 << 10) << false;
        QTest::newRow("over existing parts") << (16 << 20) << true;
    }
    void aWriteBackThatFailsLaterFailsTheSplit()
    {
        QFETCH(int, partSize);
        QFETCH(bool, existing);
        const TestVolume volume(out, WriteBackFails);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        WritePattern(source, 48 << 20);
        QList<QByteArray> old;
        if (existing) {
            for (int n = 0; n < 3; ++n) {
                old << Pattern(1000, 10 + n);
                WriteBytes(QStringLiteral("%1/%2_film.avi").arg(out).arg(n), old.last());
            }
            QCOMPARE(RunCommand({"sync", "-f", out}), QString());
        }
        // As on a slow disk, what is written goes back to the device, and fails, while the job
        // still runs, not only when it waits at its end: the volume alone is flushed, not the machine.
        const RecordedJob outcome =
            Split(Job(source, out, QString::number(partSize)), [this](int) { RunCommand({"sync", "-f", out}); });
        // Whatever the device says of it (its store's full disk, an I/O error, ext4's word under
        // load for the metadata it could not write back): a part's name or the folder's, and a reason.
        // Where the lost metadata shows first as the next part is made (many small parts), the job
        // fails there with the system's reason alone, naming the folder.
        if (outcome.failure == QStringLiteral("Stream write error")) {
            const QRegularExpression named(QStringLiteral("^«%1/(\\d+_film\\.avi)?»: \\S.*$").arg(QRegularExpression::escape(out)));
            QVERIFY2(named.match(outcome.detail).hasMatch(), qPrintable(outcome.detail));
        } else {
            QVERIFY2(partSize < (1 << 20) && !outcome.failure.isEmpty(), qPrintable(outcome.failure));
            QVERIFY2(outcome.detail.startsWith(QStringLiteral("«%1").arg(out)), qPrintable(outcome.detail));
        }
        QVERIFY(!outcome.endShown);
        // No part of the new set bears a name: the folder holds what it held.
        QCOMPARE(PartSizes(out, "film.avi").size(), old.size());
        for (int n = 0; n < old.size(); ++n)
            QCOMPARE(ReadBytes(QStringLiteral("%1/%2_film.avi").arg(out).arg(n)), old[n]);
        QCOMPARE(TemporariesIn(out), QStringList());
    }

    // A folder at a part's name: nothing is written, not even the parts before it.
    void aPartThatCannotTakeItsNameStopsTheSplitBeforeAnyPart()
    {
        WriteBytes(source, Pattern(1000));
        QDir().mkpath(out + "/1_film.avi");
        const RecordedJob outcome = Split(Job(source, out, "300"));
        QCOMPARE(outcome.failure, QStringLiteral("На месте части «%1/1_film.avi» — каталог. Разрезание не начато, "
                                                 "файлы не изменены; выберите другой каталог.")
                                      .arg(out));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(OpensAgain(source));
    }

    // A film whose name has capitals split again into the folder of its earlier parts: the parts
    // it replaces are found by their own names, on a volume that tells case apart as on one that
    // does not.
    void aSplitAgainReplacesItsOwnParts_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::newRow("the local disk") << QString();
        QTest::newRow("a volume that folds case") << FoldsCase;
    }
    void aSplitAgainReplacesItsOwnParts()
    {
        QFETCH(QString, volume);
        std::optional<TestVolume> mounted;
        if (!volume.isEmpty()) {
            mounted.emplace(out, volume);
            if (!mounted->Failure().isEmpty())
                QSKIP(qPrintable(mounted->Failure()));
        }
        const QString film = dir->filePath("Film.AVI");
        WriteBytes(film, Pattern(300, 1));
        QCOMPARE(Split(Job(film, out, "100")).failure, QString());
        WriteBytes(film, Pattern(250, 2));
        const RecordedJob again = Split(Job(film, out, "100"));
        QCOMPARE(again.failure, QString());
        QVERIFY(again.endShown);
        QCOMPARE(PartSizes(out, "Film.AVI"), (QList<qint64>{100, 100, 50}));
        for (int n = 0; n < 3; ++n)
            QCOMPARE(ReadBytes(QStringLiteral("%1/%2_Film.AVI").arg(out).arg(n)), Pattern(250, 2).mid(n * 100, 100));
        QCOMPARE(TemporariesIn(out), QStringList());
    }

    // A folder that holds a part's name in another case (1_FILM.AVI, as a stick's tools write it):
    // the look before the first part finds it on a volume that folds case as on one that does
    // not, so a split not agreed to replace it is refused before anything is written, and one
    // agreed to leaves the whole new set: where case folds, in the old part's place; where it does
    // not, beside it, another file there that nothing wrote over.
    void partNamesInAnotherCase_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<bool>("replace");
        for (const bool replace : {false, true}) {
            const char* agreed = replace ? ", agreed to replace" : ", not agreed to";
            QTest::addRow("the local disk%s", agreed) << QString() << replace;
            QTest::addRow("a volume that folds case%s", agreed) << FoldsCase << replace;
        }
    }
    void partNamesInAnotherCase()
    {
        QFETCH(QString, volume);
        QFETCH(bool, replace);
        std::optional<TestVolume> mounted;
        if (!volume.isEmpty()) {
            mounted.emplace(out, volume);
            if (!mounted->Failure().isEmpty())
                QSKIP(qPrintable(mounted->Failure()));
        }
        WriteBytes(out + "/1_FILM.AVI", "an old part");
        WriteBytes(source, Pattern(300, 3));
        SplitJob job = Job(source, out, "100");
        job.ReplaceParts = replace;
        const RecordedJob outcome = Split(job);
        if (!replace) {
            QCOMPARE(outcome.failure, QStringLiteral("В каталоге «%1/» уже есть файлы с именами частей (1_FILM.AVI). "
                                                     "Разрезание не начато, файлы не изменены.")
                                          .arg(out));
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"1_FILM.AVI"});
            QCOMPARE(ReadBytes(out + "/1_FILM.AVI"), QByteArray("an old part"));
            return;
        }
        QCOMPARE(outcome.failure, QString());
        QVERIFY(outcome.endShown);
        for (int n = 0; n < 3; ++n)
            QCOMPARE(ReadBytes(QStringLiteral("%1/%2_film.avi").arg(out).arg(n)), Pattern(300, 3).mid(n * 100, 100));
        if (volume.isEmpty() && QFileInfo(out + "/1_FILM.AVI") != QFileInfo(out + "/1_film.avi")) {
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 4);
            QCOMPARE(ReadBytes(out + "/1_FILM.AVI"), QByteArray("an old part"));
        } else {
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 3);
        }
        QCOMPARE(TemporariesIn(out), QStringList());
    }

    void refusedBeforeAnyPart_data()
    {
        QTest::addColumn<QString>("bare");
        QTest::addColumn<QString>("partSize");
        QTest::addColumn<qint64>("sparseSize");
        QTest::addColumn<QString>("start");
        // "0_" + 253 characters fits in 255 bytes, "10_" + 253 does not: even part 0 is not made.
        QTest::newRow("a part name too long") << QString(253, 'n') << "1" << qint64(11) << "Имя части «";
        QTest::newRow("more than 2^31-1 parts") << "big.bin" << "1" << (qint64(3) << 30) << "Слишком много частей: 3221225472.";
        QTest::newRow("exactly 2^31 parts") << "big.bin" << "1" << (qint64(1) << 31) << "Слишком много частей: 2147483648.";
    }
    void refusedBeforeAnyPart()
    {
        QFETCH(QString, bare);
        QFETCH(QString, partSize);
        QFETCH(qint64, sparseSize);
        QFETCH(QString, start);
        const QString path = dir->filePath(bare);
        WriteBytes(path, "");
        QVERIFY(QFile::resize(path, sparseSize));
        const RecordedJob outcome = Split(Job(path, out, partSize));
        QVERIFY2(outcome.failure.startsWith(start), qPrintable(outcome.failure));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
    }

    // What stands at a part's name that no part may replace is refused before the first part, in
    // words for it, and stays as it was, with what it leads to: a symbolic link wherever it leads
    // (a part is never written through one), the source itself under a second name, a FIFO (with
    // or without a reader: nothing waits on it). 500 bytes in parts of 100 are parts 0 to 4: a
    // second name of the source that no part takes is no part's business.
    void whatStandsAtAPartsName_data()
    {
        QTest::addColumn<QString>("thing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        const QString link = "Часть «%1» — символическая ссылка, а части по ссылкам не записываются. Разрезание "
                             "остановлено, файлы не изменены; удалите ссылку или выберите другой каталог.";
        const QString theSource = "Часть «%1» — это сам исходный файл. Разрезание остановлено, исходный файл не изменён.";
        const QString notAFile = NotARegularFile("%1") + " Разрезание остановлено, файлы не изменены; выберите другой каталог.";
        QTest::newRow("the user's own link") << "link" << "1_film.avi" << link;
        QTest::newRow("another user's link in a shared directory") << "foreign link" << "1_film.avi" << link;
        QTest::newRow("the source's symbolic link as part 3") << "source link" << "3_film.avi" << theSource;
        QTest::newRow("the source's hard link as part 3") << "source hard link" << "3_film.avi" << theSource;
        QTest::newRow("the source's link as the last part") << "source link" << "4_film.avi" << theSource;
        QTest::newRow("the source's link past the last part") << "source link" << "5_film.avi" << QString();
        QTest::newRow("the source's link with a padded number") << "source hard link" << "03_film.avi" << QString();
        QTest::newRow("a FIFO, no reader") << "fifo" << "1_film.avi" << notAFile;
        QTest::newRow("a FIFO, a reader there") << "fifo with a peer" << "1_film.avi" << notAFile;
    }
    void whatStandsAtAPartsName()
    {
        QFETCH(QString, thing);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        const QByteArray bytes = Pattern(500);
        WriteBytes(source, bytes);
        WriteBytes(dir->filePath("mine.bin"), "the user's own file");
        WriteBytes(out + "/notes.txt", "kept");
        const QString at = out + '/' + name;
        std::optional<NotAFile> fifo;
        if (thing.startsWith("fifo")) {
            fifo.emplace(thing, at);
            if (!fifo->Failure().isEmpty())
                QSKIP(qPrintable(fifo->Failure()));
        } else if (thing != "source hard link" && !SymbolicLinksWork()) {
            QSKIP("this system makes no symbolic links");
        } else if (thing == "foreign link") {
            const QString refused = PlantForeignLink(dir->filePath("mine.bin"), at);
            if (!refused.isEmpty())
                QSKIP(qPrintable(refused));
        } else {
            QVERIFY(MakeLink(thing == "link" ? dir->filePath("mine.bin") : source, at, thing != "source hard link"));
        }
        const QDateTime modified = QFileInfo(source).lastModified();
        const RecordedJob outcome = Split(Job(source, out, "100"));
        if (!refusal.isEmpty()) {
            QCOMPARE(outcome.failure, refusal.arg(at));
            QVERIFY(!outcome.endShown);
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name),
                     (QStringList{name, "notes.txt"}));
        } else {
            QCOMPARE(outcome.failure, QString());
            QCOMPARE(PartSizes(out, "film.avi").mid(0, 5), QList<qint64>(5, 100));
        }
        QCOMPARE(ReadBytes(out + "/notes.txt"), QByteArray("kept"));
        QCOMPARE(ReadBytes(dir->filePath("mine.bin")), QByteArray("the user's own file"));
        QCOMPARE(ReadBytes(source), bytes);
        QCOMPARE(QFileInfo(source).lastModified(), modified);
        if (fifo)
            QVERIFY(fifo->KeptItsBytes());
    }

    // A source whose name Windows' programs cannot handle gives part names that they cannot
    // handle either: refused there before the first part. The parts of "NUL" or "con.txt" are
    // "0_NUL", "0_con.txt", names like any other.
    void partNamesWindowsRefuses_data()
    {
        QTest::addColumn<QString>("bare");
        QTest::newRow("a trailing dot") << "film.";
        QTest::newRow("a trailing space") << "film ";
    }
    void partNamesWindowsRefuses()
    {
        QFETCH(QString, bare);
        const QString path = dir->filePath(bare);
        // Windows' usual calls drop a dot or a blank at the end of a name, so the file has to be
        // made, and later removed, by its exact name.
        WriteExactName(path, Pattern(300));
        const RecordedJob outcome = Split(Job(path, out, "100"));
        // Removed before the checks, because a QCOMPARE that fails returns from the test at once
        // and would leave the file behind.
        RemoveExactName(path);
#ifdef Q_OS_WIN
        QCOMPARE(outcome.failure, QStringLiteral("Имя части «%1» недопустимо в Windows: имя файла не может оканчиваться "
                                                 "точкой или пробелом и не может быть именем устройства (CON, NUL, COM1 "
                                                 "и т. п.). Переименуйте файл.")
                                      .arg(out + "/0_" + bare));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
#else
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(PartSizes(out, bare), (QList<qint64>{100, 100, 100}));
#endif
    }

    // A link that appears at a part's name while the job runs, past the check before the first
    // part: the part's open sees what it reached and leaves it untouched, and says so in Russian.
    void aLinkPlantedMidJobIsRefusedUntouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a hard link of the source") << "hard link";
        QTest::newRow("a symbolic link to another file") << "symbolic link";
#ifndef Q_OS_WIN
        QTest::newRow("a FIFO") << "fifo";
#endif
    }
    void aLinkPlantedMidJobIsRefusedUntouched()
    {
        QFETCH(QString, kind);
        const bool symbolic = kind == "symbolic link";
        if (symbolic && !SymbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        const QByteArray bytes = Pattern(1000);
        WriteBytes(source, bytes);
        const QString other = dir->filePath("other.bin");
        WriteBytes(other, "another file of the user's");
        bool planted = false;
        std::optional<NotAFile> fifo;
        const RecordedJob outcome = Split(Job(source, out, "10"), [&](int) {
            if (std::exchange(planted, true))
                return;
            if (kind == "fifo")
                fifo.emplace("fifo", out + "/50_film.avi");
            else
                QVERIFY(MakeLink(symbolic ? other : source, out + "/50_film.avi", symbolic));
        });
        const QString part = out + "/50_film.avi";
        if (kind == "fifo")
            QCOMPARE(outcome.failure, QStringLiteral("«%1» — не обычный файл (устройство, канал или сокет). Он появился "
                                                     "там во время работы; в него ничего не записано, файлы в каталоге "
                                                     "не изменены.")
                                          .arg(part));
        else if (symbolic)
            QCOMPARE(outcome.failure, QStringLiteral("«%1» — символическая ссылка: по ссылке файл не записывается. "
                                                     "Уберите ссылку или выберите другое место; файлы по ссылке не "
                                                     "изменены.")
                                          .arg(part));
        else
            QCOMPARE(outcome.failure, QStringLiteral("Часть «%1» — это сам исходный файл. Разрезание остановлено, "
                                                     "исходный файл не изменён.")
                                          .arg(part));
        QVERIFY(!outcome.endShown);
        QCOMPARE(ReadBytes(source), bytes);
        QCOMPARE(ReadBytes(other), QByteArray("another file of the user's"));
        // The set is named whole or not at all: only what was planted is there.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"50_film.avi"});
    }

    // A source that changes while it is split (a download still running) gives parts that leave
    // out what it gained: the split fails with the stream's read error, saying why, and the folder
    // is as it was, the earlier split's parts included.
    void aSourceThatGrowsFailsTheSplitAndChangesNothing()
    {
#ifdef Q_OS_WIN
        QSKIP("a file held without sharing is written by nobody else");
#endif
        WriteBytes(source, Pattern(200000));
        WriteBytes(out + "/0_film.avi", "old zero");
        bool grown = false;
        const RecordedJob outcome = Split(Job(source, out, "50000"), [&](int) {
            if (!std::exchange(grown, true)) {
                QFile growing(source);
                QVERIFY(growing.open(QIODevice::Append));
                growing.write("appended by a download");
            }
        });
        QCOMPARE(outcome.failure, QStringLiteral("Stream read error"));
        QCOMPARE(outcome.detail, QStringLiteral("«%1»: исходный файл изменился во время разрезания").arg(source));
        QVERIFY(!outcome.endShown);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"0_film.avi"});
        QCOMPARE(ReadBytes(out + "/0_film.avi"), QByteArray("old zero"));
    }

    // A volume that another program fills while the split runs: the split fails at the part it
    // was writing, and every part of the earlier split it was to replace is as it was; no new
    // part bears a name.
    void aVolumeFilledMidSplitKeepsTheEarlierSet()
    {
        const TestVolume volume(out, "size=1m");
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        WriteBytes(source, Pattern(600000));
        QMap<QString, QByteArray> old;
        for (int n = 0; n < 6; ++n)
            old[QStringLiteral("%1_film.avi").arg(n)] = "old part " + QByteArray::number(n);
        for (auto part = old.cbegin(); part != old.cend(); ++part)
            WriteBytes(out + '/' + part.key(), part.value());
        bool filled = false;
        const RecordedJob outcome = Split(Job(source, out, "100000"), [&](int percent) {
            if (percent >= 30 && !std::exchange(filled, true)) {
                QFile filler(out + "/filler.bin");
                QVERIFY(filler.open(QIODevice::WriteOnly));
                const QByteArray block(4096, 'f');
                while (filler.write(block) == block.size()) {
                }
            }
        });
        QCOMPARE(outcome.failure, QStringLiteral("Stream write error"));
        QVERIFY2(outcome.detail.endsWith(ReasonFor(Fault::DiskFull)), qPrintable(outcome.detail));
        QVERIFY(!outcome.endShown);
        QFile::remove(out + "/filler.bin");
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), old.keys());
        for (auto part = old.cbegin(); part != old.cend(); ++part)
            QCOMPARE(ReadBytes(out + '/' + part.key()), part.value());
    }

    // In a shared sticky folder such as /tmp, another user has put a hard link to the victim's
    // private file at a future part's name (as fs.protected_hardlinks=0 lets anyone): the part
    // takes the name's place, and the private file keeps its bytes.
    void aHardLinkPlantedAtAPartsNameLeavesItsFileAsItWas()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX users and sticky folders");
#else
        if (!RunsAsRoot())
            QSKIP("needs root to plant another user's link to the victim's file");
        const QByteArray secret = "the victim's private data";
        const AsAnotherUser victim(
            [&](const QString& home) {
                WriteBytes(home + "/private.txt", secret);
                QVERIFY(QDir().mkpath(home + "/shared"));
                QCOMPARE(::chmod(QFile::encodeName(home + "/shared").constData(), 01777), 0);
                const TestUser& user = SecondUser();
                QCOMPARE(::chown(QFile::encodeName(home + "/private.txt").constData(), user.uid, user.gid), 0);
                QCOMPARE(::chmod(QFile::encodeName(home + "/private.txt").constData(), 0600), 0);
                // Planted by root here, as another user could where the kernel does not protect links.
                QVERIFY(MakeLink(home + "/private.txt", home + "/shared/1_doc.bin", false));
            });
        if (!victim.Failure().isEmpty())
            QSKIP(qPrintable(victim.Failure()));
        const QString doc = victim.Dir() + "/doc.bin";
        WriteBytes(doc, Pattern(3000));
        const RecordedJob outcome = Split(Job(doc, victim.Dir() + "/shared", "1000"));
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(ReadBytes(victim.Dir() + "/private.txt"), secret);
        QCOMPARE(Joined(victim.Dir() + "/shared", "doc.bin"), Pattern(3000));
#endif
    }

    // Where the parts could not take their names by renames (a folder where files may only be
    // added, a volume mounted at a part's name), the split is refused before its first byte and
    // the folder is as it was.
    void whatARenameCannotDoIsRefusedBeforeAnyByte_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("failure");
        QTest::newRow("an append-only folder")
            << "append" << "В каталог «%1» файлы можно только добавлять (он только для дополнения): части в нём не "
                           "могут получить свои имена целым набором. Ничего не записано; выберите другой каталог.";
        QTest::newRow("a file mounted at a part's name")
            << "mount" << "Часть «%1/1_film.avi» нельзя заменить: на месте «%1/1_film.avi» подключён другой том. "
                          "Разрезание не начато, файлы не изменены; выберите другой каталог.";
    }
    void whatARenameCannotDoIsRefusedBeforeAnyByte()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX folder flags and mounts");
#else
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        if (!RunsAsRoot())
            QSKIP("needs root for chattr and mount");
        WriteBytes(source, Pattern(300));
        WriteBytes(dir->filePath("behind.bin"), "behind the mount");
        // What the folder holds: in the append-only one, no part's name yet.
        const QString kept = kind == "append" ? "notes.txt" : "1_film.avi";
        WriteBytes(out + '/' + kept, "old one");
        const QString done = kind == "append" ? RunCommand({"chattr", "+a", out})
                                              : RunCommand({"mount", "--bind", dir->filePath("behind.bin"), out + "/1_film.avi"});
        if (!done.isEmpty())
            QSKIP(qPrintable(done));
        const auto undo = qScopeGuard([&] {
            if (kind == "append")
                RunCommand({"chattr", "-a", out});
            else
                RunCommand({"umount", out + "/1_film.avi"});
        });
        const RecordedJob outcome = Split(Job(source, out, "100"));
        QCOMPARE(outcome.failure, QString(failure).replace("%1", out));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{kept});
        QCOMPARE(ReadBytes(out + '/' + kept), kind == "append" ? QByteArray("old one") : QByteArray("behind the mount"));
#endif
    }

    // The calls that make the set lasting and give it its names, failed on an ordinary disk: the
    // link of its first name, a part's close (where a network volume says a write failed), the
    // volume's flush, a new part's name (the second of three), an earlier part's replacement (the
    // second), the folder's flush after the names. Up to the names the folder is as it was, the
    // earlier parts included; a failure of the last flush leaves the whole new set named and says
    // that it may not last. On Windows: a part's attributes, its flush, the last one's flush with
    // the disk's cache, a new part's name, the first replacement of an earlier part.
    void aSetThatCannotBeMadeLastingOrNamedIsReported_data()
    {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("named");
        const QString write = QStringLiteral("Stream write error");
#ifdef Q_OS_WIN
        // Each part loses its hidden flag as it closes and is flushed while the next is written; at
        // the end the last is flushed once more with the disk's cache, then the new names are
        // taken, then the earlier parts replaced.
        QTest::newRow("a part's attributes") << QByteArray("FileBasicInfo") << 2 << write << "1_film.avi" << false;
        QTest::newRow("a part's flush") << QByteArray("FlushFileBuffers") << 2 << write << "1_film.avi" << false;
        QTest::newRow("the last flush") << QByteArray("FlushFileBuffers") << 6 << write << "4_film.avi" << false;
        QTest::newRow("a new part's name") << QByteArray("MoveFileExW") << 2 << write << "3_film.avi" << false;
        QTest::newRow("the first earlier part's replacement") << QByteArray("MoveFileExW") << 4 << write << "0_film.avi" << false;
#else
        // Where the set's first name, held from before it has one, is linked: nothing is begun.
        QTest::newRow("the set's first name") << QByteArray("linkat") << 1 << SystemReason(EIO) << "" << false;
        QTest::newRow("a part's close") << QByteArray("close") << 2 << write << "1_film.avi" << false;
        QTest::newRow("the volume's flush") << QByteArray("syncfs") << 1 << write << "" << false;
        QTest::newRow("a new part's name") << QByteArray("renameat2") << 2 << write << "3_film.avi" << false;
        // Three new names, then the earlier parts exchanged: the second of them fails.
        QTest::newRow("an earlier part's replacement") << QByteArray("renameat2") << 5 << write << "1_film.avi" << false;
        QTest::newRow("the folder's flush after the names") << QByteArray("fsync") << 1 << write << "" << true;
#endif
    }
    void aSetThatCannotBeMadeLastingOrNamedIsReported()
    {
        QFETCH(QByteArray, call);
        QFETCH(int, nth);
        QFETCH(QString, failure);
        QFETCH(QString, file);
        QFETCH(bool, named);
        WriteBytes(source, Pattern(500));
        WriteBytes(out + "/0_film.avi", "old zero");
        WriteBytes(out + "/1_film.avi", "old one");
        RecordedJob outcome;
        {
            const LastingCallFails fails(call.constData(), IoError, nth);
            if (!fails.Failure().isEmpty())
                QSKIP(qPrintable(fails.Failure()));
            outcome = Split(Job(source, out, "100"));
        }
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.detail, failure == SystemReason(IoError) ? QStringLiteral("«%1»").arg(out)
                                                                    : QStringLiteral("«%1/%2»: %3").arg(out, file, SystemReason(IoError)));
        QVERIFY(!outcome.endShown);
        if (named) {
            QCOMPARE(Joined(out, "film.avi"), Pattern(500));
        } else {
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"0_film.avi", "1_film.avi"}));
            QCOMPARE(ReadBytes(out + "/0_film.avi"), QByteArray("old zero"));
            QCOMPARE(ReadBytes(out + "/1_film.avi"), QByteArray("old one"));
        }
        QCOMPARE(TemporariesIn(out), QStringList());
    }

    // A file of the user's named as our temporaries are is no temporary of ours: a split beside it
    // keeps it.
    void aUsersFileNamedLikeATemporaryStaysBesideASplit()
    {
        WriteBytes(out + "/.tarmina-keep.tmp", "the user's");
        WriteBytes(source, Pattern(300));
        QVERIFY(Split(Job(source, out, "100")).endShown);
        QCOMPARE(ReadBytes(out + "/.tarmina-keep.tmp"), QByteArray("the user's"));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }

    // A part of the earlier split that the user agreed to remove but that cannot be removed (an
    // immutable file): the new set is whole, and the failure says which part stayed, not success.
    void aStalePartThatCannotBeRemovedIsSaid()
    {
#ifdef Q_OS_WIN
        QSKIP("no immutable files on Windows");
#else
        if (!RunsAsRoot())
            QSKIP("needs root to make a file immutable");
        WriteBytes(out + "/3_film.avi", "a part of the earlier split");
        const QString fixed = RunCommand({"chattr", "+i", out + "/3_film.avi"});
        if (!fixed.isEmpty())
            QSKIP(qPrintable(fixed));
        const auto undo = qScopeGuard([&] { RunCommand({"chattr", "-i", out + "/3_film.avi"}); });
        WriteBytes(source, Pattern(300, 4));
        SplitJob job = Job(source, out, "100");
        job.StaleParts = {"3_film.avi"};
        const RecordedJob outcome = Split(job);
        QCOMPARE(outcome.failure, QStringLiteral("Файл разрезан, но часть прежнего разрезания «%1/3_film.avi» удалить "
                                                 "не удалось.")
                                      .arg(out));
        QVERIFY(!outcome.endShown);
        for (int n = 0; n < 3; ++n)
            QCOMPARE(ReadBytes(QStringLiteral("%1/%2_film.avi").arg(out).arg(n)), Pattern(300, 4).mid(n * 100, 100));
        QCOMPARE(ReadBytes(out + "/3_film.avi"), QByteArray("a part of the earlier split"));
#endif
    }

    // Files at the parts' names that the user was not asked about are not replaced.
    void filesAtPartNamesNotAgreedToAreRefused()
    {
        WriteBytes(out + "/1_film.avi", "the user's own");
        WriteBytes(source, Pattern(300));
        SplitJob job = Job(source, out, "100");
        job.ReplaceParts = false;
        const RecordedJob outcome = Split(job);
        QCOMPARE(outcome.failure, QStringLiteral("В каталоге «%1/» уже есть файлы с именами частей (1_film.avi). "
                                                 "Разрезание не начато, файлы не изменены.")
                                      .arg(out));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"1_film.avi"});
        QCOMPARE(ReadBytes(out + "/1_film.avi"), QByteArray("the user's own"));
    }

    // A source that is not a regular file gives no "success, 0 parts": it is refused by name, and
    // a pipe's bytes stay unread.
    void aSourceThatIsNoFileIsRefused_data()
    {
        NotAFileSourceRows();
    }
    void aSourceThatIsNoFileIsRefused()
    {
        QFETCH(QString, kind);
        const NotAFile thing(kind, source);
        if (!thing.Failure().isEmpty())
            QSKIP(qPrintable(thing.Failure()));
        // The path comes from the object and not from the source member, since some kinds, such as
        // a device, have a path of their own.
        const RecordedJob outcome = Split(Job(thing.Path(), out, "100"));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failure, NotARegularFile(thing.Path()));
        QVERIFY(!outcome.endShown);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList());
        QVERIFY(thing.KeptItsBytes());
    }

    // Parts are no more open to others than their source (under the usual umask).
    void partsTakeTheSourcesPermissions_data()
    {
        QTest::addColumn<int>("bits");
        QTest::newRow("private") << 0600;
        QTest::newRow("for the group") << 0640;
        QTest::newRow("for all") << 0644;
    }
    void partsTakeTheSourcesPermissions()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows files take their folder's permissions");
#endif
        QFETCH(int, bits);
        WriteBytes(source, Pattern(300));
        // Takes the place of the last part and is more open than a private source. The new part
        // must take the source's permissions and not keep those of the file it replaces.
        WriteBytes(out + "/2_film.avi", "an older part, for all to read");
        QVERIFY(QFile::setPermissions(out + "/2_film.avi", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(QFile::setPermissions(source, QFileDevice::Permissions(OwnerAndUser(bits))));
        // Fixes the umask for the job, whatever the environment has. 022 takes away only writing
        // by the group and others, which none of the rows grants, so the expected bits are exactly
        // those of the source.
        const UmaskFor umask(022);
        const RecordedJob outcome = Split(Job(source, out, "100"));
        QCOMPARE(outcome.failure, QString());
        // Covers both ways a part comes about: 0 and 1 are new names, 2 replaces the older file.
        for (const QString& part : QDir(out).entryList(QDir::Files))
            QCOMPARE(PermissionBits(out + '/' + part), bits);
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestSplitWorker)
#include "tst_splitworker.moc"
