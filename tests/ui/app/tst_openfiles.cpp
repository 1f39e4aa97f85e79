// Files that come from outside the window (dropped on it, or named on the command line) lead
// into the same set-ups as the menu, with the same checks.
#include "app/mainform.h"
#include "app/selectdir.h"
#include "support/fixture.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/dirlist.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A drag of these URLs over the main window and, when it is accepted, its drop.
bool Drop(const QList<QUrl>& urls)
{
    // Can live on the stack although the events merely point to it, because sendEvent returns
    // after the event has been handled.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = Form1->rect().center();
    // Keeps the order of a real drag: enter, move, drop. A drag refused on entry gets no further
    // events, and the result is then false; otherwise it is the drop's own answer.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(Form1, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(Form1, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(Form1, &drop);
    return drop.isAccepted();
}

QList<QUrl> Urls(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

} // namespace

class TestOpenFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // An absolute path inside the current test's directory; usable once init() has created it.
    QString P(const QString& name) const { return tmp->filePath(name); }

    // Presses "Выполнить" and closes the end box.
    void RunTheJob()
    {
        // Shared with the script's step, which fills it in when the box appears. The script must
        // exist before the click, as it answers the box that the job ends with.
        auto end = std::make_shared<BoxSeen>();
        ModalScript script({AnswerBox(end)});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY(end->seen);
        // The end box of a successful job has no icon; for any other box its text becomes the
        // failure message.
        QVERIFY2(end->icon == QMessageBox::NoIcon, qPrintable(end->text));
        // The menu command being enabled again marks the window as ready for the next step.
        QTRY_VERIFY(Form1->N1->isEnabled());
    }

private slots:
    void initTestCase() { CreateMainForm(); }
    void init()
    {
        // Replacing the pointer deletes the previous test's QTemporaryDir, and its files with it.
        // The new directory is made before the old one goes, so their paths differ.
        tmp = std::make_unique<QTemporaryDir>();
        QDir().mkpath(P("out"));
        // The form outlives the tests, so the panels and button left by the previous set-up are
        // reset here.
        Form1->GroupBox1->hide();
        Form1->GroupBox2->hide();
        Form1->Button1->setEnabled(false);
    }
    void cleanup() { QCOMPARE(StrayWindows(), QStringList()); }

    void oneFileDroppedIsSplit()
    {
        WriteBytes(P("film.avi"), Pattern(5000));
        // Chosen beforehand so that the later check on RadioButton1 proves the set-up goes back to
        // bytes.
        Form1->RadioButton3->setChecked(true);
        // The file manager the file comes from is the active window.
        QWidget fileManager;
        fileManager.setWindowTitle(QStringLiteral("file manager"));
        fileManager.show();
        fileManager.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&fileManager));
        auto chooser = std::make_shared<ChooserSeen>();
        QWidget* activeInChooser = nullptr;
        int looks = 0;
        auto inChooser = InChooser(chooser, [&](TSelectDir* c) {
            c->DirectoryListBox1->SetDirectory(P("out"));
            PressOK(c);
        });
        // The chooser is given a moment to become active, as a window manager would make it.
        ModalScript script({[&](QWidget* modal) {
            // Returning false makes the script look again later. After the fiftieth look the step
            // goes on regardless, so a chooser that never becomes active fails the comparison
            // below instead of blocking the test.
            activeInChooser = QApplication::activeWindow();
            if (modal == SelectDir && activeInChooser != SelectDir && ++looks < 50)
                return false;
            return inChooser(modal);
        }});
        QVERIFY(Drop(Urls({P("film.avi")})));
        // Acceptance of the drop does not mean the set-up is over, so the test waits until the
        // chooser has been answered.
        QTRY_VERIFY(script.Done());
        QCOMPARE(activeInChooser, SelectDir);
        // Then the window has the keyboard, at the part size: no click needed before typing it.
        QTRY_COMPARE(QApplication::activeWindow(), Form1);
        QCOMPARE(QApplication::focusWidget(), Form1->Edit2);
        fileManager.close();
        // The chooser opened in the dropped file's own folder, before the step moved it to "out".
        QCOMPARE(chooser->directory, tmp->path());
        QTRY_VERIFY(Form1->GroupBox2->isVisible());
        QCOMPARE(Form1->Edit3->text(), QStringLiteral("film.avi"));
        QCOMPARE(Form1->Label7->text(), QStringLiteral("5000"));
        QVERIFY(Form1->RadioButton1->isChecked());
        QCOMPARE(Form1->OpenDialog1->Files, QStringList{NativePath(P("film.avi"))});
        QCOMPARE(TargetDir, NativePath(P("out") + '/'));
        // 5000 bytes in parts of 2000 give files of 2000, 2000 and 1000 bytes, numbered from 0;
        // put together in that order they must equal the source.
        Form1->Edit2->setText("2000");
        RunTheJob();
        QCOMPARE(ReadBytes(P("out/0_film.avi")) + ReadBytes(P("out/1_film.avi")) + ReadBytes(P("out/2_film.avi")),
                 Pattern(5000));
    }

    // Dropped files join in the order they are joined in wherever each lies: the parts of one file
    // by their numbers (one still on the stick, the others on the disk), other files by name in
    // natural order, then by folder. `dropped` are the files in the order dropped, `order` their
    // names as the list shows them.
    void droppedFilesJoinInTheirOrder_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("parts from two folders") << QStringList{"disk/2_film.avi", "stick/0_film.avi", "disk/1_film.avi"}
                                                << QStringList{"stick/0_film.avi", "disk/1_film.avi", "disk/2_film.avi"}
                                                << "film.avi";
        QTest::newRow("other files") << QStringList{"disk/x10", "stick/x2", "disk/y", "disk/x2"}
                                     << QStringList{"disk/x2", "stick/x2", "disk/x10", "disk/y"} << "";
    }
    void droppedFilesJoinInTheirOrder()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, order);
        QFETCH(QString, proposed);
        QDir().mkpath(P("disk"));
        QDir().mkpath(P("stick"));
        const bool parts = !proposed.isEmpty();
        QByteArray joined;
        QStringList paths, names;
        for (const QString& file : order) {
            // Parts one size each, the last smaller; other files of sizes of their own.
            const QByteArray bytes = Pattern(parts ? (file == order.last() ? 300 : 1000) : 100 + joined.size(), joined.size());
            WriteBytes(P(file), bytes);
            joined += bytes;
            names << QFileInfo(file).fileName();
        }
        for (const QString& file : dropped)
            paths << P(file);
        auto reminder = std::make_shared<BoxSeen>();
        auto saved = std::make_shared<QString>();
        auto shown = std::make_shared<std::optional<QString>>();
        ModalScript script({AnswerBox(reminder), NoteFolder(saved, NoteProposedName(shown, ChooseFiles(P("out"), {"joined.bin"})))});
        QVERIFY(Drop(Urls(paths)));
        QTRY_VERIFY(script.Done());
        QCOMPARE(reminder->text, QStringLiteral("Ввод имени нового файла!"));
        // Files handed in count as a folder used: the save dialog opens where the first one is.
        QCOMPARE(QDir(*saved), QDir(QFileInfo(P(order.first())).path()));
        QCOMPARE(shown->value_or("<none>"), proposed);
        QTRY_VERIFY(Form1->GroupBox1->isVisible());
        QCOMPARE(MemoLines(), names);
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("joined.bin"));
        RunTheJob();
        QCOMPARE(ReadBytes(P("out/joined.bin")), joined);
    }

    void refusedDrops_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a directory") << "directory";
