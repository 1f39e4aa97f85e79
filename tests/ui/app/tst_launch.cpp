#include "app/mainform.h"
#include "app/joinsetup.h"
#include "join/threadklei.h"
#include "app/splitsetup.h"
#include "split/threadrezak.h"
#include "support/fixture.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/paths.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

namespace {

// Runs a helper program to its end: what it said where it did not end with 0, empty where it did.
// On POSIX a plain fork and exec, as the fixture's commands: a QProcess child would keep the thread
// sanitizer from the thread of a job run after it.
QString RunChild(const QStringList& command)
{
#ifdef Q_OS_WIN
    QProcess child;
    child.start(command.first(), command.mid(1));
    if (!child.waitForFinished(30000))
        return QStringLiteral("did not end");
    const bool ended = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return ended ? QString() : QString::fromLocal8Bit(child.readAllStandardError());
#else
    return RunCommand(command);
#endif
}

// Runs the helper that ends a job from the window midway, by closing the window (it ends with 0:
// a sanitizer's report would fail it) or by a kill (it says so before it dies).
bool EndedAsAsked(bool kill, const QStringList& arguments)
{
    const QStringList command =
        QStringList{QStringLiteral(CLOSE_MIDJOB_CHILD)} + (kill ? QStringList{"--kill"} : QStringList()) + arguments;
    const QString said = RunChild(command).trimmed();
    if (kill ? said.endsWith(QLatin1String("killed")) : said.isEmpty())
        return true;
    qWarning("%s", qPrintable(said));
    return false;
}

// The window as a completed join set-up leaves it.
void JoinReady(const QStringList& inputs, const QString& output)
{
    Form1->OpenDialog1->Files = inputs;
    Form1->SaveDialog1->Files = QStringList{output};
    JoinSetupInputs = inputs;
    JoinSetupOutput = output;
    Form1->GroupBox2->hide();
    Form1->GroupBox1->show();
    Form1->Button1->setEnabled(true);
}

QList<bool> JobControls()
{
    return {Form1->Button1->isEnabled(), Form1->N1->isEnabled(), Form1->N2->isEnabled()};
}

const QList<bool> AllEnabled{true, true, true};
const QList<bool> AllDisabled{false, false, false};

} // namespace

class TestLaunch : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString P(const QString& name) const { return tmp->filePath(name); }

    // The workers the launch named while the last box was up: the join's, the split's.
    QPair<bool, bool> namedAtBox;

    // Clicks "Выполнить" and answers the box that follows; gives the controls as the box saw them.
    QList<bool> ClickAndAnswer(std::shared_ptr<BoxSeen> box, int* barDuringBox = nullptr)
    {
        QList<bool> during;
        auto answer = AnswerBox(box);
        ModalScript script({[&, answer](QWidget* modal) {
            during = JobControls();
            namedAtBox = qMakePair(ThreadKlei != nullptr, ThreadRezak != nullptr);
            if (barDuringBox)
                *barDuringBox = Form1->ProgressBar1->value();
            return answer(modal);
        }});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        [&] { QTRY_VERIFY(box->seen); }();
        return during;
    }

    // A split of `name` into "out" without the window, to its end.
    bool SplitInto(const QString& name, const QString& partSize)
    {
        SplitJob job;
        job.PartSizeText = partSize;
        job.SourcePath = P(name);
        job.BareName = name;
        job.TargetDir = P("out") + '/';
        job.ReplaceParts = true;
        return RunRecorded<TThreadRezak>(job).endShown;
    }

