// Throughput of the split and join workers against split(1) and cat(1) on the same data, run
// alternately in one process, on tmpfs, on the working disk and in any directory given, at two
// or more sizes; the fit time = a + b × size shows what a job costs on top of its bytes. The
// peer's time is without its process start: an empty program (true) started the same way in the
// same round is taken off. Plus the UI calls and file system calls of each job, the UI thread's
// answer time during a job, peak memory, and the program's start to its mapped window against a
// bare Qt window's on an X server of the bench's own.
#include "app/mainform.h"
#include "support/modal.h"
#include "toolkit/dialogs.h"
#include "app/startup.h"
#include "app/windowview.h"
#include "join/threadklei.h"
#include "split/threadrezak.h"
#include "toolkit/application.h"

#include "toolkit/diagnostics.h"
#include "toolkit/filestream.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QStorageInfo>
#include <QTest>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef BENCH_HAS_XCB
#include <poll.h>
#include <xcb/xcb.h>
#endif

namespace {

constexpr int Rounds = 9;
// 64 MiB unless --part says otherwise (PART=4K measures what each part costs).
qint64 PartSize = 64LL << 20;

// The directories the bench works in, kept as plain strings so that an interrupt can still
// remove them: the handler only forks, runs rm and waits, which a signal handler may do.
constexpr int MostPlaces = 16;
char* workDirs[MostPlaces] = {};

void RemoveWorkDirs()
{
    const char* argv[MostPlaces + 3] = {"rm", "-rf", "--"};
    int n = 3;
    for (char* dir : workDirs)
        if (dir)
            argv[n++] = dir;
    argv[n] = nullptr;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv("/bin/rm", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

void RemoveWorkDirsAndLeave(int signal)
{
    RemoveWorkDirs();
    ::_exit(128 + signal);
}

// A bench directory under `base`, removed when it goes and also when the bench is interrupted.
class WorkDir {
public:
    explicit WorkDir(const QString& base) : dir_(base + "/tarmina-bench-XXXXXX")
    {
        for (slot_ = 0; slot_ < MostPlaces && workDirs[slot_]; ++slot_) {
        }
        if (dir_.isValid() && slot_ < MostPlaces)
            workDirs[slot_] = ::strdup(QFile::encodeName(dir_.path()).constData());
    }
    ~WorkDir()
    {
        if (slot_ < MostPlaces && workDirs[slot_]) {
            char* kept = workDirs[slot_];
            workDirs[slot_] = nullptr;
            ::free(kept);
        }
    }
    bool IsValid() const { return dir_.isValid(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    int slot_ = MostPlaces;
};

qint64 ParseSize(QString text)
{
    qint64 factor = 1;
    const QChar unit = text.isEmpty() ? QChar() : text.back().toUpper();
    if (unit == 'K' || unit == 'M' || unit == 'G') {
        factor = unit == 'K' ? 1024 : unit == 'M' ? 1 << 20 : 1 << 30;
        text.chop(1);
    }
    return text.toLongLong() * factor;
}

QString SizeText(qint64 size)
{
    if (size % (1LL << 30) == 0)
        return QStringLiteral("%1G").arg(size >> 30);
    if (size % (1LL << 20) == 0)
        return QStringLiteral("%1M").arg(size >> 20);
    return QString::number(size);
}

void MakeSource(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    for (qint64 left = size; left > 0; left -= block.size())
        file.write(block.constData(), std::min<qint64>(left, block.size()));
}

// In a virtual machine that hands free memory back to its host, the first touch of a page that
// went back costs a fault on the host, and whoever writes next pays for it. Touching the memory
// a run will need just before it, and freeing it again, gives every run the same start. A child
// does it, so that the figure of our own peak memory stays the program's.
void TouchMemory(qint64 bytes)
{
    const pid_t child = ::fork();
    if (child == 0) {
        void* at = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED)
            for (qint64 i = 0; i < bytes; i += 4096)
                static_cast<volatile char*>(at)[i] = 1;
        ::_exit(0);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

// What the run before left to write back goes to the disk first, so that no run pays for it; then
// the memory the run needs is touched.
void Settle(qint64 warm)
{
    ::sync();
    TouchMemory(warm);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Job {
    // From the start to the worker's end step, its files all closed; then to the end box shown.
    double seconds = 0;
    double endBoxSeconds = 0;
    long long uiCalls = 0;
    long long waited = 0;
    long long fileCalls = 0;
    std::vector<double> uiGapsMs;
};

// Catches the end box as it is shown, notes the time and closes it, so that nothing polls for it.
class EndBoxCloser : public QObject {
public:
    explicit EndBoxCloser(std::function<void()> seen) : seen_(std::move(seen)) { qApp->installEventFilter(this); }
    ~EndBoxCloser() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                seen_();
                QMetaObject::invokeMethod(box, [box] { box->done(0); }, Qt::QueuedConnection);
            }
        return false;
    }

private:
    std::function<void()> seen_;
};

// The window's view of a job, noting when the worker reaches its end step: what follows (100 %
// shown, the end box) is the window's, which the peers have no counterpart of.
class TimedView : public JobView {
public:
    TimedView(std::shared_ptr<JobView> view, const QElapsedTimer& clock, std::atomic<qint64>& endNs)
        : view_(std::move(view)), clock_(clock), endNs_(endNs)
    {
    }
    void Begin() override { view_->Begin(); }
    void Percent(uint8_t percent) override { view_->Percent(percent); }
    void End(const QString& message) override
    {
        endNs_ = clock_.nsecsElapsed();
        view_->End(message);
    }

private:
    std::shared_ptr<JobView> view_;
    const QElapsedTimer& clock_;
    std::atomic<qint64>& endNs_;
};

using MakeWorker = std::function<TThread*(std::shared_ptr<JobView>)>;

// Runs a worker shown on the window to its end box, closing the box at once. The job is timed to
// the worker's end step, and from there to the box. The UI thread waits in an event loop, as the
// program's own loop does.
Job RunWorker(const MakeWorker& make, void (*display)(uint8_t), bool watchUi)
{
    Job job;
    QEventLoop loop;
    QElapsedTimer clock, gap;
    std::atomic<qint64> endNs{0};
    qint64 boxNs = 0;
    TThread* worker = make(std::make_shared<TimedView>(std::make_shared<WindowView>(display), clock, endNs));
    worker->Priority = TThreadPriority::tpHighest;
    worker->OnTerminate = [&loop](TThread& t) {
        if (t.FatalException())
            std::fprintf(stderr, "bench: a job failed\n");
        loop.quit();
    };
    EndBoxCloser closer([&] {
        if (boxNs == 0)
            boxNs = clock.nsecsElapsed();
    });
    // The UI thread's answer time: how late a 1 ms timer fires while the job runs.
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        job.uiGapsMs.push_back(gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    const long long calls = UiCallCount(), waits = WaitedCallCount(), fileCalls = FileCalls();
    if (watchUi) {
        pulse.setTimerType(Qt::PreciseTimer);
        pulse.start(1);
        gap.start();
    }
    clock.start();
    worker->Start();
    loop.exec();
    const qint64 endedNs = clock.nsecsElapsed();
    const qint64 stepNs = endNs != 0 ? endNs.load() : endedNs;
    job.seconds = stepNs / 1e9;
    job.endBoxSeconds = ((boxNs != 0 ? boxNs : endedNs) - stepNs) / 1e9;
    job.uiCalls = UiCallCount() - calls;
    job.waited = WaitedCallCount() - waits;
    job.fileCalls = FileCalls() - fileCalls;
    return job;
}

Job Split(const QString& source, const QString& target, bool watchUi = false)
{
    SplitJob split;
    split.PartSizeText = QString::number(PartSize);
    split.SourcePath = source;
    split.BareName = QFileInfo(source).fileName();
    split.TargetDir = target + '/';
    return RunWorker([&](std::shared_ptr<JobView> view) { return new TThreadRezak(split, std::move(view)); },
                     &ShowSplitProgress, watchUi);
}

Job Join(const JoinJob& join)
{
    return RunWorker([&](std::shared_ptr<JobView> view) { return new TThreadKlei(join, std::move(view)); },
                     &ShowJoinProgress, false);
}

// A peer that did not run to a clean end would time nothing: the bench stops and says why.
double RunPeer(const QString& program, const QStringList& args, const QString& stdoutFile = QString(),
               const QString& workingDir = QString())
{
    QProcess peer;
    if (!stdoutFile.isEmpty())
        peer.setStandardOutputFile(stdoutFile);
    if (!workingDir.isEmpty())
        peer.setWorkingDirectory(workingDir);
    QElapsedTimer clock;
    clock.start();
    peer.start(program, args);
    peer.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (peer.error() != QProcess::UnknownError || peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0) {
        std::printf("bench: %s with %lld arguments failed: %s (exit %d)\n", qPrintable(program),
                    static_cast<long long>(args.size()), qPrintable(peer.errorString()), peer.exitCode());
        std::fflush(stdout);
        RemoveWorkDirs();
        std::_Exit(1);
    }
    return seconds;
}

void Clear(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

// One case at one size: the medians of both sides, for the fit over the sizes.
struct Measured {
    qint64 size = 0;
    double ours = 0;
    double peer = 0;
};

struct Side {
    std::vector<double> seconds;
    std::vector<double> endBoxes;
    long long uiCalls = 0;
    long long waited = 0;
    long long fileCalls = 0;
    void Add(const Job& job)
    {
        seconds.push_back(job.seconds);
        endBoxes.push_back(job.endBoxSeconds);
        uiCalls = std::max(uiCalls, job.uiCalls);
        waited = std::max(waited, job.waited);
        fileCalls = std::max(fileCalls, job.fileCalls);
    }
};

// A peer's runs, each with the start of an empty program in the same round.
struct Peer {
    std::vector<double> seconds;
    std::vector<double> spawns;
    void Run(const QString& program, const QStringList& args, const QString& stdoutFile = QString(),
             const QString& workingDir = QString())
    {
        spawns.push_back(RunPeer("true", {}, QString(), workingDir));
        seconds.push_back(RunPeer(program, args, stdoutFile, workingDir));
    }
    double Without(size_t round) const { return std::max(seconds[round] - spawns[round], 1e-6); }
};

// The ratio is the median of each round's ratio: the two runs of a round meet the same state of
// the machine, which drifts between rounds far more than the programs differ.
Measured Line(const QString& name, qint64 size, qint64 parts, const Side& ours, const Peer& peer)
{
    std::vector<double> ratios, peers;
    for (size_t i = 0; i < ours.seconds.size(); ++i) {
        peers.push_back(peer.Without(i));
        ratios.push_back(ours.seconds[i] / peers.back());
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("      %s %s round %zu: tarmina=%.4f peer=%.4f spawn=%.4f ratio=%.3f\n", qPrintable(name),
                        qPrintable(SizeText(size)), i, ours.seconds[i], peers.back(), peer.spawns[i], ratios.back());
    }
    const Measured m{size, Median(ours.seconds), Median(peers)};
    std::printf("bench %-12s size=%-5s tarmina=%.4f peer=%.4f ratio=%.3f exchanges=%lld waited=%lld "
                "calls_per_part=%.1f spawn=%.2fms end_box=%.2fms\n",
                qPrintable(name), qPrintable(SizeText(size)), m.ours, m.peer, Median(ratios), ours.uiCalls, ours.waited,
                parts ? double(ours.fileCalls) / double(parts) : 0.0, Median(peer.spawns) * 1000,
                Median(ours.endBoxes) * 1000);
    std::fflush(stdout);
    return m;
}

// Least squares over the sizes: time = a + b × size, for each side.
void Fit(const QString& name, const std::vector<Measured>& points)
{
    if (points.size() < 2)
        return;
    auto line = [&](auto time) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Measured& p : points) {
            const double x = static_cast<double>(p.size), y = time(p);
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        return std::pair<double, double>{(sy - b * sx) / n, b};
    };
    const auto [aOurs, bOurs] = line([](const Measured& p) { return p.ours; });
    const auto [aPeer, bPeer] = line([](const Measured& p) { return p.peer; });
    std::printf("bench fit-%-8s fixed_extra_ms=%.1f slope_ratio=%.3f (tarmina %.1f ms + %.3f s/GiB, peer %.1f ms + %.3f "
                "s/GiB)\n",
                qPrintable(name), (aOurs - aPeer) * 1000, bOurs / bPeer, aOurs * 1000, bOurs * (1 << 30), aPeer * 1000,
                bPeer * (1 << 30));
    std::fflush(stdout);
}

// Both cases at one size in one place; only this size's files are there meanwhile, and each
// measured run's output goes before the next run starts, so that no run pays for the memory or
// the write-back of another's.
void BenchSize(const WorkDir& dir, const QString& where, qint64 size, bool watchUi, std::vector<Measured>& splits,
               std::vector<Measured>& joins)
{
    const QString source = dir.FilePath("source.bin"), parts = dir.FilePath("parts"), out = dir.FilePath("out");
    const QString joined = dir.FilePath("joined.bin");
    MakeSource(source, size);
    Clear(parts);
    Split(source, parts);
    // cat is given the parts by name from their directory: 65 536 full paths would pass the
    // system's limit on a command line. It walks one name per part where we walk the full path.
    JoinJob join;
    QStringList partNames;
    for (qint64 n = 0; n * PartSize < size; ++n) {
        partNames << QStringLiteral("%1_source.bin").arg(n);
        join.InputPaths << parts + '/' + partNames.back();
    }
    join.OutputPath = joined;

    Side splitOurs, joinOurs;
    Peer splitPeer, joinPeer;
    const qint64 warm = size + size / 4;
    for (int round = 0; round < Rounds; ++round) {
        auto ourSplit = [&] {
            Clear(out);
            Settle(warm);
            splitOurs.Add(Split(source, out));
        };
        auto peerSplit = [&] {
            Clear(out);
            Settle(warm);
            splitPeer.Run("split", {"-b", QString::number(PartSize), source, out + "/x"});
        };
        auto ourJoin = [&] {
            QFile::remove(joined);
            Settle(warm);
            joinOurs.Add(Join(join));
        };
        auto peerJoin = [&] {
            QFile::remove(joined);
            Settle(warm);
            joinPeer.Run("cat", partNames, joined, parts);
        };
        // Who goes first alternates, so that neither side always meets the warmer cache.
        if (round % 2 == 0) {
            ourSplit();
            peerSplit();
            Clear(out);
            ourJoin();
            peerJoin();
        } else {
            peerSplit();
            ourSplit();
            Clear(out);
            peerJoin();
            ourJoin();
        }
        QFile::remove(joined);
    }
    const qint64 partCount = join.InputPaths.size();
    splits.push_back(Line("split-" + where, size, partCount, splitOurs, splitPeer));
    joins.push_back(Line("join-" + where, size, partCount, joinOurs, joinPeer));

    if (watchUi) {
        // The window's answer time during a split of the same source.
        Clear(out);
        Job watched = Split(source, out, true);
        std::sort(watched.uiGapsMs.begin(), watched.uiGapsMs.end());
        if (!watched.uiGapsMs.empty())
            std::printf("bench ui-%-9s answer worst=%.2fms p99=%.2fms over %zu ticks of a %s split\n", qPrintable(where),
                        watched.uiGapsMs.back(), watched.uiGapsMs[watched.uiGapsMs.size() * 99 / 100],
                        watched.uiGapsMs.size(), qPrintable(SizeText(size)));
    }
    QDir(out).removeRecursively();
    QDir(parts).removeRecursively();
    QFile::remove(source);
}

void BenchAt(const QString& base, const QString& where, const std::vector<qint64>& sizes)
{
    WorkDir dir(base);
    if (!dir.IsValid()) {
        std::printf("bench %s: cannot make a directory under %s\n", qPrintable(where), qPrintable(base));
        return;
    }
    std::vector<Measured> splits, joins;
    for (qint64 size : sizes)
        BenchSize(dir, where, size, size == sizes.back(), splits, joins);
    Fit("split-" + where, splits);
    Fit("join-" + where, joins);
}

// A step of a modal script that notes when it began on the step that dealt with its window.
ModalScript::Step Timed(ModalScript::Step step, const QElapsedTimer& clock, double& at)
{
    return [step = std::move(step), &clock, &at](QWidget* modal) {
        const double now = clock.nsecsElapsed() / 1e9;
        if (!step(modal))
            return false;
        at = now;
        return true;
    };
}

// The join set-up of many parts through the real dialogs, as a user does it: every file of a
// directory chosen in the open dialog (Ctrl+A, Open), the reminder closed, a name given in the
// save dialog. Timed from the open dialog's accept to the reminder, and from the save dialog's
// accept to the panel shown; the UI thread's longest step throughout, from a 1 ms timer.
void BenchJoinSetup(const QString& base, int count)
{
    WorkDir dir(base);
    const QString parts = dir.FilePath("parts");
    QDir().mkpath(parts);
    const QByteArray bytes(1024, 'x');
    for (int i = 0; i < count; ++i) {
        QFile part(QStringLiteral("%1/%2_source.bin").arg(parts).arg(i));
        part.open(QIODevice::WriteOnly);
        part.write(bytes);
    }
    QElapsedTimer clock, gap;
    double openAccepted = 0, reminded = 0, saveAccepted = 0, listed = 0, selectAll = 0;
    double worstMs = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        worstMs = std::max(worstMs, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    auto pointed = std::make_shared<bool>(false);
    ModalScript script({
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return false;
            if (!*pointed) {
                dialog->setDirectory(parts);
                *pointed = true;
                return false;
            }
            auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
            if (view->model()->rowCount(view->rootIndex()) < count)
                return false; // still being read
            listed = clock.nsecsElapsed() / 1e9;
            view->setFocus();
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            openAccepted = clock.nsecsElapsed() / 1e9;
            selectAll = openAccepted - listed;
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return true;
        },
        Timed(AnswerBox(std::make_shared<BoxSeen>()), clock, reminded),
        Timed(ChooseFiles(dir.FilePath(""), {QStringLiteral("joined.bin")}), clock, saveAccepted),
    }, 120000);
    Form1->show();
    clock.start();
    gap.start();
    pulse.start(1);
    Form1->N1Click(nullptr);
    const double shown = clock.nsecsElapsed() / 1e9;
    QCoreApplication::processEvents();
    pulse.stop();
    const bool complete = script.Done() && Form1->OpenDialog1->Files.size() == count;
    std::printf("bench joinsetup    parts=%d listed=%.3fs select_all=%.3fs accept_to_reminder=%.3fs "
                "save_to_panel=%.3fs worst_ui_step=%.1fms%s\n",
                count, listed, selectAll, reminded - openAccepted, shown - saveAccepted, worstMs,
                complete ? "" : " (the set-up did not complete)");
    std::fflush(stdout);
    Form1->hide();
}

#ifdef BENCH_HAS_XCB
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

// An X server of the bench's own, and a connection that hears of every window mapped on it.
class Display {
public:
    Display()
    {
        for (int attempt = 0; attempt < 20 && !connection_; ++attempt) {
            name_ = QStringLiteral(":%1").arg(100 + std::rand() % 800);
            server_.start(QStringLiteral("Xvfb"), {name_, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!server_.waitForStarted())
                return;
            for (int wait = 0; wait < 100 && server_.state() == QProcess::Running; ++wait) {
                xcb_connection_t* c = xcb_connect(qPrintable(name_), nullptr);
                if (!xcb_connection_has_error(c)) {
                    connection_ = c;
                    break;
                }
                xcb_disconnect(c);
                QThread::msleep(50);
            }
            if (!connection_) {
                server_.kill();
                server_.waitForFinished();
            }
        }
        if (!connection_)
            return;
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
        server_.waitForFinished();
    }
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

// The program against a bare Qt window, alternately, the median of the rounds' ratios.
void BenchStartup()
{
    Display display;
    if (!display.IsValid()) {
        std::printf("bench startup: not measured (no X server: Debian's xvfb)\n");
        return;
    }
    constexpr int StartRounds = 15;
    std::vector<double> ours, bare, ratios, oursKiB, bareKiB;
    StartOnce(display, QStringLiteral(TARMINA_PROGRAM)); // the first start reads the files from disk
    StartOnce(display, QStringLiteral(BARE_WINDOW));
    for (int round = 0; round < StartRounds; ++round) {
        Start a, b;
        if (round % 2 == 0) {
            a = StartOnce(display, QStringLiteral(TARMINA_PROGRAM));
            b = StartOnce(display, QStringLiteral(BARE_WINDOW));
        } else {
            b = StartOnce(display, QStringLiteral(BARE_WINDOW));
            a = StartOnce(display, QStringLiteral(TARMINA_PROGRAM));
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
#else
void BenchStartup()
{
    std::printf("bench startup: not measured (built without xcb's headers: Debian's libxcb1-dev)\n");
}
#endif

QString OptionValue(const QStringList& args, const QString& name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

} // namespace

int main(int argc, char* argv[])
{
    // The offscreen platform's notes about the end boxes would bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, RemoveWorkDirsAndLeave);

    const QStringList args = QCoreApplication::arguments();
    std::vector<qint64> sizes;
    for (const QString& text : OptionValue(args, "--sizes").split(',', Qt::SkipEmptyParts))
        sizes.push_back(ParseSize(text.trimmed()));
    if (sizes.empty()) {
        const QString size = OptionValue(args, "--size");
        const qint64 top = size.isEmpty() ? 1LL << 30 : ParseSize(size);
        sizes = {top / 4, top};
    }
    std::sort(sizes.begin(), sizes.end());
    if (const QString part = OptionValue(args, "--part"); !part.isEmpty())
        PartSize = ParseSize(part);
    QStringList places{QStringLiteral("/dev/shm"), QDir::currentPath()};
    QStringList names{QStringLiteral("tmpfs"), QStringLiteral("disk")};
    for (const QString& dir : OptionValue(args, "--dirs").split(' ', Qt::SkipEmptyParts)) {
        places << QFileInfo(dir).absoluteFilePath();
        QString name = QString::fromLatin1(QStorageInfo(dir).fileSystemType());
        while (names.contains(name))
            name += '+';
        names << name;
    }

    SetUpApplication();
    QStringList sizeTexts;
    for (qint64 size : sizes)
        sizeTexts << SizeText(size);
    std::printf("bench sizes %s, part size %lld, median of %d alternating rounds\n", qPrintable(sizeTexts.join(", ")),
                static_cast<long long>(PartSize), Rounds);
    if (args.contains(QStringLiteral("--startup"))) {
        BenchStartup();
        return 0;
    }
    if (args.contains(QStringLiteral("--joinsetup"))) {
        BenchJoinSetup(QStringLiteral("/dev/shm"), 20000);
        return 0;
    }
    for (qsizetype i = 0; i < places.size(); ++i)
        BenchAt(places[i], names[i], sizes);
    // The jobs' peak, before the dialogs of the set-up hold their 20 000 names.
    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("bench peak-memory tarmina=%ld KiB\n", self.ru_maxrss);
    std::fflush(stdout);
    BenchJoinSetup(QStringLiteral("/dev/shm"), 20000);
    BenchStartup();
    return 0;
}
