// The Windows build's workers against Windows' own `copy /b`, under wine or on Windows: the split
// against a copy of the same bytes, the join against `copy /b` of the same parts. Both sides are
// timed without their process start (ours runs in this process; the peer's start is that of an
// empty `cmd /c rem` in the same round), over paired rounds, and the medians of the rounds'
// ratios are printed, one `bench` line per case.
// Usage: tarmina_bench_windows [--size 1G] [--part 64M] [--rounds 5] [--dir D] [--out FILE]
#include "figures.h"

#include "engine/jobview.h"
#include "join/threadklei.h"
#include "split/threadrezak.h"
#include "toolkit/diagnostics.h"
#include "toolkit/filestream.h"
#include "toolkit/thread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// Notes the moment of the job's end step, when every file of the job is closed.
class TimingView : public JobView {
public:
    explicit TimingView(const QElapsedTimer& clock) : clock_(clock) {}
    void Begin() override {}
    void Percent(uint8_t) override {}
    void End(const QString&) override { endNs = clock_.nsecsElapsed(); }
    std::atomic<qint64> endNs{0};

private:
    const QElapsedTimer& clock_;
};

struct Timed {
    double seconds = 0;
    qint64 fileCalls = 0;
};

template <class MakeWorker>
Timed RunWorker(const MakeWorker& make)
{
    QElapsedTimer clock;
    auto view = std::make_shared<TimingView>(clock);
    TThread* worker = make(view);
    QEventLoop loop;
    bool failed = false;
    worker->OnTerminate = [&](TThread& t) {
        failed = t.FatalException() != nullptr;
        loop.quit();
    };
    const qint64 calls = FileCalls();
    clock.start();
    worker->Start();
    loop.exec();
    if (failed || view->endNs == 0) {
        std::fprintf(stderr, "bench: our job failed\n");
        std::exit(1);
    }
    return {view->endNs / 1e9, FileCalls() - calls};
}

double RunCmd(const QString& command, const QString& dir)
{
    QProcess cmd;
    cmd.setWorkingDirectory(dir);
    // cmd takes its command line as it is; QProcess would quote the '+' list.
    cmd.setProgram(QStringLiteral("cmd.exe"));
    cmd.setNativeArguments(QStringLiteral("/c ") + command);
    const double seconds = bench::TimeToEnd(cmd);
    if (seconds < 0) {
        std::fprintf(stderr, "bench: cmd /c %s failed (exit %d)\n", qPrintable(command), cmd.exitCode());
        std::exit(1);
    }
    return seconds;
}

// The options, read as the Linux bench reads its own.
struct Settings {
    qint64 size = 0;
    qint64 part = 0;
    int rounds = 0;
    QString dir;
    QString outFile;
};

Settings ReadSettings(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("The source's size."), QStringLiteral("size"),
                                  QStringLiteral("1G"));
    const QCommandLineOption part(QStringLiteral("part"), QStringLiteral("The part size."), QStringLiteral("size"),
                                  QStringLiteral("64M"));
    const QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("Paired rounds."), QStringLiteral("count"),
                                    QStringLiteral("5"));
    const QCommandLineOption dir(QStringLiteral("dir"), QStringLiteral("Where to work."), QStringLiteral("dir"),
                                 QDir::currentPath());
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("A file for the lines too."), QStringLiteral("file"));
    parser.addOptions({size, part, rounds, dir, out});
    parser.process(app);
    return {bench::ParseSize(parser.value(size)), bench::ParseSize(parser.value(part)), parser.value(rounds).toInt(),
            QDir(parser.value(dir)).absoluteFilePath(QStringLiteral("tarmina-bench-windows")), parser.value(out)};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const auto [size, part, rounds, dir, outFile] = ReadSettings(app);

    QDir(dir).removeRecursively();
    QDir().mkpath(dir + "/parts");
    {
        // Bytes that differ from block to block, written once.
        QFile source(dir + "/source.bin");
        source.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        for (qint64 done = 0, n = 0; done < size; done += block.size(), ++n) {
            for (int i = 0; i < block.size(); i += 4096)
                block[i] = static_cast<char>(n + i / 4096);
            source.write(block.constData(), std::min<qint64>(block.size(), size - done));
        }
    }
    const qint64 partCount = (size + part - 1) / part;
    QStringList partNames;
    for (qint64 n = 0; n < partCount; ++n)
        partNames << QStringLiteral("parts\\%1_source.bin").arg(n);

    std::vector<double> splitOurs, splitPeer, splitRatio, joinOurs, joinPeer, joinRatio;
    qint64 splitCalls = 0, joinCalls = 0;
    for (int round = 0; round < rounds; ++round) {
        const double start = RunCmd(QStringLiteral("rem"), dir);

        SplitJob split;
        split.PartSizeText = QString::number(part);
        split.SourcePath = NativePath(dir + "/source.bin");
        split.BareName = QStringLiteral("source.bin");
        split.TargetDir = NativePath(dir + "/parts/");
        const Timed ours = RunWorker([&](std::shared_ptr<JobView> view) { return new TThreadRezak(split, view); });
        const double peer = RunCmd(QStringLiteral("copy /b /y source.bin copy.bin >nul"), dir) - start;
        splitOurs.push_back(ours.seconds);
        splitPeer.push_back(peer);
        splitRatio.push_back(ours.seconds / peer);
        splitCalls = ours.fileCalls;

        JoinJob join;
        for (const QString& name : partNames)
            join.InputPaths << NativePath(dir + '/' + QString(name).replace('\\', '/'));
        join.OutputPath = NativePath(dir + "/joined.bin");
        const Timed joined = RunWorker([&](std::shared_ptr<JobView> view) { return new TThreadKlei(join, view); });
        const double joinPeerSeconds =
            RunCmd(QStringLiteral("copy /b /y %1 copied.bin >nul").arg(partNames.join('+')), dir) - start;
        joinOurs.push_back(joined.seconds);
        joinPeer.push_back(joinPeerSeconds);
        joinRatio.push_back(joined.seconds / joinPeerSeconds);
        joinCalls = joined.fileCalls;
    }

    QString report;
    QTextStream out(&report);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out.setRealNumberPrecision(3);
    out << "bench windows size=" << size << " part=" << part << " rounds=" << rounds << "\n";
    out << "bench split-copy  split=" << bench::Median(splitOurs) << "s copy=" << bench::Median(splitPeer)
        << "s ratio=" << bench::Median(splitRatio) << " calls_per_part=" << double(splitCalls) / partCount << "\n";
    out << "bench join-copy   join=" << bench::Median(joinOurs) << "s copy=" << bench::Median(joinPeer)
        << "s ratio=" << bench::Median(joinRatio) << " calls_per_part=" << double(joinCalls) / partCount << "\n";
    out.flush();
    std::fputs(qPrintable(report), stdout);
    if (!outFile.isEmpty()) {
        QFile file(outFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(report.toUtf8());
    }
    QDir(dir).removeRecursively();
    return 0;
}
