// Throughput of the split and join workers against split(1) and cat(1) on the same data, run
// alternately in one process, on tmpfs, on the working disk and in any directory given, at two
// or more sizes; the fit time = a + b × size shows what a job costs on top of its bytes. The
// peer's time is without its process start: an empty program (true) started the same way in the
// same round is taken off. Plus the UI calls and file system calls of each job, the UI thread's
// answer time during a job, peak memory, the join set-up of 20 000 parts through the dialogs, and
// the program's start to its mapped window against a bare Qt window's on an X server of the
// bench's own.
#include "common.h"
#include "figures.h"
#include "joinsetup.h"
#include "startuptime.h"
#include "throughput.h"

#include "app/startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int JoinSetupParts = 20000;

struct Settings {
    std::vector<qint64> sizes;
    // 64 MiB unless --part says otherwise (PART=4K measures what each part costs).
    qint64 partSize = 64LL << 20;
    QStringList places{QStringLiteral("/dev/shm"), QDir::currentPath()};
    QStringList names{QStringLiteral("tmpfs"), QStringLiteral("disk")};
    bool startupOnly = false;
    bool joinSetupOnly = false;
};

Settings ReadSettings(const QApplication& qt)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The split and join workers against split(1) and cat(1)."));
    parser.addHelpOption();
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("The largest size; a quarter of it too."),
                                  QStringLiteral("size"), QStringLiteral("1G"));
    const QCommandLineOption sizes(QStringLiteral("sizes"), QStringLiteral("The sizes, by commas, in place of --size."),
                                   QStringLiteral("list"));
    const QCommandLineOption part(QStringLiteral("part"), QStringLiteral("The part size."), QStringLiteral("size"));
    const QCommandLineOption dirs(QStringLiteral("dirs"),
                                  QStringLiteral("More directories to bench in, by spaces, named by their file system."),
                                  QStringLiteral("list"));
    const QCommandLineOption startup(QStringLiteral("startup"), QStringLiteral("The start-up only."));
    const QCommandLineOption joinSetup(QStringLiteral("joinsetup"), QStringLiteral("The join set-up only."));
    parser.addOptions({size, sizes, part, dirs, startup, joinSetup});
    parser.process(qt);

    Settings settings;
    for (const QString& text : parser.value(sizes).split(',', Qt::SkipEmptyParts))
        settings.sizes.push_back(bench::ParseSize(text.trimmed()));
    if (settings.sizes.empty()) {
        const qint64 top = bench::ParseSize(parser.value(size));
        settings.sizes = {top / 4, top};
    }
    std::sort(settings.sizes.begin(), settings.sizes.end());
    if (parser.isSet(part))
        settings.partSize = bench::ParseSize(parser.value(part));
    for (const QString& dir : parser.value(dirs).split(' ', Qt::SkipEmptyParts)) {
        settings.places << QFileInfo(dir).absoluteFilePath();
        QString name = QString::fromLatin1(QStorageInfo(dir).fileSystemType());
        while (settings.names.contains(name))
            name += '+';
        settings.names << name;
    }
    settings.startupOnly = parser.isSet(startup);
    settings.joinSetupOnly = parser.isSet(joinSetup);
    return settings;
}

} // namespace

int main(int argc, char* argv[])
{
    // The offscreen platform's notes about the end boxes would bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    bench::RemoveWorkDirsOnSignals();
    const Settings settings = ReadSettings(qt);

    SetUpApplication();
    QStringList sizeTexts;
    for (qint64 size : settings.sizes)
        sizeTexts << bench::SizeText(size);
    std::printf("bench sizes %s, part size %lld, median of %d alternating rounds\n", qPrintable(sizeTexts.join(", ")),
                static_cast<long long>(settings.partSize), bench::Rounds);
    if (settings.startupOnly) {
        bench::BenchStartup();
        return 0;
    }
    if (settings.joinSetupOnly) {
        bench::BenchJoinSetup(QStringLiteral("/dev/shm"), JoinSetupParts);
        return 0;
    }
    for (qsizetype i = 0; i < settings.places.size(); ++i)
        bench::BenchAt(settings.places[i], settings.names[i], settings.sizes, settings.partSize);
    // The jobs' peak, before the dialogs of the set-up hold their 20 000 names.
    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("bench peak-memory tarmina=%ld KiB\n", self.ru_maxrss);
    std::fflush(stdout);
    bench::BenchJoinSetup(QStringLiteral("/dev/shm"), JoinSetupParts);
    bench::BenchStartup();
    return 0;
}
