// Shows the main window and the directory chooser on a real X server, set up as the program sets
// them up, and prints their window ids, the main window's first, and the desktop file name Qt was
// given. Then, twice, a split through the window ends: first with the main window active, then
// with another window active; as each end box is up it prints whether the main window asked the
// window manager for attention ("attention yes"), as a window manager hears it. Ends when its
// standard input closes.
#include "app/mainform.h"
#include "app/selectdir.h"
#include "app/splitsetup.h"
#include "app/startup.h"
#include "support/fixture.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// What a window manager hears: the requests sent to the root window, on a connection of its own.
class WindowManagerSide {
public:
    WindowManagerSide() : connection_(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        state_ = Atom("_NET_WM_STATE");
        attention_ = Atom("_NET_WM_STATE_DEMANDS_ATTENTION");
    }
    ~WindowManagerSide() { xcb_disconnect(connection_); }

    // Whether `window` asked to be marked as demanding attention since the last look: waits a
    // moment for the request, which comes from the program's own connection.
    bool AttentionAsked(xcb_window_t window)
    {
        bool asked = false;
        static_cast<void>(QTest::qWaitFor([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    const uint32_t* data = message->data.data32;
                    asked |= message->window == window && message->type == state_ && data[0] == 1 &&
                             (data[1] == attention_ || data[2] == attention_);
                }
                std::free(event);
            }
            return asked;
        }, 2000));
        return asked;
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    xcb_connection_t* connection_;
    xcb_atom_t state_ = XCB_ATOM_NONE;
    xcb_atom_t attention_ = XCB_ATOM_NONE;
};

// A split of a small file through the window; says, as its end box is up, whether the main window
// asked for attention.
bool SplitEnds(const QString& folder, WindowManagerSide& manager)
{
    QDir().mkpath(folder);
    const QString source = folder + QStringLiteral("/film.avi");
    WritePattern(source, 1000);
    Form1->Edit2->setText(QStringLiteral("100"));
    SplitReady(source, folder);
    auto box = std::make_shared<BoxSeen>();
    auto answer = AnswerBox(box);
    ModalScript script({[answer, &manager](QWidget* modal) {
        std::printf("attention %s\n", manager.AttentionAsked(Form1->winId()) ? "yes" : "no");
        std::fflush(stdout);
        return answer(modal);
    }});
    Form1->Button1->click();
    return QTest::qWaitFor([&] { return box->seen && Form1->Button1->isEnabled(); }, 20000);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication qt(argc, argv);
    SetUpApplication();
    for (QWidget* window : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(SelectDir)}) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return 1;
    }
    std::printf("%llu\n%llu\n%s\n", static_cast<unsigned long long>(Form1->winId()),
                static_cast<unsigned long long>(SelectDir->winId()), qPrintable(QGuiApplication::desktopFileName()));
    std::fflush(stdout);
    SelectDir->hide();

    QTemporaryDir folder;
    WindowManagerSide manager;
    Form1->activateWindow();
    if (!QTest::qWaitForWindowActive(Form1) || !SplitEnds(folder.filePath(QStringLiteral("first")), manager))
        return 2;
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.show();
    other.activateWindow();
    if (!QTest::qWaitForWindowActive(&other) || !SplitEnds(folder.filePath(QStringLiteral("second")), manager))
        return 3;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &qt, [] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
