// Throughput of the split and join workers against split(1) and cat(1) on the same data, run
// alternately in one process, on tmpfs and on the working disk; plus the UI exchanges of each
// job, the UI thread's answer time during a job, and peak memory.
#include "app/mainform.h"
#include "join/threadklei.h"
#include "split/threadrezak.h"
#include "toolkit/application.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 9;
constexpr qint64 PartSize = 64LL << 20;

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
    double seconds = 0;
    long long exchanges = 0;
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

// Runs a worker to its end box, closing the box at once; measures until the box appears. The UI
// thread waits in an event loop, as the program's own loop does, and is never busy meanwhile.
Job RunWorker(TThread* worker, bool watchUi)
{
    Job job;
    QEventLoop loop;
    QElapsedTimer clock, gap;
    worker->FreeOnTerminate = true;
    worker->Priority = TThreadPriority::tpHighest;
    worker->OnTerminate = [&loop](TThread& t) {
        if (t.FatalException())
            std::fprintf(stderr, "bench: a job failed\n");
        loop.quit();
    };
    EndBoxCloser closer([&] {
        if (job.seconds == 0)
            job.seconds = clock.nsecsElapsed() / 1e9;
    });
    // The UI thread's answer time: how late a 1 ms timer fires while the job runs.
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        job.uiGapsMs.push_back(gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    const long long before = TThread::SynchronizeCount();
    if (watchUi) {
        pulse.setTimerType(Qt::PreciseTimer);
        pulse.start(1);
        gap.start();
    }
    clock.start();
    worker->Start();
    loop.exec();
    if (job.seconds == 0)
        job.seconds = clock.nsecsElapsed() / 1e9;
    job.exchanges = TThread::SynchronizeCount() - before - 1;
    return job;
}

double RunPeer(const QString& program, const QStringList& args, const QString& stdoutFile = QString())
{
    QProcess peer;
    if (!stdoutFile.isEmpty())
        peer.setStandardOutputFile(stdoutFile);
    QElapsedTimer clock;
    clock.start();
    peer.start(program, args);
    peer.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

SplitJob SplitInto(const QString& source, const QString& target)
{
    SplitJob split;
    split.PartSizeText = QString::number(PartSize);
    split.SourcePath = source;
    split.BareName = QFileInfo(source).fileName();
    split.TargetDir = target + '/';
    return split;
}

void Clear(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

// The ratio is the median of each round's ratio: the two runs of a round meet the same state of
// the machine, which drifts between rounds far more than the programs differ.
void Line(const char* name, const std::vector<double>& ours, const std::vector<double>& peers, long long exchanges)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i) {
        ratios.push_back(ours[i] / peers[i]);
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("      %s round %zu: tarmina=%.3f peer=%.3f ratio=%.3f\n", name, i, ours[i], peers[i], ratios.back());
    }
    std::printf("bench %-12s tarmina=%.3f peer=%.3f ratio=%.3f exchanges=%lld\n", name, Median(ours), Median(peers),
                Median(ratios), exchanges);
    std::fflush(stdout);
}

void BenchAt(const QString& base, const QString& where, qint64 size)
{
    QTemporaryDir dir(base + "/tarmina-bench-XXXXXX");
    if (!dir.isValid()) {
        std::printf("bench %s: cannot make a directory under %s\n", qPrintable(where), qPrintable(base));
        return;
    }
    const QString source = dir.filePath("source.bin"), parts = dir.filePath("parts"), out = dir.filePath("out");
    const QString joined = dir.filePath("joined.bin");
    MakeSource(source, size);
    // The joins' inputs, made once; each measured run's output goes before the next run starts,
    // so that no run pays for the memory or the write-back of another's.
    Clear(parts);
    RunWorker(new TThreadRezak(SplitInto(source, parts)), false);
    JoinJob join;
    for (qint64 n = 0; n * PartSize < size; ++n)
        join.InputPaths << QStringLiteral("%1/%2_source.bin").arg(parts).arg(n);
    join.OutputPath = joined;

    std::vector<double> splitOurs, splitPeer, joinOurs, joinPeer;
    long long splitExchanges = 0, joinExchanges = 0;
    const qint64 warm = size + size / 4;
    for (int round = 0; round < Rounds; ++round) {
        // Who goes first alternates, so that neither side always meets the warmer cache.
        const bool oursFirst = round % 2 == 0;
        auto ourSplit = [&] {
            Clear(out);
            Settle(warm);
            const Job s = RunWorker(new TThreadRezak(SplitInto(source, out)), false);
            splitOurs.push_back(s.seconds);
            splitExchanges = std::max(splitExchanges, s.exchanges);
        };
        auto peerSplit = [&] {
            Clear(out);
            Settle(warm);
            splitPeer.push_back(RunPeer("split", {"-b", QString::number(PartSize), source, out + "/x"}));
        };
        auto ourJoin = [&] {
            QFile::remove(joined);
            Settle(warm);
            const Job j = RunWorker(new TThreadKlei(join), false);
            joinOurs.push_back(j.seconds);
            joinExchanges = std::max(joinExchanges, j.exchanges);
        };
        auto peerJoin = [&] {
            QFile::remove(joined);
            Settle(warm);
            joinPeer.push_back(RunPeer("cat", join.InputPaths, joined));
        };
        if (oursFirst) {
            ourSplit();
            peerSplit();
            ourJoin();
            peerJoin();
        } else {
            peerSplit();
            ourSplit();
            peerJoin();
            ourJoin();
        }
    }
    Clear(out);
    QFile::remove(joined);
    Line(qPrintable("split-" + where), splitOurs, splitPeer, splitExchanges);
    Line(qPrintable("join-" + where), joinOurs, joinPeer, joinExchanges);

    // The window's answer time during a split of the same source.
    Job watched = RunWorker(new TThreadRezak(SplitInto(source, out)), true);
    std::sort(watched.uiGapsMs.begin(), watched.uiGapsMs.end());
    if (!watched.uiGapsMs.empty()) {
        const double worst = watched.uiGapsMs.back();
        const double p99 = watched.uiGapsMs[watched.uiGapsMs.size() * 99 / 100];
        std::printf("bench ui-%-9s answer worst=%.2fms p99=%.2fms over %zu ticks of a %.0f MiB split\n",
                    qPrintable(where), worst, p99, watched.uiGapsMs.size(), size / 1048576.0);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // The offscreen platform's notes about the end boxes would bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    qint64 size = 1LL << 30;
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf("--size");
    if (at >= 0 && at + 1 < args.size())
        size = ParseSize(args[at + 1]);

    Application().Title = QStringLiteral("Тармина");
    Application().CreateForm(Form1);
    std::printf("bench size=%lld bytes, part size %lld, median of %d alternating rounds\n",
                static_cast<long long>(size), static_cast<long long>(PartSize), Rounds);
    BenchAt(QStringLiteral("/dev/shm"), QStringLiteral("tmpfs"), size);
    BenchAt(QDir::currentPath(), QStringLiteral("disk"), size);

    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("bench peak-memory tarmina=%ld KiB\n", self.ru_maxrss);
    return 0;
}
