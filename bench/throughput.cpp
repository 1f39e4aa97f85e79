#include "throughput.h"

#include "common.h"
#include "figures.h"
#include "splitfloor.h"

#include "app/windowview.h"
#include "join/threadklei.h"
#include "split/threadrezak.h"
#include "support/fixture.h"
#include "toolkit/diagnostics.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>


namespace bench {

namespace {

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

Job Split(const QString& source, const QString& target, qint64 partSize, bool watchUi = false)
{
    SplitJob split;
    split.PartSizeText = QString::number(partSize);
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
    peer.setProgram(program);
    peer.setArguments(args);
    const double seconds = TimeToEnd(peer);
    if (seconds < 0) {
        std::printf("bench: %s with %lld arguments failed: %s (exit %d)\n", qPrintable(program),
                    static_cast<long long>(args.size()), qPrintable(peer.errorString()), peer.exitCode());
        std::fflush(stdout);
        RemoveWorkDirs();
        std::_Exit(1);
    }
    return seconds;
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

// A peer's runs, each with the start of an empty program in the same round. Its output is then
// made lasting by `sync -f` on the output's volume, as our jobs flush theirs before they end; that
// program's start is not counted either.
struct Peer {
    std::vector<double> seconds;
    std::vector<double> spawns;
    void Run(const QString& program, const QStringList& args, const QString& output,
             const QString& stdoutFile = QString(), const QString& workingDir = QString())
    {
        spawns.push_back(2 * RunPeer("true", {}, QString(), workingDir));
        seconds.push_back(RunPeer(program, args, stdoutFile, workingDir) + RunPeer("sync", {"-f", output}));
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

// One size's files in one place: the source, its parts (made once, by our split, for both joins),
// the split's output directory and the join's output.
struct SizeCase {
    SizeCase(const WorkDir& dir, qint64 size, qint64 partSize)
        : size(size), partSize(partSize), source(dir.FilePath("source.bin")), parts(dir.FilePath("parts")),
          out(dir.FilePath("out"))
    {
        join.OutputPath = dir.FilePath("joined.bin");
    }
    qint64 size;
    qint64 partSize;
    QString source, parts, out;
    JoinJob join;
    // cat is given the parts by name from their directory: 65 536 full paths would pass the
    // system's limit on a command line. It walks one name per part where we walk the full path.
    QStringList partNames;
};

void MakeFiles(SizeCase& c)
{
    WritePattern(c.source, c.size);
    Clear(c.parts);
    Split(c.source, c.parts, c.partSize);
    for (qint64 n = 0; n * c.partSize < c.size; ++n) {
        c.partNames << QStringLiteral("%1_source.bin").arg(n);
        c.join.InputPaths << c.parts + '/' + c.partNames.back();
    }
}

struct Sides {
    Side splitOurs, joinOurs;
    Peer splitPeer, joinPeer;
    std::vector<double> splitFloor;
};

// Each measured run's output goes before the next run starts, so that no run pays for the memory
// or the write-back of another's; who goes first alternates, so that neither side always meets
// the warmer cache.
Sides RunRounds(const SizeCase& c)
{
    Sides sides;
    const qint64 warm = c.size + c.size / 4;
    const QString& joined = *c.join.OutputPath;
    auto ourSplit = [&] {
        Clear(c.out);
        Settle(warm);
        sides.splitOurs.Add(Split(c.source, c.out, c.partSize));
    };
    auto peerSplit = [&] {
        Clear(c.out);
        Settle(warm);
        sides.splitPeer.Run("split", {"-b", QString::number(c.partSize), c.source, c.out + "/x"}, c.out);
    };
    auto floorSplit = [&] {
        Clear(c.out);
        Settle(warm);
        sides.splitFloor.push_back(SplitFloor(c.source, c.out, c.partSize));
    };
    auto ourJoin = [&] {
        QFile::remove(joined);
        Settle(warm);
        sides.joinOurs.Add(Join(c.join));
    };
    auto peerJoin = [&] {
        QFile::remove(joined);
        Settle(warm);
        sides.joinPeer.Run("cat", c.partNames, joined, joined, c.parts);
    };
    for (int round = 0; round < Rounds; ++round) {
        if (round % 2 == 0) {
            ourSplit();
            floorSplit();
            peerSplit();
            Clear(c.out);
            ourJoin();
            peerJoin();
        } else {
            peerSplit();
            floorSplit();
            ourSplit();
            Clear(c.out);
            peerJoin();
            ourJoin();
        }
        QFile::remove(joined);
    }
    return sides;
}

// The window's answer time during a split of the same source.
void WatchUi(const SizeCase& c, const QString& where)
{
    Clear(c.out);
    Job watched = Split(c.source, c.out, c.partSize, true);
    std::sort(watched.uiGapsMs.begin(), watched.uiGapsMs.end());
    if (!watched.uiGapsMs.empty())
        std::printf("bench ui-%-9s answer worst=%.2fms p99=%.2fms over %zu ticks of a %s split\n", qPrintable(where),
                    watched.uiGapsMs.back(), watched.uiGapsMs[watched.uiGapsMs.size() * 99 / 100],
                    watched.uiGapsMs.size(), qPrintable(SizeText(c.size)));
}

// Both cases at one size in one place; only this size's files are there meanwhile.
void BenchSize(const WorkDir& dir, const QString& where, qint64 size, qint64 partSize, bool watchUi,
               std::vector<Measured>& splits, std::vector<Measured>& joins)
{
    SizeCase c(dir, size, partSize);
    MakeFiles(c);
    const Sides sides = RunRounds(c);
    const qint64 partCount = c.join.InputPaths.size();
    splits.push_back(Line("split-" + where, size, partCount, sides.splitOurs, sides.splitPeer));
    FloorLine("split-floor-" + where, size, sides.splitOurs.seconds, sides.splitFloor);
    joins.push_back(Line("join-" + where, size, partCount, sides.joinOurs, sides.joinPeer));
    if (watchUi)
        WatchUi(c, where);
    QDir(c.out).removeRecursively();
    QDir(c.parts).removeRecursively();
    QFile::remove(c.source);
}

} // namespace

void BenchAt(const QString& base, const QString& where, const std::vector<qint64>& sizes, qint64 partSize)
{
    WorkDir dir(base);
    if (!dir.IsValid()) {
        std::printf("bench %s: cannot make a directory under %s\n", qPrintable(where), qPrintable(base));
        return;
    }
    std::vector<Measured> splits, joins;
    for (qint64 size : sizes)
        BenchSize(dir, where, size, partSize, size == sizes.back(), splits, joins);
    Fit("split-" + where, splits);
    Fit("join-" + where, joins);
}

} // namespace bench