#ifndef Q_OS_WIN // a named pipe is no file on Windows
        QTest::newRow("a pipe") << "pipe";
#endif
        QTest::newRow("a file that is gone") << "gone";
    }
    void refusedDrops()
    {
        QFETCH(QString, kind);
        const QString path = P("thing");
        // For "gone" nothing is created, so the path simply does not exist.
        if (kind == "directory")
            QDir().mkpath(path);
#ifndef Q_OS_WIN
        if (kind == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        WriteBytes(P("a.bin"), "a");
        const QString message = kind == "directory" ? "«%1» — это каталог, а не файл. Выберите файл."
                                : kind == "pipe" ? "«%1» — не обычный файл (устройство, канал или сокет). Выберите обычный файл."
                                                 : "Файл «%1» не найден.";
        auto box = std::make_shared<BoxSeen>();
        ModalScript script({AnswerBox(box)});
        // The drop itself is accepted and the refusal comes as a message box. A good file goes
        // first, which shows that one bad entry stops the whole set.
        QVERIFY(Drop(Urls({P("a.bin"), path})));
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->text, message.arg(NativePath(path)));
        QCOMPARE(box->icon, QMessageBox::Critical);
        // Nothing changed, and the window is usable.
        QVERIFY(!Form1->GroupBox1->isVisible() && !Form1->GroupBox2->isVisible());
        QVERIFY(!Form1->Button1->isEnabled() && Form1->N1->isEnabled() && Form1->N2->isEnabled());
    }

    // A name relative to a working folder that was removed while the program ran leads from a
    // folder nobody can see: it is refused by name, even where it reaches a file.
    void aNameFromAGoneWorkingFolderIsRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows removes no process's working folder");
