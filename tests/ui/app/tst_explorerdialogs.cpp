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
        const QStringList names{"0_x.bin", "1_x.bin", "2_x.bin", "10_x.bin"};
        for (const QString& name : names)
            WriteBytes(parts + '/' + name, name.toUtf8());
        TFileDialog::UseFolder(parts);
        User::main_ = reinterpret_cast<HWND>(Form1->winId());
        User user([&](User& self) {
            HWND open = self.WaitFor("open dialog", [] { return OurWindow(IsDialog); });
            if (!open)
                return;
            HWND list = self.WaitFor("list of four files", [open] {
                HWND found = ChildOfClass(open, QStringLiteral("SysListView32"));
                return found && ::SendMessageW(found, LVM_GETITEMCOUNT, 0, 0) >= 4 ? found : nullptr;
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
            // The reminder, Qt's own box: OK is its default button.
            HWND box = self.WaitFor("reminder", [open] {
                return OurWindow([open](HWND w) { return w != User::Main() && w != open && !IsDialog(w); });
            });
            if (!box)
                return;
            ::SetForegroundWindow(box);
            User::Settle();
            Press(VK_RETURN);
            HWND save = self.WaitFor("save dialog", [open] { return OurWindow([open](HWND w) { return w != open && IsDialog(w); }); });
            if (!save)
                return;
            HWND field = self.WaitFor("name field", [save] { return ChildOfClass(save, QStringLiteral("Edit")); });
            if (!field)
                return;
            User::Focus(save, field);
            Type(QStringLiteral("joined.bin"));
            User::Settle();
            Press(VK_RETURN);
            // Back in the window, Выполнить has the focus: the first Enter starts the job (the
            // Enter that closed the dialog does not count against it), another answers its end box.
            if (!self.WaitFor("the window back", [save] { return ::IsWindow(save) ? nullptr : User::Main(); }))
                return;
            User::Settle();
            Press(VK_RETURN);
            HWND end = self.WaitFor("end box", [] {
                return OurWindow([](HWND w) { return w != User::Main() && !IsDialog(w); });
            });
            if (!end)
                return;
            User::Settle();
            Press(VK_RETURN);
            self.WaitFor("the end box answered", [end] { return ::IsWindowVisible(end) ? nullptr : User::Main(); });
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
            HWND open = self.WaitFor("open dialog", [] { return OurWindow(IsDialog); });
            HWND field = open ? self.WaitFor("name field", [open] { return ChildOfClass(open, QStringLiteral("Edit")); }) : nullptr;
            if (!field)
                return;
            User::Focus(open, field);
            Type(QStringLiteral("film.avi"));
            User::Settle();
            Press(VK_RETURN);
            HWND chooser = self.WaitFor("chooser", [open] {
                return OurWindow([open](HWND w) { return w != User::Main() && w != open && !IsDialog(w); });
            });
            if (!chooser)
                return;
            User::Settle();
            Press(VK_RETURN);
            if (!self.WaitFor("the window back", [chooser] { return ::IsWindowVisible(chooser) ? nullptr : User::Main(); }))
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
            Press(VK_RETURN);
            HWND end = self.WaitFor("end box", [] {
                return OurWindow([](HWND w) { return w != User::Main() && !IsDialog(w); });
            });
            if (!end)
                return;
            User::Settle();
            Press(VK_RETURN);
            self.WaitFor("the end box answered", [end] { return ::IsWindowVisible(end) ? nullptr : User::Main(); });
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
