#include "split/parts.h"
#include "split/threadrezak.h"
#include "support/fixture.h"
#include "toolkit/filestream.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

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
    return job;
}

// The parts in the target, by number, as their sizes.
QList<qint64> PartSizes(const QString& dir, const QString& bare)
{
    QList<qint64> sizes;
    for (int n = 0; QFileInfo::exists(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare)); ++n)
        sizes << QFileInfo(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare)).size();
    return sizes;
}

QByteArray Joined(const QString& dir, const QString& bare)
{
    QByteArray all;
    for (int n = 0; QFileInfo::exists(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare)); ++n)
        all += ReadBytes(QStringLiteral("%1/%2_%3").arg(dir).arg(n).arg(bare));
    return all;
}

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
    QString source, out;

    RecordedJob Split(const SplitJob& job, std::function<void(int)> onPercent = {})
    {
        return RunRecorded<TThreadRezak>(job, std::move(onPercent));
    }

private slots:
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
        QTest::newRow("some of the parts") << QStringList{"/d/3_x.bin", "/d/7_x.bin"} << "x.bin";
        QTest::newRow("parts of two files") << QStringList{"/d/0_x.bin", "/d/1_y.bin"} << "";
        QTest::newRow("another case") << QStringList{"/d/0_x.bin", "/d/1_X.bin"} << "";
        QTest::newRow("a number no split writes") << QStringList{"/d/00_x.bin", "/d/01_x.bin"} << "";
        QTest::newRow("a sign") << QStringList{"/d/+1_x.bin"} << "";
        QTest::newRow("no number") << QStringList{"/d/film.avi", "/d/a_film.avi"} << "";
        QTest::newRow("nothing after the number") << QStringList{"/d/0_", "/d/1_"} << "";
        QTest::newRow("a folder's name is not the file's") << QStringList{"/0_d/film.avi"} << "";
    }
    void sourceNameOfParts()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, name);
        QCOMPARE(SourceNameOfParts(paths), name);
    }

    void partNamesAreNotPadded()
    {
        WriteBytes(source, Pattern(1200));
        QVERIFY(Split(Job(source, out, "100")).ended);
        QStringList names = QDir(out).entryList(QDir::Files);
        QVERIFY(names.contains("9_film.avi") && names.contains("10_film.avi") && names.contains("11_film.avi"));
        QVERIFY(!names.contains("00_film.avi") && !names.contains("12_film.avi"));
    }

    void existingPartsAreReplacedAndHigherOnesStay()
    {
        WriteBytes(out + "/0_film.avi", Pattern(9000, 7));
        WriteBytes(out + "/5_film.avi", "old five");
        WriteBytes(source, Pattern(300));
        QVERIFY(Split(Job(source, out, "100")).failure.isEmpty());
        QCOMPARE(ReadBytes(out + "/0_film.avi"), Pattern(300).left(100));
        QCOMPARE(ReadBytes(out + "/5_film.avi"), QByteArray("old five"));
        QCOMPARE(QDir(out).entryList(QDir::Hidden | QDir::Files).size(), 4);
    }

    // A part that fails where a part of an earlier split is: that part stays as it was, and no
    // temporary is left; the parts before it are the new ones.
    void aFailedPartOverAnOldOneLeavesItAsItWas_data()
    {
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<long long>("sizeLimit");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file-size limit") << "" << 150000LL << ReasonFor(Fault::TooLarge);
        QTest::newRow("a volume whose flush fails") << FsyncFails << 0LL << ReasonFor(Fault::DeviceError);
    }
    void aFailedPartOverAnOldOneLeavesItAsItWas()
    {
        QFETCH(QString, mountOptions);
        QFETCH(long long, sizeLimit);
        QFETCH(QString, reason);
        if (sizeLimit && !FileSizeLimit::Supported())
            QSKIP("no file-size limit on this system");
        const TestVolume volume(out, mountOptions);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        WriteBytes(source, Pattern(400000));
        WriteBytes(out + "/0_film.avi", "old zero");
        WriteBytes(out + "/1_film.avi", "old one");
        RecordedJob outcome;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (sizeLimit)
                limit = std::make_unique<FileSizeLimit>(sizeLimit);
            outcome = Split(Job(source, out, "200000"));
        }
        QCOMPARE(outcome.failure, QStringLiteral("Stream write error"));
        QCOMPARE(outcome.detail, QStringLiteral("«%1/0_film.avi»: %2").arg(out, reason));
        QVERIFY(!outcome.endShown);
        QCOMPARE(ReadBytes(out + "/0_film.avi"), QByteArray("old zero"));
        QCOMPARE(ReadBytes(out + "/1_film.avi"), QByteArray("old one"));
        QCOMPARE(QDir(out).entryList(QDir::Hidden | QDir::Files), (QStringList{"0_film.avi", "1_film.avi"}));
    }

    // On a volume that shows one file under another inode number for each name (exfat-fuse,
    // sshfs), a part name that is a second name of the source passes the guard by identity: a file
    // of other names would be written in place, which there could be the source, so the split is
    // refused at that part (Windows replaces the name alone); the source stays as it was.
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
#ifdef Q_OS_WIN // where the part takes the name's place, and the link's other name keeps the source
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(Joined(vol, "film.avi"), bytes);
#else
        QVERIFY2(outcome.failure.startsWith(QStringLiteral("Файл «%1/1_film.avi» нельзя заменить").arg(vol)),
                 qPrintable(outcome.failure));
        QVERIFY(!outcome.endShown);
