// The split's floor on Linux: the bare system calls that make the same files as our split.
#include "splitfloor.h"

#include "common.h"
#include "figures.h"

#include "toolkit/folder.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// The bare calls that make a split's files lasting under their names, and nothing else: the source
// opened once; for each part a new file made (O_EXCL) under a hidden name of our temporaries' form,
// its bytes moved from the source by copy_file_range, closed; one flush of the volume (syncfs);
// then each takes its name where none is (renameat2 with RENAME_NOREPLACE), and the folder is
// flushed. The cheapest form of what our split does, timed in this process as our split is.
double SplitFloor(const QString& source, const QString& out, qint64 partSize)
{
    const QString token = NewTemporaryToken();
    QElapsedTimer clock;
    clock.start();
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    const int dir = ::open(QFile::encodeName(out).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    const qint64 parts = in >= 0 && ::fstat(in, &st) == 0 ? (st.st_size + partSize - 1) / partSize : 0;
    bool failed = in < 0 || dir < 0;
    std::vector<QByteArray> temporaries;
    for (qint64 n = 0; n < parts && !failed; ++n) {
        temporaries.push_back(TemporaryName(token, n + 1).toLatin1());
        const int part = ::openat(dir, temporaries.back().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        for (qint64 left = std::min<qint64>(partSize, st.st_size - n * partSize); left > 0 && part >= 0;) {
            const ssize_t moved = ::copy_file_range(in, nullptr, part, nullptr, static_cast<size_t>(left), 0);
            if (moved <= 0)
                break;
            left -= moved;
        }
        failed = part < 0 || ::close(part) != 0;
    }
    failed = failed || ::syncfs(dir) != 0;
    for (qint64 n = 0; n < parts && !failed; ++n) {
        const QByteArray name = QByteArray::number(n) + "_source.bin";
        failed = ::renameat2(dir, temporaries[static_cast<size_t>(n)].constData(), dir, name.constData(), RENAME_NOREPLACE) != 0;
    }
    failed = failed || ::fsync(dir) != 0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(in);
    ::close(dir);
    if (failed) {
        std::printf("bench: the split floor's calls failed: %s\n", std::strerror(errno));
        std::fflush(stdout);
        RemoveWorkDirs();
        std::_Exit(1);
    }
    return seconds;
}

// Our split against the bare calls of the same files in the same rounds: the median of the rounds'
// ratios.
void FloorLine(const QString& name, qint64 size, const std::vector<double>& ours, const std::vector<double>& floor)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < floor.size(); ++i)
        ratios.push_back(ours[i] / std::max(floor[i], 1e-6));
    std::printf("bench %-12s size=%-5s tarmina=%.4f floor=%.4f ratio=%.3f\n", qPrintable(name), qPrintable(SizeText(size)),
                Median(ours), Median(floor), Median(ratios));
    std::fflush(stdout);
}

} // namespace bench
