// Explorer's own dialogs, as Windows shows them to the join set-up, answered through the keyboard
// as a user answers them: Ctrl+A in the open dialog's list, a name typed into the save dialog's
// field. Under wine, on an X server: the system's dialogs need a display.
#include "app/mainform.h"
#include "support/fixture.h"
#include "support/window.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <windows.h>
#include <commctrl.h>

namespace {

using namespace std::chrono_literals;

// A visible, enabled top-level window of this process that `wanted` takes.
HWND OurWindow(const std::function<bool(HWND)>& wanted)
{
    struct Search {
        const std::function<bool(HWND)>* wanted;
        HWND found = nullptr;
    } search{&wanted};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window) || !::IsWindowEnabled(window) ||
                !(*search->wanted)(window))
                return TRUE;
            search->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

QString ClassOf(HWND window)
{
    wchar_t name[256] = {};
    const int length = ::GetClassNameW(window, name, 256);
    return QString::fromWCharArray(name, length);
}

// The system's dialog box class.
bool IsDialog(HWND window)
{
    return ClassOf(window) == QLatin1String("#32770");
}

// The first window of the class under `parent`, at any depth.
HWND ChildOfClass(HWND parent, const QString& wanted)
{
    struct Search {
        const QString* wanted;
        HWND found = nullptr;
    } search{&wanted};
    ::EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            if (ClassOf(window) != *search->wanted)
                return TRUE;
            search->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Keys through the system's input, as the keyboard gives them to the window that has the focus.
void Press(WORD key, WORD modifier = 0)
{
    std::vector<INPUT> inputs;
    const auto add = [&inputs](WORD code, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (modifier)
        add(modifier, false);
    add(key, false);
    add(key, true);
    if (modifier)
        add(modifier, true);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void Type(const QString& text)
{
    for (const QChar c : text) {
        INPUT input[2] = {};
        for (int i = 0; i < 2; ++i) {
            input[i].type = INPUT_KEYBOARD;
            input[i].ki.wScan = c.unicode();
            input[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
        }
        ::SendInput(2, input, sizeof(INPUT));
    }
}

// The user's hands, on a thread of their own: the system's dialogs hold the window's thread in
// their own loop. Each step waits for its window; what went wrong is kept for the test to say.
class User {
public:
    explicit User(std::function<void(User&)> script)
    {
        thread_ = std::thread([this, script = std::move(script)] {
            script(*this);
            // What a failed step left open is closed, so that the test goes on to say why.
            for (int tick = 0; !failure.isEmpty() && tick < 100; ++tick) {
                if (HWND left = OurWindow([](HWND w) { return w != Main(); }))
                    ::PostMessageW(left, WM_CLOSE, 0, 0);
                std::this_thread::sleep_for(100ms);
            }
            done_ = true;
        });
    }
    ~User()
    {
        stop_ = true;
        thread_.join();
    }
    bool Done() const { return done_; }
    QString failure;

    // Waits for what `find` finds (up to a minute): none once the test stops or time is up.
    HWND WaitFor(const QString& what, const std::function<HWND()>& find)
    {
        for (int tick = 0; tick < 600 && !stop_; ++tick) {
            if (HWND found = find())
                return found;
            std::this_thread::sleep_for(100ms);
        }
        if (failure.isEmpty())
            failure = QStringLiteral("no %1 came").arg(what);
        return nullptr;
    }
    // Gives the focus to a control of a dialog, as Tab does.
    static void Focus(HWND dialog, HWND control)
    {
        ::SetForegroundWindow(dialog);
        ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        std::this_thread::sleep_for(300ms);
    }
    static void Settle() { std::this_thread::sleep_for(300ms); }
    static HWND Main() { return main_; }

    // The system's dialog that comes next (not `besides`, which is going).
    HWND WaitForDialog(const QString& what, HWND besides = nullptr)
    {
        return WaitFor(what, [besides] { return OurWindow([besides](HWND w) { return w != besides && IsDialog(w); }); });
    }
    // Waits until `window` is no longer shown.
    bool WaitGone(const QString& what, HWND window)
    {
        return WaitFor(what, [window] { return ::IsWindowVisible(window) ? nullptr : Main(); }) != nullptr;
    }
    // `text` typed into a dialog's name field, then Enter.
    bool TypeIntoField(HWND dialog, const QString& text)
    {
        HWND field = WaitFor("name field", [dialog] { return ChildOfClass(dialog, QStringLiteral("Edit")); });
        if (!field)
            return false;
        Focus(dialog, field);
        Type(text);
        Settle();
        Press(VK_RETURN);
        return true;
    }
    // Enter in the program's own window that comes next (a box, the chooser: Enter is their
    // default button), and it goes.
    bool EnterInOwnWindow(const QString& what, HWND besides = nullptr)
    {
        HWND own = WaitFor(what, [besides] {
            return OurWindow([besides](HWND w) { return w != Main() && w != besides && !IsDialog(w); });
        });
        if (!own)
            return false;
        Settle();
        Press(VK_RETURN);
        return WaitGone(what + " answered", own);
    }
    // Back in the window, Enter on Выполнить (the Enter that closed a dialog does not count
    // against it), and Enter on the job's end box.
    void RunTheJob()
    {
        Settle();
        Press(VK_RETURN);
        EnterInOwnWindow("end box");
    }
    // Taken on the window's thread before the user starts.
    static inline HWND main_ = nullptr;

private:
    std::thread thread_;
    std::atomic<bool> stop_{false}, done_{false};
};

} // namespace

class TestExplorerDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void initTestCase()
    {
        // The tests' start-up asks for Qt's own dialogs: here the system's are the point.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
        CreateMainForm();
    }

    // Every file marked in the list is taken, in the natural order of names whatever the list's
    // (wine's lists 10_x before 2_x), and the name typed into the save dialog is the joined
    // file's, in the folder shown; then Enter runs the job. A few files: wine's dialog takes over
    // a minute to mark 300.
    void theJoinSetUpTakesWhatTheUserChoseInExplorersDialogs()
    {
        const QString parts = tmp.filePath("parts");
        QDir().mkpath(parts);
        // No split's parts (those would be asked about, as a set with a gap): the list's own order.
        const QStringList names{"x-0.bin", "x-1.bin", "x-2.bin", "x-10.bin"};
        for (const QString& name : names)
            WriteBytes(parts + '/' + name, name.toUtf8());
        TFileDialog::UseFolder(parts);
        User::main_ = reinterpret_cast<HWND>(Form1->winId());
        User user([&](User& self) {
            HWND open = self.WaitForDialog("open dialog");
            if (!open)
                return;
            HWND list = self.WaitFor("list of the files", [open, &names] {
                HWND found = ChildOfClass(open, QStringLiteral("SysListView32"));
                return found && ::SendMessageW(found, LVM_GETITEMCOUNT, 0, 0) >= names.size() ? found : nullptr;
            });
            if (!list)
                return;
            // Ctrl+A marks every file on Windows; wine's list has no Ctrl+A, and there Home and
            // Shift+End mark the same files (on Windows too, after Ctrl+A).
            User::Focus(open, list);
            Press('A', VK_CONTROL);
            Press(VK_HOME);
            Press(VK_END, VK_SHIFT);
            User::Settle();
            Press(VK_RETURN);
            if (!self.EnterInOwnWindow("reminder", open))
                return;
            HWND save = self.WaitForDialog("save dialog", open);
            if (save && self.TypeIntoField(save, QStringLiteral("joined.bin")) && self.WaitGone("the window back", save))
                self.RunTheJob();
        });
        Form1->N1->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(user.Done(), 120000);
        QVERIFY2(user.failure.isEmpty(), qPrintable(user.failure));
        QCOMPARE(MemoLines(), names);
        QCOMPARE(Form1->SaveDialog1->Files, QStringList{QDir::toNativeSeparators(parts + "/joined.bin")});
        QCOMPARE(ReadBytes(parts + "/joined.bin"), names.join(QString()).toUtf8());
        QTRY_VERIFY(Form1->Button1->isEnabled());
    }

    // The split by keys alone: the film's name typed into the open dialog, Enter; Enter takes the
    // chooser's folder; the part size typed, Tab on to Выполнить, and the first Enter there runs
    // the job.
    void theSplitSetUpAndItsRunByKeys()
    {
        const QString data = tmp.filePath("data");
        QDir().mkpath(data);
        WriteBytes(data + "/film.avi", Pattern(10000));
        TFileDialog::UseFolder(data);
        std::atomic<bool> onTheButton{false};
        const QMetaObject::Connection watch = connect(qApp, &QApplication::focusChanged, this,
                                                      [&](QWidget*, QWidget* now) { onTheButton = now == Form1->Button1; });
        User::main_ = reinterpret_cast<HWND>(Form1->winId());
        User user([&](User& self) {
            HWND open = self.WaitForDialog("open dialog");
            if (!open || !self.TypeIntoField(open, QStringLiteral("film.avi")) || !self.EnterInOwnWindow("chooser", open))
                return;
            User::Settle();
            Type(QStringLiteral("4000"));
            for (int tab = 0; tab < 12 && !onTheButton; ++tab) {
                Press(VK_TAB);
                User::Settle();
            }
            if (!onTheButton) {
                self.failure = QStringLiteral("Tab never reached Выполнить");
                return;
            }
            self.RunTheJob();
        });
        Form1->N2->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(user.Done(), 120000);
        disconnect(watch);
        QVERIFY2(user.failure.isEmpty(), qPrintable(user.failure));
        for (int n = 0; n < 3; ++n)
            QCOMPARE(ReadBytes(QStringLiteral("%1/%2_film.avi").arg(data).arg(n)), Pattern(10000).mid(n * 4000, 4000));
        QTRY_VERIFY(Form1->Button1->isEnabled());
    }
};

QTEST_MAIN(TestExplorerDialogs)
#include "tst_explorerdialogs.moc"
