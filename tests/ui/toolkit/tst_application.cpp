/*
 * Drives message boxes and worker threads on a live event loop and checks what the user would see.
 * ShowMessage blocks in a modal loop, so each test first builds a ModalScript, whose step is
 * handed the modal widget, returns false to be called again, and closes the box before returning
 * true. Results are copied out of the step and compared once the box is gone. Worker tests share
 * results through shared pointers and keep the event loop turning, because calls sent from a
 * worker are served on this thread.
 */
#include "support/modal.h"
#include "toolkit/application.h"
#include "toolkit/exceptions.h"
#include "toolkit/thread.h"

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QTextLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextDocument>
#include <QTextOption>

namespace {

class Thrower : public QObject {
public:
    QString message, detail;
    // Throws straight out of a signal handler, so it may only be connected through BindEvent,
    // whose guard catches it.
    void Click(QObject*) { throw Exception(message, detail); }
};

// A worker whose body is a function.
class FunctionThread : public TThread {
public:
    explicit FunctionThread(std::function<void(TThread&)> body) : body_(std::move(body)) {}

protected:
    // Runs on the worker thread and hands over the thread object itself, so that a body can call
    // Synchronize on it.
    void Execute() override { body_(*this); }

private:
    // Owned by the thread, which may outlive the test that started it; bodies therefore capture
    // shared pointers by value, not references to locals.
    std::function<void(TThread&)> body_;
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Application().Initialize();
        // The box titles compared in later tests come from here.
        Application().Title = QStringLiteral("Тармина");
    }
    // Runs after each data row too; a box left open would otherwise be handed to the next test's
    // script.
    void cleanup() { QVERIFY(QApplication::activeModalWidget() == nullptr); }