#endif
        QCOMPARE(ReadBytes(vol + "/film.avi"), bytes);
        QCOMPARE(TemporariesIn(vol), QStringList());
    }

    void partSizeTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TSizeUnit>("unit");
        QTest::addColumn<qint64>("firstPart");
        QTest::addColumn<QString>("error");
        const QString range = "Недопустимый размер частей: %1. Размер частей должен быть от 1 до 2147483647 байт "
                              "(не более 2097151 Кбайт или 2047 Мбайт).";
        QTest::newRow("blank before") << " 12" << TSizeUnit::Bytes << qint64(12) << "";
        QTest::newRow("plus") << "+5" << TSizeUnit::Bytes << qint64(5) << "";
        QTest::newRow("dollar") << "$10" << TSizeUnit::Bytes << qint64(16) << "";
        QTest::newRow("0x") << "0x1F" << TSizeUnit::Bytes << qint64(31) << "";
        QTest::newRow("X") << "X10" << TSizeUnit::Bytes << qint64(16) << "";
        QTest::newRow("2047 Мбайт") << "2047" << TSizeUnit::MBytes << qint64(40) << "";
        QTest::newRow("letter after") << "12a" << TSizeUnit::Bytes << qint64(0) << "'12a' is not a valid integer value";
        QTest::newRow("empty") << "" << TSizeUnit::Bytes << qint64(0) << "'' is not a valid integer value";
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
            << true << "film.avi" << "out" << "Cannot open file \"%1\". " + ReasonFor(Fault::InUse) << "";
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

    // A folder that may not be written refuses before the first byte, new parts and a writable
    // part of an earlier split alike, and it is the folder that is named.
    void readOnlyTarget_data()
    {
        QTest::addColumn<bool>("earlierPart");
        QTest::newRow("new parts") << false;
        QTest::newRow("over a writable part") << true;
    }
    void readOnlyTarget()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows ignores a directory's read-only attribute");