#else
        WriteBytes(P("a.bin"), "a");
        QVERIFY(QDir().mkpath(P("gone")));
        const QString kept = QDir::currentPath();
        QVERIFY(QDir::setCurrent(P("gone")));
        QVERIFY(QDir().rmdir(P("gone")));
        auto box = std::make_shared<BoxSeen>();
        {
            ModalScript script({AnswerBox(box)});
            Application().Guard([] { Form1->OpenFiles({"../a.bin"}); });
            QTRY_VERIFY(box->seen);
        }
        QVERIFY(QDir::setCurrent(kept));
        QCOMPARE(box->text, QStringLiteral("Имя «../a.bin» задано относительно рабочего каталога «%1», а этого каталога "
                                           "больше нет. Укажите полный путь к файлу.")
                                .arg(P("gone")));
        QVERIFY(!Form1->GroupBox1->isVisible() && !Form1->GroupBox2->isVisible());
#endif
    }

    void aDropIsRefusedWhileAJobRuns()
    {
        WriteBytes(P("big.bin"), "");
        // 256 MB, enough for the progress to pass through values between 0 and 100 while the job
        // runs; parts of 64 MB make four files.
        QVERIFY(QFile::resize(P("big.bin"), qint64(256) << 20));
        WriteBytes(P("other.bin"), "x");
        Form1->OpenDialog1->Files = QStringList{P("big.bin")};
        ModalScript chooser({InChooser(std::make_shared<ChooserSeen>(), [this](TSelectDir* c) {
            c->DirectoryListBox1->SetDirectory(P("out"));
            PressOK(c);
        })});
        Form1->SplitSetUp();
        // Size and unit are entered after the set-up because the set-up selects bytes again.
        Form1->Edit2->setText("64");
        Form1->RadioButton3->setChecked(true);
        int refused = 0, tried = 0;
        QMetaObject::Connection dropping = connect(Form1->ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) {
            // Acts once, in the middle of the job. The file dropped is an ordinary one, so the
            // refusal can be put down to the running job.
            if (v > 0 && v < 100 && !tried) {
                tried = 1;
                refused = !Drop(Urls({P("other.bin")}));
            }
        });
        RunTheJob();
        // The handler refers to local variables while the progress bar lives on, so it must not
        // outlast this function.
        disconnect(dropping);
        QCOMPARE(tried, 1);
        QVERIFY(refused);
        QCOMPARE(Form1->Edit3->text(), QStringLiteral("big.bin"));
        QCOMPARE(Form1->OpenDialog1->Files, QStringList{P("big.bin")});
    }

    // A dropped address whose name is not UTF-8 is refused, the file of the name that the text
    // type would make of it (with U+FFFD) untouched.
    void aDroppedNameThatIsNotUtf8IsRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows names are text");
#else
        // The byte FF occurs nowhere in valid UTF-8, so this name cannot be turned into text and
        // back unchanged.
        const QByteArray raw = QFile::encodeName(tmp->path()) + "/\xff.bin";
        // Makes an empty regular file straight from the bytes; a QString path could not name it.
        QVERIFY(::mknod(raw.constData(), S_IFREG | 0644, 0) == 0);
        WriteBytes(P(QStringLiteral("\uFFFD.bin")), "the other file");
        // Slashes are kept and FF becomes %FF, so the address carries the exact bytes of the name.
        const QUrl url = QUrl::fromEncoded("file://" + raw.toPercentEncoding("/"));
        auto box = std::make_shared<BoxSeen>();
        // Whatever comes up is answered: a set-up that went on would open the chooser.
        ModalScript script({[box](QWidget* modal) {
            if (qobject_cast<QMessageBox*>(modal))
                return AnswerBox(box)(modal);
            Cancel()(modal);
            return true;
        }});
        QVERIFY(Drop({url}));
        QTRY_VERIFY(script.Done());
        QCOMPARE(box->text, QStringLiteral("Имя «%1» не передать системе без искажения: в нём есть байты не в "
                                           "кодировке UTF-8. Файл не открыт; переименуйте его.")
                                .arg(QFile::decodeName(raw)));
        QVERIFY(!Form1->GroupBox1->isVisible() && !Form1->GroupBox2->isVisible());
        QCOMPARE(ReadBytes(P(QStringLiteral("\uFFFD.bin"))), QByteArray("the other file"));
        ::unlink(raw.constData());
#endif
    }

    void onlyLocalFilesAreTaken()
    {
        WriteBytes(P("a.bin"), "a");
        // One remote address is enough to turn down the whole drop, even though the local file
        // beside it exists.
        QVERIFY(!Drop({QUrl::fromLocalFile(P("a.bin")), QUrl("https://example.org/b.bin")}));
        QVERIFY(!Form1->GroupBox1->isVisible() && !Form1->GroupBox2->isVisible());
    }
};

// Creates the QApplication before the test object, which the widgets built in initTestCase
// require.
QTEST_MAIN(TestOpenFiles)
#include "tst_openfiles.moc"