    // A long path, as Windows writes it (no place where a word may break), is wrapped within the
    // box and shown whole, never cut at its edge, under the Windows style (whose boxes select no
    // text) as under Fusion; the box still reports the text as it is, and Qt warns of nothing.
    void longPathsAreWrappedWhole_data()
    {
        QTest::addColumn<QString>("style");
        QTest::newRow("Fusion") << "Fusion";
        QTest::newRow("Windows") << "Windows";
    }
    void longPathsAreWrappedWhole()
    {
        QFETCH(QString, style);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Negative sizes")));
        // The name is kept, not the pointer, because setStyle deletes the style it replaces.
        const QString before = QApplication::style()->name();
        QApplication::setStyle(QStyleFactory::create(style));
        // A guard, since a failing QVERIFY returns early and the next tests would run under the
        // wrong style.
        const auto restore = qScopeGuard([&] { QApplication::setStyle(QStyleFactory::create(before)); });
        QString path = QStringLiteral("D:");
        // Each piece adds 17 characters to the first 2, so 20 pieces give 342 and the loop stops
        // after 21, at 359.
        while (path.size() < 350)
            path += QStringLiteral("\\Папка_с_фильмами");
        const QString message = QStringLiteral("Файл разрезан!\r\nЧасти файла в каталоге: ") + path + QLatin1Char('\\');
        // Both start false, so a missing label or document fails the test. They are checked after
        // the box closes because QVERIFY returns without a value, which a step returning bool
        // cannot do.
        bool fits = false, whole = false;
        int looks = 0;
        QString reported;
        ModalScript script({[&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return false;
            // Looked at a few ticks after it shows, once the layout it asked for has been made.
            if (++looks < 5)
                return false;
            reported = box->text();
            auto* label = box->findChild<QLabel*>(QStringLiteral("tarmina_msgbox_text"));
            auto* text = label ? label->findChild<QTextDocument*>() : nullptr;
            if (text) {
                const QSizeF laidOut = text->size();
                // The document's size is fractional and the label's is whole pixels, hence the 1:
                // in a content width of 400, a layout 400.6 wide passes and one 402 wide fails.
                whole = laidOut.width() <= label->contentsRect().width() + 1 && laidOut.height() <= label->height() + 1;
                // Wrapping alone is not enough: the box with its frame must also stay within the
                // part of the screen left free by panels.
                fits = box->screen()->availableGeometry().contains(box->frameGeometry());
            }
            box->accept();
            return true;
        }});
        ShowMessage(message);
        QVERIFY(script.Done());
        // The box reports each CR LF pair as a single line feed.
        QCOMPARE(reported, QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QVERIFY(whole);
        QVERIFY(fits);
    }

    // A path with spaces in its folders' names breaks only after a separator, never inside a name,
    // as Windows writes it as well as POSIX; a copy of the box's text is the text as written.
    void pathsBreakAtTheirSeparatorsOnly_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("path");
        QString posix = QStringLiteral("/media/stick"), windows = QStringLiteral("D:");
        // The names hold spaces, where ordinary word wrapping would break them.
        for (const char* folder : {"Мои фильмы и сериалы", "Сезон первый 2024", "Серия вторая часть", "Старые записи с дачи"}) {
            posix += QLatin1Char('/') + QString::fromUtf8(folder);
            windows += QLatin1Char('\\') + QString::fromUtf8(folder);
        }
        for (const char* style : {"Fusion", "Windows"}) {
            QTest::newRow(qPrintable(QStringLiteral("POSIX, %1").arg(style))) << style << posix + QStringLiteral("/0_film.avi");
            QTest::newRow(qPrintable(QStringLiteral("Windows, %1").arg(style))) << style << windows + QStringLiteral("\\0_film.avi");
        }
    }
    void pathsBreakAtTheirSeparatorsOnly()
    {
        QFETCH(QString, style);
        QFETCH(QString, path);
        const QString before = QApplication::style()->name();
        QApplication::setStyle(QStyleFactory::create(style));
        const auto restore = qScopeGuard([&] { QApplication::setStyle(QStyleFactory::create(before)); });
        const QString message = QStringLiteral("Stream write error.\n«%1»: No space left on device").arg(path);
        // Lists rather than single values, so that a label that was not found leaves them empty
        // and fails the checks below.
        QStringList breaks, copied;
        int looks = 0;
        ModalScript script({[&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || ++looks < 5)
                return false;
            auto* label = box->findChild<QLabel*>(QStringLiteral("tarmina_msgbox_text"));
            auto* text = label ? label->findChild<QTextDocument*>() : nullptr;
            if (text) {
                // Each place a line ends inside the quotes: the letters either side of it.
                for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
                    const QString shown = block.text();
                    // The last line is left out, since it ends with the block and not at a wrap.
                    for (int i = 0; i + 1 < block.layout()->lineCount(); ++i) {
                        const int end = block.layout()->lineAt(i).textStart() + block.layout()->lineAt(i).textLength();
                        const QString visible = QString(shown).remove(QChar(0x200B));
                        // The break's position is counted again without zero-width spaces. With
                        // one after the second slash in «/a/b», a line ending behind it has end 5
                        // and at 4, which records "/a/|b»".
                        const qsizetype at = shown.left(end).remove(QChar(0x200B)).size();
                        // In a block without quotes both searches give -1, so the second condition
                        // fails and its breaks are skipped. Breaks in the reason after the closing
                        // quote are skipped too.
                        if (shown.indexOf(QChar(0x00AB)) < end && end <= shown.indexOf(QChar(0x00BB)))
                            breaks << visible.mid(at - 3, 3) + QLatin1Char('|') + visible.mid(at, 3);
                    }
                }
                // Selects and copies as a user would, so characters added only for wrapping would
                // show up in the clipboard.
                label->setSelection(0, static_cast<int>(label->text().size()));
                QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
                copied << QGuiApplication::clipboard()->text();
            }
            box->accept();
            return true;
        }});
        ShowMessage(message);
        QVERIFY(script.Done());
        // With no breaks the loop below would pass without having checked anything.
        QVERIFY2(!breaks.isEmpty(), "the path fits on one line: the row shows nothing");
        // Index 2 is the last character before the bar, the one the line ended on.
        for (const QString& at : breaks)
            QVERIFY2(at[2] == QLatin1Char('/') || at[2] == QLatin1Char('\\'), qPrintable(at));
        QCOMPARE(copied, QStringList{message});
    }

    // The rows fix when a full stop is added: after a last character that sorts above the stop
    // (0x2E), such as a letter or digit, but not after a blank (0x20), "!" (0x21), ")" (0x29), a
    // comma (0x2C) or the stop itself.
    void handlerErrorsGoToTheErrorBox_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shown");
        QTest::newRow("full stop") << "Done." << "" << "Done.";
        QTest::newRow("exclamation") << "Stop!" << "" << "Stop!";
        QTest::newRow("parenthesis") << "List index out of bounds (0)" << "" << "List index out of bounds (0)";
        QTest::newRow("blank") << "Ends in a blank " << "" << "Ends in a blank ";
        QTest::newRow("letter") << "Stream read error" << "" << "Stream read error.";
        QTest::newRow("digit") << "Error 5" << "" << "Error 5.";
        QTest::newRow("cyrillic") << "Ошибка" << "" << "Ошибка.";
        QTest::newRow("quote") << "'12a' is not a valid integer value" << "" << "'12a' is not a valid integer value.";
        QTest::newRow("comma sorts before the stop") << "a," << "" << "a,";
        // The stop closes the message, not the detail, which follows on its own line unchanged.
        QTest::newRow("the file and the reason below") << "Stream write error" << "«/media/stick/1_film.avi»: No space left on device"
                                                       << "Stream write error.\n«/media/stick/1_film.avi»: No space left on device";
    }
    void handlerErrorsGoToTheErrorBox()
    {
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(QString, shown);
        QPushButton button;
        Thrower thrower;
        thrower.message = message;
        thrower.detail = detail;
        BindEvent(&button, &QPushButton::clicked, &thrower, &Thrower::Click);
        auto box = std::make_shared<BoxSeen>();
        ModalScript script({AnswerBox(box)});
        button.click(); // the exception stops at the guard; it would abort the test otherwise
        QVERIFY(box->seen);
        QCOMPARE(box->text, shown);
        QCOMPARE(box->title, QStringLiteral("Тармина"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->buttons, QStringList{"OK"});
    }

    void plainMessageBox()
    {
        auto box = std::make_shared<BoxSeen>();
        ModalScript script({AnswerBox(box)});
        // CR LF must count as one break and a lone CR as one as well; replacing each CR by itself
        // first would leave an empty line after the first word.
        ShowMessage(QStringLiteral("Первая\r\nвторая\rтретья"));
        QVERIFY(box->seen);
        QCOMPARE(box->text, QStringLiteral("Первая\nвторая\nтретья"));
        QCOMPARE(box->title, QStringLiteral("Тармина"));
        QCOMPARE(box->icon, QMessageBox::NoIcon);
        QCOMPARE(box->buttons, QStringList{"OK"});
        QVERIFY(box->applicationModal);
    }

    void plainMessageBoxIsCentred()
    {
        QPoint centre;
        QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        ModalScript script({[&](QWidget* modal) {
            // Measured while the box is still up.
            centre = modal->geometry().center();
            modal->close();
            return true;
        }});
        ShowMessage(QStringLiteral("x"));
        // The sum of both offsets counts: 2 across and 2 down passes, 3 and 2 does not.
        QVERIFY2((centre - screenCentre).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1,%2 vs %3,%4").arg(centre.x()).arg(centre.y()).arg(screenCentre.x()).arg(screenCentre.y())));
    }

    void synchronizeRaisesInTheWorker()
    {
        auto caught = std::make_shared<QString>();
        auto onUi = std::make_shared<bool>(false);
        auto* worker = new FunctionThread([caught, onUi](TThread& self) {
            try {
                self.Synchronize([onUi] {
                    *onUi = QThread::currentThread() == qApp->thread();
                    // Thrown on the UI thread, yet caught around Synchronize in the worker: the
                    // call carries the exception back to its caller.
                    throw EWriteError(QStringLiteral("Stream write error"));
                });
            } catch (const Exception& e) {
                *caught = e.Message();
            }
        });
        worker->Start();
        // Waiting this way keeps processing events; a wait that blocked this thread would leave
        // the worker stuck in Synchronize.
        QTRY_COMPARE(*caught, QStringLiteral("Stream write error"));
        QVERIFY(*onUi);
    }

    void synchronizeIsServedInsideModalLoops()
    {
        auto served = std::make_shared<bool>(false);
        // The box stays open until the worker's call has run inside its loop.
        ModalScript script({[served](QWidget* modal) {
            // If calls were served only by the outer loop, this would stay false and ShowMessage
            // would not return.
            if (!*served)
                return false;
            modal->close();
            return true;
        }});
        auto* worker = new FunctionThread([served](TThread& self) { self.Synchronize([served] { *served = true; }); });
        worker->Start();
        ShowMessage(QStringLiteral("waiting"));
        QVERIFY(*served);
        QVERIFY(script.Done());
    }

    // Nobody waits for a queued call: what it raises goes to the error box that the application
    // installed in the thread class.
    void aQueuedCallThatFailsIsShownInTheErrorBox()
    {
        auto box = std::make_shared<BoxSeen>();
        ModalScript script({AnswerBox(box)});
        auto* worker = new FunctionThread([](TThread&) {
            // Queue does not wait for the call, so the worker may already have ended when it
            // throws and there is no caller to raise the error in.
            TThread::Queue([] { throw EWriteError(QStringLiteral("Stream write error"), FileFailure("/x.bin", "No space")); });
        });
        worker->Start();
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->text, QStringLiteral("Stream write error.\n«/x.bin»: No space"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        // Lets the worker finish before the next test, which also waits for the count to reach
        // zero.
        QTRY_COMPARE(TThread::Running(), 0);
    }

    void escapingExceptionIsKeptAndTheThreadFreesItself()
    {
        auto seen = std::make_shared<QString>();
        auto* worker = new FunctionThread([](TThread&) { throw EReadError(QStringLiteral("Stream read error")); });
        worker->Priority = TThreadPriority::tpHighest;
        // Rethrowing is how the stored exception's text is read; FatalException must not be null
        // here, as rethrow_exception requires.
        worker->OnTerminate = [seen](TThread& t) {
            try {
                std::rethrow_exception(t.FatalException());
            } catch (const Exception& e) {
                *seen = e.Message();
            }
        };
        worker->Start();
        QTRY_COMPARE(*seen, QStringLiteral("Stream read error"));
        // The test does not delete the worker; the running count dropping to zero shows that it
        // has gone.
        QTRY_COMPARE(TThread::Running(), 0);
    }
};

// Supplies the QApplication that the boxes need and runs the private slots, with initTestCase
// before the tests.
QTEST_MAIN(TestApplication)
#include "tst_application.moc"