#endif
        QFETCH(bool, earlierPart);
        // Root writes into read-only directories: a user who is not.
        const AsAnotherUser user;
        if (!user.Failure().isEmpty())
            QSKIP(qPrintable(user.Failure()));
        const QString from = user.Dir() + "/film.avi", to = user.Dir() + "/out";
        WriteBytes(from, Pattern(1000));
        QVERIFY(QDir().mkpath(to));
        if (earlierPart)
            WriteBytes(to + "/0_film.avi", "an earlier part");
        const PermissionsKept kept(to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::ExeOwner);
        const RecordedJob outcome = Split(Job(from, to, "100"));
        QCOMPARE(outcome.failure, QStringLiteral("File access denied"));
        QCOMPARE(outcome.detail, QStringLiteral("«%1»: %2").arg(to, ReasonFor(Fault::AccessDenied)));
        QCOMPARE(outcome.bar, QList<int>{0});
        QCOMPARE(QDir(to).entryList(QDir::Files | QDir::Hidden), earlierPart ? QStringList{"0_film.avi"} : QStringList());
        if (earlierPart)
            QCOMPARE(ReadBytes(to + "/0_film.avi"), QByteArray("an earlier part"));
    }

    // Faults as a user meets them: a stick with no room left, a locked one, a file-size limit, a
    // source that another program cuts short while it is split. The message names the file and the
    // system's reason; the job stops at once, and no piece of the part bears its name.
    void faultsNameTheFileAndTheReason_data()
    {
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<qint64>("sizeLimit");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a full volume") << "size=64k" << qint64(0) << "Stream write error" << "out/0_film.avi"
                                       << ReasonFor(Fault::DiskFull);
        QTest::newRow("a read-only volume") << "ro" << qint64(0) << CreateFailureFor(Fault::ReadOnlyVolume) << "out"
                                            << ReasonFor(Fault::ReadOnlyVolume);
        QTest::newRow("a volume that fails the close") << CloseFails << qint64(0) << "Stream write error"
                                                       << "out/0_film.avi" << ReasonFor(Fault::OverQuota);
        QTest::newRow("a volume whose flush fails") << FsyncFails << qint64(0) << "Stream write error"
                                                    << "out/0_film.avi" << ReasonFor(Fault::DeviceError);
        // A write fails there as on a full disk.
        QTest::newRow("a file-size limit") << "" << qint64(30000) << "Stream write error" << "out/0_film.avi"
                                           << ReasonFor(Fault::TooLarge);
#ifndef Q_OS_WIN // where a file held without sharing cannot be cut by anyone
        QTest::newRow("a source that shrinks") << "" << qint64(0) << "Stream read error" << "film.avi"
                                               << "файл закончился раньше, чем ожидалось";
#endif
    }
    void faultsNameTheFileAndTheReason()
    {
        QFETCH(QString, mountOptions);
        QFETCH(qint64, sizeLimit);
        QFETCH(QString, failure);
        QFETCH(QString, file);
        QFETCH(QString, reason);
        if (sizeLimit && !FileSizeLimit::Supported())
            QSKIP("no file-size limit on this system");
        WriteBytes(source, Pattern(200000));
        const TestVolume volume(out, mountOptions);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        const bool shrinks = mountOptions.isEmpty() && !sizeLimit;
        bool cut = false;
        RecordedJob outcome;
        {
            std::optional<FileSizeLimit> limit;
            if (sizeLimit)
                limit.emplace(sizeLimit);
            outcome = Split(Job(source, out, "100000"), [&](int) {
                if (shrinks && !std::exchange(cut, true))
                    QVERIFY(QFile::resize(source, 1000));
            });
        }
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.detail, DetailBelow(failure, dir->filePath(file), reason));
        QVERIFY(!outcome.endShown);
        // No name bears a piece of a part. On Windows the parts are flushed together at the end,
        // named by then, as Linux's are on a volume it flushes whole: the error names the first.
        const QList<qint64> named = PartSizes(out, "film.avi");
#ifdef Q_OS_WIN
        if (mountOptions == FsyncFails)
            QCOMPARE(named, (QList<qint64>{100000, 100000}));
        else
