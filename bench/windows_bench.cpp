// The Windows build's workers against Windows' own `copy /b`, under wine or on Windows: the split
// against a copy of the same bytes, the join against `copy /b` of the same parts, each peer's
// output then flushed (FlushFileBuffers), as our jobs flush theirs. Both sides are timed without
// their process start (ours runs in this process; the peer's start is that of an empty
// `cmd /c rem` in the same round), over paired rounds, and the medians of the rounds' ratios are
// printed, one `bench` line per case. The split is also set against its floor: the bare calls
// that make the same files under the same names, in this process.
// Usage: tarmina_bench_windows [--size 1G] [--part 64M] [--rounds 5] [--dir D] [--out FILE]
#include "figures.h"

#include "engine/jobview.h"
#include "join/threadklei.h"
#include "split/parts.h"
#include "split/threadrezak.h"
#include "toolkit/diagnostics.h"
#include "toolkit/folder.h"
#include "toolkit/paths.h"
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

#include <windows.h>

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

// `path` made anew, empty, for a split that makes every part new.
void Emptied(const QString& path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

// A peer's output made lasting as ours is: opened, flushed, closed; the seconds it took.
double FlushFile(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    const HANDLE file = ::CreateFileW(NativePath(path).toStdWString().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    if (!flushed) {
        std::fprintf(stderr, "bench: cannot flush %s\n", qPrintable(path));
        std::exit(1);
    }
    return clock.nsecsElapsed() / 1e9;
}

// The bare calls that make a split's files lasting under their names: the source opened once; for
// each part a new hidden file under a name of our temporaries' form, its bytes read from the source
// and written, flushed, closed; then each takes its name where none is (MoveFileExW).
double SplitFloor(const QString& dir, qint64 size, qint64 partSize)
{
    const QString token = NewTemporaryToken();
    std::vector<char> buffer(static_cast<size_t>(std::min<qint64>(partSize, 1 << 20)));
    QElapsedTimer clock;
    clock.start();
    const HANDLE source = ::CreateFileW(NativePath(dir + "/source.bin").toStdWString().c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool failed = source == INVALID_HANDLE_VALUE;
    const qint64 parts = PartCount(size, partSize);
    std::vector<std::wstring> temporaries;
    for (qint64 n = 0; n < parts && !failed; ++n) {
        temporaries.push_back(NativePath(dir + "/floor/" + TemporaryName(token, n + 1)).toStdWString());
        const HANDLE part = ::CreateFileW(temporaries.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_HIDDEN, nullptr);
        failed = part == INVALID_HANDLE_VALUE;
        for (qint64 left = std::min(partSize, size - n * partSize); left > 0 && !failed;) {
            DWORD got = 0, put = 0;
            failed = !::ReadFile(source, buffer.data(), static_cast<DWORD>(std::min<qint64>(left, buffer.size())), &got,
                                 nullptr) ||
                     got == 0 || !::WriteFile(part, buffer.data(), got, &put, nullptr) || put != got;
            left -= got;
        }
        failed = failed || !::FlushFileBuffers(part);
        if (part != INVALID_HANDLE_VALUE)
            ::CloseHandle(part);
    }
    for (qint64 n = 0; n < parts && !failed; ++n) {
        const std::wstring name = NativePath(dir + QStringLiteral("/floor/%1_source.bin").arg(n)).toStdWString();
        failed = !::MoveFileExW(temporaries[static_cast<size_t>(n)].c_str(), name.c_str(), 0);
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (source != INVALID_HANDLE_VALUE)
        ::CloseHandle(source);
    if (failed) {
        std::fprintf(stderr, "bench: the split floor's calls failed (error %lu)\n", ::GetLastError());
        std::exit(1);
    }
    return seconds;
}

// copy /b of the parts into one file, timed less `start` (a cmd's own cost) for each cmd it takes:
// cmd's line holds 8 191 characters, so thousands of parts go in batches, each after the first
// appended to what the one before made.
double CopyPartsTogether(const QStringList& partNames, const QString& dir, double start)
{
    constexpr qsizetype Batch = 200;
    double seconds = 0;
    for (qsizetype first = 0; first < partNames.size(); first += Batch) {
        const QString parts = partNames.mid(first, Batch).join('+');
        const QString sources = first == 0 ? parts : QStringLiteral("copied.bin+") + parts;
        seconds += RunCmd(QStringLiteral("copy /b /y %1 copied.bin >nul").arg(sources), dir) - start;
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

// Bytes that differ from block to block, written once.
void WriteSource(const QString& path, qint64 size)
{
    QFile source(path);
    source.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    for (qint64 done = 0, n = 0; done < size; done += block.size(), ++n) {
        for (int i = 0; i < block.size(); i += 4096)
            block[i] = static_cast<char>(n + i / 4096);
        source.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
}

// One side's times over the rounds, and the calls of its last round.
struct Measured {
    std::vector<double> ours, peer, ratio, floor, floorRatio;
    qint64 calls = 0;
    void Add(const Timed& timed, double peerSeconds)
    {
        ours.push_back(timed.seconds);
        peer.push_back(peerSeconds);
        ratio.push_back(timed.seconds / peerSeconds);
        calls = timed.fileCalls;
    }
};

void Report(const Settings& settings, qint64 partCount, const Measured& split, const Measured& join)
{
    QString report;
    QTextStream out(&report);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out.setRealNumberPrecision(3);
    out << "bench windows size=" << settings.size << " part=" << settings.part << " rounds=" << settings.rounds << "\n";
    out << "bench split-copy  split=" << bench::Median(split.ours) << "s copy+flush=" << bench::Median(split.peer)
        << "s ratio=" << bench::Median(split.ratio) << " calls_per_part=" << double(split.calls) / partCount << "\n";
    out << "bench split-floor split=" << bench::Median(split.ours) << "s floor=" << bench::Median(split.floor)
        << "s ratio=" << bench::Median(split.floorRatio) << " (CreateFileW, WriteFile, FlushFileBuffers, CloseHandle, "
        << "MoveFileExW a part)\n";
    out << "bench join-copy   join=" << bench::Median(join.ours) << "s copy+flush=" << bench::Median(join.peer)
        << "s ratio=" << bench::Median(join.ratio) << " calls_per_part=" << double(join.calls) / partCount << "\n";
    out.flush();
    std::fputs(qPrintable(report), stdout);
    if (!settings.outFile.isEmpty()) {
        QFile file(settings.outFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(report.toUtf8());
    }
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Settings settings = ReadSettings(app);
    const QString& dir = settings.dir;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    WriteSource(dir + "/source.bin", settings.size);
    const qint64 partCount = PartCount(settings.size, settings.part);
    QStringList partNames;
    for (qint64 n = 0; n < partCount; ++n)
        partNames << QStringLiteral("parts\\%1_source.bin").arg(n);

    Measured split, join;
    for (int round = 0; round < settings.rounds; ++round) {
        const double start = RunCmd(QStringLiteral("rem"), dir);
        SplitJob splitJob;
        splitJob.PartSizeText = QString::number(settings.part);
        splitJob.SourcePath = NativePath(dir + "/source.bin");
        splitJob.BareName = QStringLiteral("source.bin");
        splitJob.TargetDir = NativePath(dir + "/parts/");
        Emptied(dir + "/parts");
        const Timed ours = RunWorker([&](std::shared_ptr<JobView> view) { return new TThreadRezak(splitJob, view); });
        split.Add(ours, RunCmd(QStringLiteral("copy /b /y source.bin copy.bin >nul"), dir) - start +
                            FlushFile(dir + "/copy.bin"));
        QFile::remove(dir + "/copy.bin");
        Emptied(dir + "/floor");
        split.floor.push_back(SplitFloor(dir, settings.size, settings.part));
        split.floorRatio.push_back(ours.seconds / split.floor.back());
        QDir(dir + "/floor").removeRecursively();

        JoinJob joinJob;
        for (const QString& name : partNames)
            joinJob.InputPaths << NativePath(dir + '/' + QString(name).replace('\\', '/'));
        joinJob.OutputPath = NativePath(dir + "/joined.bin");
        const Timed joined = RunWorker([&](std::shared_ptr<JobView> view) { return new TThreadKlei(joinJob, view); });
        join.Add(joined, CopyPartsTogether(partNames, dir, start) + FlushFile(dir + "/copied.bin"));
        QFile::remove(dir + "/copied.bin");
        QFile::remove(dir + "/joined.bin");
    }
    Report(settings, partCount, split, join);
    QDir(dir).removeRecursively();
    return 0;
}
