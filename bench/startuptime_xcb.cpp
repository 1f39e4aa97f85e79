#include "startuptime.h"

#include "figures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>

namespace bench {

namespace {

// The resident memory of a running process, in KiB.
long ResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// An X server of the bench's own, and a connection that hears of every window mapped on it. The
// server chooses a free display and says which once it takes connections (-displayfd).
class Display {
public:
    Display()
    {
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server_.waitForStarted())
            return;
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.contains('\n') && server_.state() == QProcess::Running && clock.elapsed() < 10000) {
            server_.waitForReadyRead(100);
            number += server_.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return;
        name_ = ':' + QString::fromLatin1(number.trimmed());
        xcb_connection_t* c = xcb_connect(qPrintable(name_), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        connection_ = c;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~Display()
    {
        if (connection_)
            xcb_disconnect(connection_);
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    bool IsValid() const { return connection_ != nullptr; }
    const QString& Name() const { return name_; }

    // Waits for the next window to be mapped; false when none is within the time.
    bool WaitForMap(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::max<qint64>(timeoutMs - clock.elapsed(), 0)));
        }
        return false;
    }
    void Drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

private:
    QProcess server_;
    QString name_;
    xcb_connection_t* connection_ = nullptr;
};

struct Start {
    double seconds = 0;
    long idleKiB = 0;
};

// One start: from the process's start to its first window mapped; then, once it has been idle a
// moment, its resident memory; then it is closed.
Start StartOnce(Display& display, const QString& program)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.Name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No session bus: neither side starts one or waits for it.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    display.Drain();
    Start start;
    QElapsedTimer clock;
    clock.start();
    child.start(program, {});
    if (display.WaitForMap(10000)) {
        start.seconds = clock.nsecsElapsed() / 1e9;
        QThread::msleep(300);
        start.idleKiB = ResidentKiB(child.processId());
    }
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished();
    }
    return start;
}

} // namespace

// The program against a bare Qt window, alternately, the median of the rounds' ratios.
void BenchStartup()
{
    Display display;
    if (!display.IsValid()) {
        std::printf("bench startup: not measured (no X server: Debian's xvfb)\n");
        return;
    }
    constexpr int StartRounds = 15;
    const QString program = QStringLiteral(TARMINA_PROGRAM), bareWindow = QStringLiteral(BARE_WINDOW);
    std::vector<double> ours, bare, ratios, oursKiB, bareKiB;
    StartOnce(display, program); // the first start reads the files from disk
    StartOnce(display, bareWindow);
    for (int round = 0; round < StartRounds; ++round) {
        Start a, b;
        if (round % 2 == 0) {
            a = StartOnce(display, program);
            b = StartOnce(display, bareWindow);
        } else {
            b = StartOnce(display, bareWindow);
            a = StartOnce(display, program);
        }
        if (a.seconds == 0 || b.seconds == 0) {
            std::printf("bench startup: a window did not appear\n");
            return;
        }
        ours.push_back(a.seconds);
        bare.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
        oursKiB.push_back(a.idleKiB);
        bareKiB.push_back(b.idleKiB);
    }
    std::printf("bench startup      tarmina=%.1fms bare=%.1fms ratio=%.3f idle_rss tarmina=%.0f KiB bare=%.0f KiB "
                "(to the first window mapped, median of %d alternating rounds)\n",
                Median(ours) * 1000, Median(bare) * 1000, Median(ratios), Median(oursKiB), Median(bareKiB), StartRounds);
    std::fflush(stdout);
}

} // namespace bench