private slots:
    void initTestCase() { CreateMainForm(); }
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QDir().mkpath(P("out"));
        QTRY_VERIFY(!ThreadKlei && !ThreadRezak); // the last job's end call clears them
        Form1->Edit2->setText("1");
        Form1->RadioButton1->setChecked(true);
    }
    void cleanup()
    {
        QTRY_COMPARE(TThread::Running(), 0);
        QCOMPARE(StrayWindows(), QStringList());
    }

    void theVisiblePanelChoosesTheWorker()
    {
        WriteBytes(P("film.avi"), Pattern(5000));
        Form1->Edit2->setText("2000");
        SplitReady(P("film.avi"), P("out"));
        auto end = std::make_shared<BoxSeen>();
        const QList<bool> during = ClickAndAnswer(end);
        QCOMPARE(namedAtBox, qMakePair(false, true));
        QCOMPARE(during, AllDisabled);
        QTRY_COMPARE(JobControls(), AllEnabled);
        QCOMPARE(QDir(P("out")).entryList(QDir::Files).size(), 3);
        // The worker has freed itself, and nothing names it any more.
        QTRY_VERIFY(!ThreadRezak);

        JoinReady({P("out/0_film.avi"), P("out/1_film.avi"), P("out/2_film.avi")}, P("joined.avi"));
        end = std::make_shared<BoxSeen>();
        QCOMPARE(ClickAndAnswer(end), AllDisabled);
        QCOMPARE(namedAtBox, qMakePair(true, false));
        QCOMPARE(ReadBytes(P("joined.avi")), Pattern(5000));
        QTRY_COMPARE(JobControls(), AllEnabled);
        QTRY_VERIFY(!ThreadKlei);

        // Neither panel: nothing starts.
        QTRY_COMPARE(TThread::Running(), 0); // the join's thread may still be leaving
        Form1->GroupBox1->hide();
        Form1->Button1->click();
        QVERIFY(!ThreadKlei && !ThreadRezak);
        QCOMPARE(TThread::Running(), 0);
    }

    void theJobWorksFromItsCopyAndRunsAgain()
    {
        WriteBytes(P("film.avi"), Pattern(4 * 1024 * 1024));
        Form1->Edit2->setText("1");
        Form1->RadioButton3->setChecked(true);
        SplitReady(P("film.avi"), P("out"));
        // Changed while the split runs, at its first percent: it must not matter.
        QMetaObject::Connection changing = connect(Form1->ProgressBar1, &QProgressBar::valueChanged, this, [](int v) {
            if (v > 0 && v < 100) {
                Form1->Edit2->setText("3");
                Form1->RadioButton1->setChecked(true);
            }
        });
        ClickAndAnswer(std::make_shared<BoxSeen>());
        disconnect(changing);
        QCOMPARE(QDir(P("out")).entryList(QDir::Files).size(), 4);
        QTRY_COMPARE(JobControls(), AllEnabled);

        // Again, from what the window holds now; its first display brings the bar back to 0.
        QDir(P("out")).removeRecursively();
        QDir().mkpath(P("out"));
        Form1->Edit2->setText("4194304");
        QList<QPair<int, QString>> shown;
        QMetaObject::Connection watching = connect(Form1->ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
            shown << qMakePair(v, Form1->Label3->text());
        });
        ClickAndAnswer(std::make_shared<BoxSeen>());
        disconnect(watching);
        QCOMPARE(QDir(P("out")).entryList(QDir::Files), QStringList{"0_film.avi"});
        QCOMPARE(shown.first().first, 0);
        QTRY_COMPARE(JobControls(), AllEnabled);
    }

    void failedJobsAreReportedAndTheWindowComesBack_data()
    {
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("message");
        QTest::newRow("split with part size abc") << true << "'abc' is not a valid integer value.";
        QTest::newRow("join with a missing input") << false << "Cannot open file \"%1\". " + ReasonFor(Fault::NoSuchFile) + ".";
    }
    void failedJobsAreReportedAndTheWindowComesBack()
    {
        QFETCH(bool, split);
        QFETCH(QString, message);
        WriteBytes(P("film.avi"), Pattern(1000));
        if (split) {
            Form1->Edit2->setText("abc");
            SplitReady(P("film.avi"), P("out"));
        } else {
            JoinReady({P("film.avi"), P("gone.avi")}, P("joined.avi"));
            message = message.arg(P("gone.avi"));
        }
        auto box = std::make_shared<BoxSeen>();
        QCOMPARE(ClickAndAnswer(box), AllDisabled);
        QCOMPARE(box->text, message);
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->title, QStringLiteral("Тармина"));
        QTRY_COMPARE(JobControls(), AllEnabled);
        QCOMPARE(Form1->Label3->text(), QStringLiteral("0 %")); // the last percent shown stays
    }

    // The box says which file failed and why, below the stream's own words: a stick with no room
    // left, a locked one, a source that another program cuts short while it is split, a volume
    // that fails the close. One row per fault, whichever job meets it: the workers' own tests
    // hold each fault for each job; here it is what reaches the box.
    void failuresNameTheFileAndWhy_data()
    {
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<QString>("shown");
        // Either job is measured against the room first.
        QTest::newRow("split onto a full volume")
            << true << "size=64k"
            << "Для частей нужно 200000 байт, а на томе каталога «%1/» свободно только 65536 байт. Разрезание не "
               "начато, файлы не изменены; освободите место или выберите другой каталог.";
        QTest::newRow("join onto a full volume")
            << false << "size=64k"
            << "Для нового файла нужно 100000 байт, а на томе каталога «%1/» свободно только 65536 байт. Склеивание "
               "не начато, файлы не изменены; освободите место или выберите другой каталог.";
        QTest::newRow("split into a read-only directory")
            << true << "ro" << CreateFailureFor(Fault::ReadOnlyVolume) + ".\n" +
                   DetailBelow(CreateFailureFor(Fault::ReadOnlyVolume), "%1", ReasonFor(Fault::ReadOnlyVolume));
#ifndef Q_OS_WIN // where a file held without sharing cannot be cut by anyone
        QTest::newRow("split of a source that shrinks")
            << true << "" << "Stream read error.\n«%1»: файл закончился раньше, чем ожидалось";
#endif
        // Where a write fails only as the file is closed (a quota, NFS, SMB), nothing says "done".
        QTest::newRow("join onto a volume that fails the close")
            << false << CloseFails << "Stream write error.\n«%1»: " + ReasonFor(Fault::OverQuota);
        // Nor where the data does not reach the disk.
        QTest::newRow("split onto a volume whose flush fails")
            << true << FsyncFails << "Stream write error.\n«%1»: " + ReasonFor(Fault::DeviceError);
    }
    void failuresNameTheFileAndWhy()
    {
        QFETCH(bool, split);
        QFETCH(QString, mountOptions);
        QFETCH(QString, shown);
        const bool shrinks = mountOptions.isEmpty();
        const TestVolume volume(P("out"), mountOptions);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        QString failed;
        QMetaObject::Connection cutting;
        if (split && shrinks) {
            // Parts of 128 bytes: the split takes long past its first percent, when the source is
            // cut (and makes fewer than the parts it would ask about).
            WriteBytes(P("film.avi"), Pattern(1 << 20));
            Form1->Edit2->setText("128");
            cutting = connect(Form1->ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
                if (v > 0 && !QFile::resize(P("film.avi"), 0))
                    qWarning("cannot cut the source");
                disconnect(cutting);
            });
            failed = P("film.avi");
        } else if (split) {
            WriteBytes(P("film.avi"), Pattern(200000));
            Form1->Edit2->setText("100000");
            // A folder that cannot take a new part is named itself.
            failed = P(mountOptions == "ro" || mountOptions == "size=64k" ? "out" : "out/0_film.avi");
        }
        if (split) {
            SplitReady(P("film.avi"), P("out"));
        } else {
            WriteBytes(P("a.bin"), Pattern(100000));
            JoinReady({P("a.bin")}, P("out/joined.bin"));
            failed = P(mountOptions == "size=64k" ? "out" : "out/joined.bin");
        }
        auto box = std::make_shared<BoxSeen>();
        QCOMPARE(ClickAndAnswer(box), AllDisabled);
        disconnect(cutting);
        QCOMPARE(box->text, shown.arg(failed));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QTRY_COMPARE(JobControls(), AllEnabled);
    }

    // Files that bear the split's part names were not made by it: one question names them before
    // anything is written, with the parts of an earlier split above this one's (which would join
    // into a wrong file) in the same box. Нет, the default, writes nothing; Да replaces them and
    // removes the higher ones once the split has succeeded, none where it fails. Where only higher
    // parts are there, they alone are asked about, and Нет keeps them.
    void filesAtThePartsNamesAreAskedAboutOnce_data()
    {
        QTest::addColumn<QStringList>("there");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("question");
        const QString users = QStringLiteral("В каталоге уже есть файл с именами частей: 1_big.bin. Заменить его?");
        const QString earlier = QStringLiteral("В каталоге уже есть 3 файла с именами частей: 0_big.bin … 2_big.bin. "
                                               "Заменить их?\nКроме того, в каталоге остались части прежнего "
                                               "разрезания: 3_big.bin … 5_big.bin (3 файла): они будут удалены после "
                                               "разрезания.");
        const QString higher = QStringLiteral("В каталоге остались части прежнего разрезания: 3_big.bin … 5_big.bin "
                                              "(3 файла). Удалить их после разрезания?");
        const QStringList all{"0_big.bin", "1_big.bin", "2_big.bin", "3_big.bin", "4_big.bin", "5_big.bin"};
        QTest::newRow("a file of the user's, Нет") << QStringList{"1_big.bin"} << "Нет" << false << users;
        QTest::newRow("a file of the user's, Да") << QStringList{"1_big.bin"} << "Да" << false << users;
        QTest::newRow("an earlier split, Да") << all << "Да" << false << earlier;
        QTest::newRow("an earlier split, Нет") << all << "Нет" << false << earlier;
        QTest::newRow("an earlier split, Да, and the split fails") << all << "Да" << true
                                                                   << QString(earlier).replace("3 файла с именами частей: 0_big.bin … 2_big.bin", "2 файла с именами частей: 0_big.bin … 1_big.bin");
        QTest::newRow("higher parts alone, Да") << all.mid(3) << "Да" << false << higher;
        QTest::newRow("higher parts alone, Нет") << all.mid(3) << "Нет" << false << higher;
        // One part left: the words agree with it.
        QTest::newRow("one higher part alone, Да") << QStringList{"3_big.bin"} << "Да" << false
                                                  << "В каталоге осталась часть прежнего разрезания: 3_big.bin. Удалить её после разрезания?";
        QTest::newRow("one higher part beside a file of the user's, Да")
            << QStringList{"1_big.bin", "3_big.bin"} << "Да" << false
            << "В каталоге уже есть файл с именами частей: 1_big.bin. Заменить его?\nКроме того, в каталоге осталась часть "
               "прежнего разрезания: 3_big.bin: она будет удалена после разрезания.";
    }
    void filesAtThePartsNamesAreAskedAboutOnce()
    {
        QFETCH(QStringList, there);
        QFETCH(QString, answer);
        QFETCH(bool, fails);
        QFETCH(QString, question);
        QDir().mkpath(P("out"));
        for (const QString& name : there)
            WriteBytes(P("out/") + name, "old " + name.toUtf8());
        WriteBytes(P("out/7_other.bin"), "another file's part");
        WriteBytes(P("big.bin"), Pattern(3000));
        // The third part's name is a directory: the split is refused before its first byte.
        if (fails) {
            QFile::remove(P("out/2_big.bin"));
            QDir().mkpath(P("out/2_big.bin"));
        }
        QStringList before = QDir(P("out")).entryList(QDir::Files);
        Form1->Edit2->setText("1000");
        SplitReady(P("big.bin"), P("out"));
        auto asked = std::make_shared<BoxSeen>();
        auto end = std::make_shared<BoxSeen>();
        const bool writesNothing = answer == "Нет" && !question.contains("Удалить");
        std::optional<ModalScript> script;
        if (writesNothing)
            script.emplace(std::vector<ModalScript::Step>{AnswerBox(asked, answer)});
        else
            script.emplace(std::vector<ModalScript::Step>{AnswerBox(asked, answer), AnswerBox(end)});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY(writesNothing ? asked->seen : end->seen);
        QTRY_COMPARE(JobControls(), AllEnabled);
        QCOMPARE(asked->text, question);
        QCOMPARE(asked->buttons, (QStringList{"Да", "Нет"}));
        const QStringList parts{"0_big.bin", "1_big.bin", "2_big.bin"};
        if (writesNothing || fails) {
            QCOMPARE(QDir(P("out")).entryList(QDir::Files), before);
            for (const QString& name : before)
                if (name != "7_other.bin")
                    QCOMPARE(ReadBytes(P("out/") + name), "old " + name.toUtf8());
            QCOMPARE(end->icon, fails ? QMessageBox::Critical : QMessageBox::NoIcon);
        } else {
            QCOMPARE(end->icon, QMessageBox::NoIcon);
            const bool removed = answer == "Да" && there.contains("3_big.bin");
            QStringList left = parts;
            if (!removed)
                for (const QString& name : there)
                    if (!left.contains(name))
                        left.append(name);
            left.append("7_other.bin");
            left.sort();
            QCOMPARE(QDir(P("out")).entryList(QDir::Files), left);
            for (int n = 0; n < 3; ++n)
                QCOMPARE(ReadBytes(P("out/%1_big.bin").arg(n)), Pattern(3000).mid(n * 1000, 1000));
        }
        QCOMPARE(ReadBytes(P("out/7_other.bin")), QByteArray("another file's part"));
        Form1->Edit2->setText("1");
    }

    // In a shared directory such as /tmp, another user has put a link to a file of ours at a
    // part's name, or at the output's: the job is refused, the box names the link, and the file
    // it leads to stays as it was.
    void plantedLinksAreRefusedAndNamed_data()
    {
        QTest::addColumn<bool>("split");
        QTest::newRow("split, at a part's name") << true;
        QTest::newRow("join, at the output's name") << false;
    }
    void plantedLinksAreRefusedAndNamed()
    {
        QFETCH(bool, split);
        WriteBytes(P("mine.bin"), "the user's own file");
        QDir().mkpath(P("shared"));
        const QString link = P(split ? "shared/1_doc.bin" : "shared/out.bin");
        const QString refused = PlantForeignLink(P("mine.bin"), link);
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        WriteBytes(P("doc.bin"), Pattern(3000));
        if (split) {
            Form1->Edit2->setText("1000");
            SplitReady(P("doc.bin"), P("shared"));
        } else {
            JoinReady({P("doc.bin")}, link);
        }
        auto box = std::make_shared<BoxSeen>();
        QCOMPARE(ClickAndAnswer(box), AllDisabled);
        const QString named = (split ? QStringLiteral("Часть «%1» — символическая ссылка")
                                     : QStringLiteral("Новый файл «%1» ведёт по символической ссылке другого пользователя"))
                                  .arg(link);
        QVERIFY2(box->text.startsWith(named), qPrintable(box->text));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(ReadBytes(P("mine.bin")), QByteArray("the user's own file"));
        QCOMPARE(QDir(P("shared")).entryList(QDir::Files | QDir::System), QStringList{BareName(link)});
        QTRY_COMPARE(JobControls(), AllEnabled);
    }

    void theCopyNeverWaitsForTheWindow()
    {
        WriteBytes(P("a.bin"), Pattern(3, 1));
        WriteBytes(P("b.bin"), Pattern(5, 2));
        JoinReady({P("a.bin"), P("b.bin")}, P("joined.bin"));
        Form1->ProgressBar1->setValue(100); // as an earlier job left it
        // The UI thread is held at the first percent after the start until the worker has written
        // every byte: a worker that waited for each percent to be shown would never get there.
        bool held = false, released = false;
        QMetaObject::Connection holding = connect(Form1->ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
            if (v == 0 || held)
                return;
            held = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!(released = QFileInfo(P("joined.bin")).size() == 8) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QSignalSpy bar(Form1->ProgressBar1, &QProgressBar::valueChanged);
        int barDuringBox = -1;
        auto end = std::make_shared<BoxSeen>();
        ClickAndAnswer(end, &barDuringBox);
        disconnect(holding);
        QVERIFY(released);
        QCOMPARE(BarValues(bar), (QList<int>{0, 12, 25, 38, 50, 62, 75, 88, 100}));
        QCOMPARE(barDuringBox, 100);
        QCOMPARE(Form1->Label3->text(), QStringLiteral("100 %"));
        QCOMPARE(ReadBytes(P("joined.bin")), Pattern(3, 1) + Pattern(5, 2));
        QTRY_COMPARE(JobControls(), AllEnabled);
    }

    void aFailureIsReportedAfterItsLastPercent()
    {
        if (!FileSizeLimit::Supported())
            QSKIP("no file-size limit on this system");
        WriteBytes(P("a.bin"), Pattern(50000, 1));
        JoinReady({P("a.bin")}, P("joined.bin"));
        QSignalSpy bar(Form1->ProgressBar1, &QProgressBar::valueChanged);
        auto box = std::make_shared<BoxSeen>();
        int barDuringBox = -1;
        QList<bool> during;
        {
            // The third chunk passes the limit: 16 % and 33 % are shown, then the write fails.
            FileSizeLimit limit(20000);
            during = ClickAndAnswer(box, &barDuringBox);
        }
        QCOMPARE(box->text, QStringLiteral("Stream write error.\n«%1»: %2").arg(P("joined.bin"), ReasonFor(Fault::TooLarge)));
        QCOMPARE(BarValues(bar), (QList<int>{0, 16, 33}));
        QCOMPARE(barDuringBox, 33);
        QCOMPARE(during, AllDisabled);
        QTRY_COMPARE(JobControls(), AllEnabled);
        QCOMPARE(Form1->Label3->text(), QStringLiteral("33 %"));
    }

    void aSecondJobStartsTheMomentTheFirstGivesTheControlsBack_data()
    {
        QTest::addColumn<bool>("split");
        QTest::newRow("split") << true;
        QTest::newRow("join") << false;
    }
    void aSecondJobStartsTheMomentTheFirstGivesTheControlsBack()
    {
        QFETCH(bool, split);
        const QByteArray bytes = Pattern(300000);
        WriteBytes(P("film.avi"), bytes);
        if (split) {
            Form1->Edit2->setText("100000");
            SplitReady(P("film.avi"), P("out"));
        } else {
            JoinReady({P("film.avi"), P("film.avi")}, P("joined.avi"));
        }
        // Still inside the first job's end steps, its worker not yet returned from them.
        bool again = false;
        QMetaObject::Connection restarting = connect(Form1->N2, &QAction::enabledChanged, this, [&](bool on) {
            if (on && !again) {
                again = true;
                Form1->Button1->click();
            }
        });
        // The second split is asked whether the first one's parts are replaced.
        auto first = std::make_shared<BoxSeen>(), asked = std::make_shared<BoxSeen>(), second = std::make_shared<BoxSeen>();
        std::vector<ModalScript::Step> steps{AnswerBox(first), AnswerBox(second)};
        if (split)
            steps.insert(steps.begin() + 1, AnswerBox(asked, "Да"));
        ModalScript script(steps);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY(second->seen);
        QCOMPARE(asked->seen, split);
        disconnect(restarting);
        QTRY_COMPARE(JobControls(), AllEnabled);
        QCOMPARE(first->text, second->text);
        QCOMPARE(first->icon, QMessageBox::NoIcon);
        if (split)
            QCOMPARE(QDir(P("out")).entryList(QDir::Files).size(), 3);
        else
            QCOMPARE(ReadBytes(P("joined.avi")), bytes + bytes);
    }

    void inputsThatNoLongerMatchThePanelAreRefused_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("split, open dialog cancelled") << "split-empty";
        QTest::newRow("split, list filled by a join set-up") << "split-join-list";
        QTest::newRow("join, open dialog cancelled") << "join-empty";
        QTest::newRow("join, save dialog cancelled") << "join-no-output";
    }
    void inputsThatNoLongerMatchThePanelAreRefused()
    {
        QFETCH(QString, state);
        WriteBytes(P("film.avi"), Pattern(1000));
        WriteBytes(P("other.avi"), Pattern(10));
        if (state.startsWith("split"))
            SplitReady(P("film.avi"), P("out"));
        else
            JoinReady({P("film.avi")}, P("joined.avi"));
        Form1->OpenDialog1->Files.clear();
        if (state == "split-join-list")
            Form1->OpenDialog1->Files = QStringList{P("other.avi")};
        if (state == "join-no-output") {
            Form1->OpenDialog1->Files = QStringList{P("other.avi")};
            Form1->SaveDialog1->Files.clear();
        }
        if (state == "join-empty")
            Form1->SaveDialog1->Files.clear();
        auto box = std::make_shared<BoxSeen>();
        QCOMPARE(ClickAndAnswer(box), AllEnabled);
        QVERIFY2(box->text.startsWith("Выбранные файлы больше не соответствуют"), qPrintable(box->text));
        QVERIFY(!ThreadKlei && !ThreadRezak);
        QCOMPARE(JobControls(), AllEnabled);
        QCOMPARE(QDir(P("out")).entryList(QDir::Files), QStringList());
        QVERIFY(!QFileInfo::exists(P("joined.avi")));
    }

    // Closing the window ends the process at once, in the middle of a part, and so does a kill:
    // over the parts of an earlier split of the same file, every part is as it was (the new set
    // is named only whole), only hidden temporaries are left, and the next split there sweeps them.
    void aSplitEndedMidJobLeavesTheEarlierPartsWhole_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("the window closed") << false;
        QTest::newRow("the process killed") << true;
    }
    void aSplitEndedMidJobLeavesTheEarlierPartsWhole()
    {
        QFETCH(bool, kill);
        WritePattern(P("big.bin"), (qint64(64) << 20) + 12345);
        QVERIFY(SplitInto("big.bin", "1048576"));
        QMap<QString, QByteArray> before;
        for (const QString& name : QDir(P("out")).entryList(QDir::Files))
            before[name] = ReadBytes(P("out/") + name);
        QCOMPARE(before.size(), 65);
        QVERIFY(EndedAsAsked(kill, {P("big.bin"), P("out") + '/'}));
        QMap<QString, QByteArray> after;
        for (const QString& name : QDir(P("out")).entryList(QDir::Files))
            after[name] = ReadBytes(P("out/") + name);
        QStringList differ;
        for (const QString& name : before.keys())
            if (!after.contains(name))
                differ << "gone: " + name;
        for (const QString& name : after.keys())
            if (!before.contains(name))
                differ << "new: " + name;
        QVERIFY2(differ.isEmpty(), qPrintable(differ.join(", ")));
        for (const QString& name : before.keys())
            QVERIFY2(after[name] == before[name], qPrintable(name));
        QVERIFY(SplitInto("big.bin", "1048576"));
        QCOMPARE(TemporariesIn(P("out")), QStringList());
    }

    // Closing the window ends the process at once, in the middle of a job, and so does a kill: no
    // name bears a file that is not whole, nor a part of a set that is not, a file the join would
    // replace is as it was, and the next job in that folder removes the hidden temporaries that the
    // ended one left.
    void aJobEndedMidwayLeavesNoHalfFile_data()
    {
        QTest::addColumn<bool>("split");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<bool>("over");
        QTest::newRow("split, the window closed") << true << false << false;
        QTest::newRow("split, the process killed") << true << true << false;
        QTest::newRow("join, the window closed") << false << false << false;
        QTest::newRow("join, the process killed") << false << true << false;
        QTest::newRow("join over a file, the process killed") << false << true << true;
    }
    void aJobEndedMidwayLeavesNoHalfFile()
    {
        QFETCH(bool, split);
        QFETCH(bool, kill);
        QFETCH(bool, over);
        WriteBytes(P("big.bin"), "");
        QVERIFY(QFile::resize(P("big.bin"), qint64(512) << 20));
        QVERIFY(QDir().mkpath(P("out")));
        if (over)
            WriteBytes(P("out/joined.bin"), "the old joined file");
        QElapsedTimer clock;
        clock.start();
        const QStringList arguments = split ? QStringList{P("big.bin"), P("out") + '/'}
                                            : QStringList{"join", P("out/joined.bin"), P("big.bin"), P("big.bin")};
        QVERIFY(EndedAsAsked(kill, arguments));
        qInfo("the child ended %lld ms after its start", static_cast<long long>(clock.elapsed()));
        const QStringList named = QDir(P("out")).entryList(QDir::Files);
        // No part of a set that is not whole bears a name; a join leaves at most its one temporary.
        QCOMPARE(named, over ? QStringList{"joined.bin"} : QStringList());
        if (over)
            QCOMPARE(ReadBytes(P("out/joined.bin")), QByteArray("the old joined file"));
#ifdef Q_OS_WIN // where a temporary goes with the process until it is whole
        if (!split)
            QCOMPARE(TemporariesIn(P("out")), QStringList());
#else
        if (!split)
            QVERIFY(TemporariesIn(P("out")).size() <= 1);
#endif

        WriteBytes(P("small.bin"), Pattern(1000));
        if (split) {
            QVERIFY(SplitInto("small.bin", "1000"));
        } else {
            JoinJob job;
            job.InputPaths = QStringList{P("small.bin")};
            job.OutputPath = P("out/small.bin");
            QVERIFY(RunRecorded<TThreadKlei>(job).endShown);
        }
        QCOMPARE(TemporariesIn(P("out")), QStringList());
    }
};

QTEST_MAIN(TestLaunch)
#include "tst_launch.moc"
