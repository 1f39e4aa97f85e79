#include "app/mainform.h"
#include "app/splitsetup.h"
#include "toolkit/dialogs.h"
#include "support/fixture.h"
#include "support/modal.h"
#include "support/window.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include "toolkit/taskbarcalls_windows.h"
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <memory>

// What the taskbar was told, one entry a call: "12" a percent, "error" the failure, "none" no
// progress; "flash" a request for attention.
class TaskbarRecord : public QObject {
    Q_OBJECT

public:
    QStringList said;

#ifdef Q_OS_WIN
    HWND window = nullptr;
    TaskbarRecord()
    {
        win::taskbarReplaced.SetProgressValue = [this](HWND hwnd, ULONGLONG done, ULONGLONG total) {
            Note(hwnd, total == 100 ? QString::number(done) : QStringLiteral("out of %1").arg(total));
            return S_OK;
        };
        win::taskbarReplaced.SetProgressState = [this](HWND hwnd, TBPFLAG state) {
            Note(hwnd, state == TBPF_ERROR ? QStringLiteral("error")
                       : state == TBPF_NOPROGRESS ? QStringLiteral("none") : QStringLiteral("state %1").arg(state));
            return S_OK;
        };
        win::taskbarReplaced.FlashWindowEx = [this](const FLASHWINFO* flash) {
            Note(flash->hwnd, QStringLiteral("flash"));
            return TRUE;
        };
    }
    ~TaskbarRecord() override { win::taskbarReplaced = {}; }
    // The calls are recorded as they are made.
    void CatchUp() {}
    void Note(HWND hwnd, const QString& what)
    {
        said << (hwnd == reinterpret_cast<HWND>(Form1->winId()) ? what : QStringLiteral("another window: ") + what);
    }
#else
    // The launcher entry's signals as a dock hears them, on a connection of its own.
    bool Listen(const QString& address)
    {
        QDBusConnection dock = QDBusConnection::connectToBus(address, QStringLiteral("dock"));
        listening = dock.isConnected();
        return dock.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                            QStringLiteral("Update"), this, SLOT(Update(QString, QVariantMap)));
    }

    // Whatever the program has sent by now has been heard: the bus hands one sender's messages on
    // in order, so once the dock has answered a ping from the program's connection, the signals
    // sent before it are in the dock's queue.
    void CatchUp()
    {
        if (!listening)
            return;
        const QString dock = QDBusConnection(QStringLiteral("dock")).baseService();
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(dock, QStringLiteral("/"),
                                                                          QStringLiteral("org.freedesktop.DBus.Peer"),
                                                                          QStringLiteral("Ping")));
        QCoreApplication::processEvents();
    }

public slots:
    void Update(const QString& entry, const QVariantMap& properties)
    {
        QString what = properties.value(QStringLiteral("progress-visible")).toBool()
                           ? QString::number(qRound(properties.value(QStringLiteral("progress")).toDouble() * 100))
                           : QStringLiteral("none");
        if (entry != QLatin1String("application://org.tarmina.Tarmina.desktop"))
            what = entry + QLatin1String(": ") + what;
        said << what;
    }

private:
    bool listening = false;
#endif
};

namespace {

#ifndef Q_OS_WIN
// A session bus of the test's own: dbus-daemon started by a plain fork and exec (a QProcess
// child would keep the thread sanitizer from the job's threads), its address read from its pipe.
struct SessionBus {
    pid_t daemon = -1;
    QString address;