#endif
            QCOMPARE(named, QList<qint64>{});
        QCOMPARE(TemporariesIn(out), QStringList());
        QVERIFY(OpensAgain(source));
    }

    // A disk that takes the data and fails to write it back later: the split fails with the
    // write error naming a part, or the folder where the failure shows only in the volume's flush
    // (small parts: no part waits for its own), no end is shown, and the old parts it would have
    // replaced keep their bytes.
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
            QCOMPARE(RunCommand({"sync"}), QString());
        }
        // As on a slow disk, what is written goes back to the device, and fails, while the job
        // still runs, not only when it waits at its end.
        const RecordedJob outcome = Split(Job(source, out, QString::number(partSize)), [](int) { RunCommand({"sync"}); });
        QCOMPARE(outcome.failure, QStringLiteral("Stream write error"));
        // The device's own error: its store's full disk, passed on, or an I/O error.
        const QRegularExpression named(QStringLiteral("^«%1/(\\d+_film\\.avi)?»: (%2|%3)$")
                                           .arg(QRegularExpression::escape(out), QRegularExpression::escape(ReasonFor(Fault::DiskFull)),
                                                QRegularExpression::escape(ReasonFor(Fault::DeviceError))));
        QVERIFY2(named.match(outcome.detail).hasMatch(), qPrintable(outcome.detail));
        QVERIFY(!outcome.endShown);
        for (int n = 0; n < old.size(); ++n)
            QCOMPARE(ReadBytes(QStringLiteral("%1/%2_film.avi").arg(out).arg(n)), old[n]);
        QCOMPARE(TemporariesIn(out), QStringList());
    }

    void aPartThatCannotBeCreatedKeepsTheFinishedOnes()
    {
        WriteBytes(source, Pattern(1000));
        QDir().mkpath(out + "/1_film.avi");
        const RecordedJob outcome = Split(Job(source, out, "300"));
        QCOMPARE(outcome.failure, CreateFailureFor(Fault::IsDirectory));
        QCOMPARE(outcome.detail, DetailBelow(outcome.failure, out + "/1_film.avi", ReasonFor(Fault::IsDirectory)));
        QCOMPARE(ReadBytes(out + "/0_film.avi"), Pattern(1000).left(300));
        QVERIFY(!QFileInfo::exists(out + "/2_film.avi"));
        QVERIFY(OpensAgain(source) && OpensAgain(out + "/0_film.avi"));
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

    // A part is never written through a symbolic link, wherever it leads: one at a part's name is
    // refused before the first part, the file it leads to untouched.
    void aPartNameThatIsALinkIsRefused_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("the user's own link") << false;
        QTest::newRow("another user's link in a shared directory") << true;
    }
    void aPartNameThatIsALinkIsRefused()
    {
        QFETCH(bool, foreign);
        if (!SymbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        WriteBytes(source, Pattern(3000));
        WriteBytes(dir->filePath("mine.bin"), "the user's own file");
        const QString link = out + "/1_film.avi";
        if (foreign) {
            const QString refused = PlantForeignLink(dir->filePath("mine.bin"), link);
            if (!refused.isEmpty())
                QSKIP(qPrintable(refused));
        } else {
            QVERIFY(MakeLink(dir->filePath("mine.bin"), link, true));
        }
        const RecordedJob outcome = Split(Job(source, out, "1000"));
        QCOMPARE(outcome.failure, QStringLiteral("Часть «%1» — символическая ссылка, а части по ссылкам не записываются. "
                                                 "Разрезание остановлено, файлы не изменены; удалите ссылку или "
                                                 "выберите другой каталог.")
                                      .arg(link));
        QCOMPARE(ReadBytes(dir->filePath("mine.bin")), QByteArray("the user's own file"));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::System), QStringList{"1_film.avi"});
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
        WriteExactName(path, Pattern(300));
        const RecordedJob outcome = Split(Job(path, out, "100"));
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
        QTest::addColumn<bool>("symbolic");
        QTest::newRow("a hard link of the source") << false;
        QTest::newRow("a symbolic link to another file") << true;
    }
    void aLinkPlantedMidJobIsRefusedUntouched()
    {
        QFETCH(bool, symbolic);
        if (symbolic && !SymbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        const QByteArray bytes = Pattern(1000);
        WriteBytes(source, bytes);
        const QString other = dir->filePath("other.bin");
        WriteBytes(other, "another file of the user's");
        bool linked = false;
        const RecordedJob outcome = Split(Job(source, out, "10"), [&](int) {
            if (!std::exchange(linked, true))
                QVERIFY(MakeLink(symbolic ? other : source, out + "/50_film.avi", symbolic));
        });
        const QString part = out + "/50_film.avi";
#ifdef Q_OS_WIN
        // There the source's own open, without sharing, refuses the second name first.
        if (!symbolic) {
            QCOMPARE(outcome.failure, ReasonFor(Fault::InUse));
            QCOMPARE(outcome.detail, QStringLiteral("«%1»").arg(part));
        }
#else
        if (symbolic)
            QCOMPARE(outcome.failure, QStringLiteral("«%1» — символическая ссылка: по ссылке файл не записывается. "
                                                     "Уберите ссылку или выберите другое место; файлы по ссылке не "
                                                     "изменены.")
                                          .arg(part));
        else
            QCOMPARE(outcome.failure, QStringLiteral("Часть «%1» — это сам исходный файл. Разрезание остановлено, "
                                                     "исходный файл не изменён.")
                                          .arg(part));
#endif
        QVERIFY(!outcome.endShown);
        QCOMPARE(ReadBytes(source), bytes);
        QCOMPARE(ReadBytes(other), QByteArray("another file of the user's"));
        QCOMPARE(PartSizes(out, "film.avi").mid(0, 50), QList<qint64>(50, 10));
    }

    void aPartThatIsTheSourceIsRefusedBeforeAnyPart_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("symbolic");
        QTest::addColumn<bool>("refused");
        // 500 bytes in parts of 100: parts 0 to 4.
        QTest::newRow("symbolic link as part 3") << "3_film.avi" << true << true;
        QTest::newRow("hard link as part 3") << "3_film.avi" << false << true;
        QTest::newRow("link as the last part") << "4_film.avi" << true << true;
        QTest::newRow("link past the last part") << "5_film.avi" << true << false;
        QTest::newRow("link with a padded number") << "03_film.avi" << false << false;
    }
    void aPartThatIsTheSourceIsRefusedBeforeAnyPart()
    {
        QFETCH(QString, link);
        QFETCH(bool, symbolic);
        QFETCH(bool, refused);
        const QByteArray bytes = Pattern(500);
        WriteBytes(source, bytes);
        WriteBytes(out + "/notes.txt", "kept");
        if (symbolic && !SymbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        QVERIFY(MakeLink(source, out + '/' + link, symbolic));
        const QDateTime modified = QFileInfo(source).lastModified();
        const RecordedJob outcome = Split(Job(source, out, "100"));
        if (refused) {
            QCOMPARE(outcome.failure,
                     QStringLiteral("Часть «%1» — это сам исходный файл. Разрезание остановлено, исходный файл не "
                                    "изменён.")
                         .arg(out + '/' + link));
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::System, QDir::Name), (QStringList{link, "notes.txt"}));
        } else {
            QCOMPARE(outcome.failure, QString());
            QCOMPARE(PartSizes(out, "film.avi").mid(0, 5), QList<qint64>(5, 100));
        }
        QCOMPARE(ReadBytes(out + "/notes.txt"), QByteArray("kept"));
        QCOMPARE(ReadBytes(source), bytes);
        QCOMPARE(QFileInfo(source).lastModified(), modified);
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
        const RecordedJob outcome = Split(Job(thing.Path(), out, "100"));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failure, NotARegularFile(thing.Path()));
        QVERIFY(!outcome.endShown);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList());
        QVERIFY(thing.KeptItsBytes());
    }

    // A FIFO at a part's name, with or without a reader, is refused before any part is written,
    // and nothing waits on it.
    void aPartNameThatIsNoFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO, no reader") << "fifo";
        QTest::newRow("a FIFO, a reader there") << "fifo with a peer";
    }
    void aPartNameThatIsNoFileIsRefused()
    {
        QFETCH(QString, kind);
        WriteBytes(source, Pattern(300));
        const NotAFile thing(kind, out + "/1_film.avi");
        if (!thing.Failure().isEmpty())
            QSKIP(qPrintable(thing.Failure()));
        const RecordedJob outcome = Split(Job(source, out, "100"));
        QVERIFY2(outcome.failure.startsWith(NotARegularFile(thing.Path())), qPrintable(outcome.failure));
        QVERIFY(!outcome.endShown);
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList()); // refused before the first part
        QCOMPARE(TemporariesIn(out), QStringList());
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
        WriteBytes(out + "/2_film.avi", "an older part, for all to read");
        QVERIFY(QFile::setPermissions(out + "/2_film.avi", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(QFile::setPermissions(source, QFileDevice::Permissions(OwnerAndUser(bits))));
        const UmaskFor umask(022);
        const RecordedJob outcome = Split(Job(source, out, "100"));
        QCOMPARE(outcome.failure, QString());
        for (const QString& part : QDir(out).entryList(QDir::Files))
            QCOMPARE(PermissionBits(out + '/' + part), bits);
    }
};

QTEST_GUILESS_MAIN(TestSplitWorker)
#include "tst_splitworker.moc"