    SessionBus()
    {
        int said[2];
        if (::pipe(said) != 0)
            return;
        daemon = ::fork();
        if (daemon == 0) {
            // The bus goes with the test, however it ends, and keeps none of its output open.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(said[1], STDOUT_FILENO);
            const int nowhere = ::open("/dev/null", O_WRONLY);
            ::dup2(nowhere, STDERR_FILENO);
            ::close(nowhere);
            ::close(said[0]);
            ::close(said[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(said[1]);
        QByteArray line;
        char c;
        for (ssize_t n; (n = ::read(said[0], &c, 1)) != 0 && c != '\n';)
            if (n > 0)
                line += c;
            else if (errno != EINTR)
                break;
        ::close(said[0]);
        address = QString::fromUtf8(line);
    }
    ~SessionBus()
    {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    }
};
#endif

} // namespace

class TestTaskbar : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString P(const QString& name) const { return tmp->filePath(name); }
    // Where the suite is run with no session bus at all: the jobs run as before and nothing is said.
    bool noBus = !qEnvironmentVariableIsEmpty("TARMINA_TEST_NO_BUS");
#ifndef Q_OS_WIN
    std::unique_ptr<SessionBus> bus;
#endif

    // A split of 10 000 bytes in parts of 100 into `target`, set up.
    void SplitInto(const QString& target)
    {
        WritePattern(P("film.avi"), 10000);
        Form1->Edit2->setText(QStringLiteral("100"));
        SplitReady(P("film.avi"), target);
    }

    // Presses Выполнить and answers the box that ends the job: what the taskbar had been told by
    // the time the box came, and what the box said.
    QStringList RunJob(TaskbarRecord& record, std::shared_ptr<BoxSeen> box)
    {
        QStringList atBox;
        auto answer = AnswerBox(box);
        ModalScript script({[&, answer](QWidget* modal) {
            record.CatchUp();
            atBox = record.said;
            return answer(modal);
        }});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        [&] { QTRY_VERIFY(box->seen); }();
        [&] { QTRY_VERIFY(Form1->N2->isEnabled()); }();
        return atBox;
    }

private slots:
    void initTestCase()
    {
#ifndef Q_OS_WIN
        if (noBus) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarmina-test-bus");
        } else {
            bus = std::make_unique<SessionBus>();
            if (bus->address.isEmpty())
                QSKIP("dbus-daemon did not start (Debian's dbus-daemon)");
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address.toUtf8());
        }
#endif
        CreateMainForm();
    }
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        // The user waits in front of the window, unless a row says otherwise.
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // Nothing is said where there is no bus, or no taskbar: no warning, no error.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("bus|taskbar|COM"),
                                                QRegularExpression::CaseInsensitiveOption));
    }
    void cleanup() { QCOMPARE(StrayWindows(), QStringList()); }

    // Every percent the bar shows, once, while the job runs; nothing once the end box is closed.
    void aJobShowsItsPercentInTheTaskbar()
    {
        TaskbarRecord record;
#ifndef Q_OS_WIN
        if (!noBus)
            QVERIFY(record.Listen(bus->address));
#endif
        QDir().mkdir(P("out"));
        SplitInto(P("out"));
        Form1->ProgressBar1->setValue(100); // as an earlier job left it
        QSignalSpy bar(Form1->ProgressBar1, &QProgressBar::valueChanged);
        auto box = std::make_shared<BoxSeen>();
        const QStringList atBox = RunJob(record, box);
        QCOMPARE(box->icon, QMessageBox::NoIcon);
        QStringList percents;
        for (int value : BarValues(bar))
            percents << QString::number(value);
        QCOMPARE(percents.size(), 101);
        if (noBus)
            return; // the job ran as before, and nothing was said of the missing bus
        record.CatchUp();
        QCOMPARE(record.said, percents + QStringList{"none"});
        QCOMPARE(atBox, percents);
    }

    // A failed job shows it until its error box is closed.
    void aFailedJobShowsTheFailure()
    {
        TaskbarRecord record;
#ifndef Q_OS_WIN
        if (noBus)
            QSKIP("no bus to listen on");
        QVERIFY(record.Listen(bus->address));
#endif
        SplitInto(P("gone"));
        auto box = std::make_shared<BoxSeen>();
        const QStringList atBox = RunJob(record, box);
        QCOMPARE(box->icon, QMessageBox::Critical);
#ifdef Q_OS_WIN
        QCOMPARE(atBox, (QStringList{"0", "error"}));
        QCOMPARE(record.said, (QStringList{"0", "error", "none"}));
#else
        // The launcher entry knows no failure: its bar goes as the box comes.
        record.CatchUp();
        QCOMPARE(record.said, (QStringList{"0", "none"}));
        QCOMPARE(atBox, (QStringList{"0", "none"}));
#endif
    }

#ifdef Q_OS_WIN
    // The button flashes where the job ends behind another window, not where it ends in front.
    // (On X, the X test hears the window ask for attention.)
    void aJobEndingBehindAnotherWindowFlashesItsButton()
    {
        TaskbarRecord record;
        QDir().mkdir(P("out"));
        SplitInto(P("out"));
        auto box = std::make_shared<BoxSeen>();
        QVERIFY(!RunJob(record, box).contains(QStringLiteral("flash")));

        QDir().mkdir(P("behind"));
        SplitInto(P("behind"));
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        record.said.clear();
        box = std::make_shared<BoxSeen>();
        const QStringList atBox = RunJob(record, box);
        QCOMPARE(atBox.count(QStringLiteral("flash")), 1);
    }
#endif
};

QTEST_MAIN(TestTaskbar)
#include "tst_taskbar.moc"
