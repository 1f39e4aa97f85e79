// On a file system that shares extents, the kernel copy clones: the parts of a split and the
// file joined from them take no space of their own. Runs on a small XFS image of its own, which
// takes root, a loop device and mkfs.xfs.
#include "engine/copy.h"
#include "engine/progress.h"
#include "join/threadklei.h"
#include "split/threadrezak.h"
#include "support/fixture.h"
#include "toolkit/filestream.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// What FIEMAP tells of a file: the bytes its extents map, and those of them shared with another file.
struct Extents {
    qint64 mapped = 0;
    qint64 shared = 0;
};

Extents ExtentsOf(const QString& path)
{
    constexpr int Most = 256;
    std::vector<char> buffer(sizeof(fiemap) + Most * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = Most;
    Extents extents;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return extents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0)
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            extents.mapped += static_cast<qint64>(e.fe_length);
            if (e.fe_flags & FIEMAP_EXTENT_SHARED)
                extents.shared += static_cast<qint64>(e.fe_length);
        }
    ::close(fd);
    return extents;
}

} // namespace

class TestClone : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString mount;

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: it attaches a loop device and mounts an XFS image");
        const QString mkfs = QStandardPaths::findExecutable("mkfs.xfs", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (mkfs.isEmpty())
            QSKIP("mkfs.xfs is not installed (Debian's xfsprogs)");
        const QString image = dir.filePath("xfs.img");
        mount = dir.filePath("mnt");
        QDir().mkpath(mount);
        WriteBytes(image, "");
        QVERIFY(QFile::resize(image, qint64(320) << 20)); // sparse; XFS wants 300 MiB at least
        if (const QString failed = RunCommand({mkfs, "-q", image}); !failed.isEmpty())
            QSKIP(qPrintable("cannot make the XFS image: " + failed));
        if (const QString failed = RunCommand({"mount", "-o", "loop", image, mount}); !failed.isEmpty()) {
            mount.clear();
            QSKIP(qPrintable("cannot mount the XFS image (no loop device here?): " + failed));
        }
    }
    void cleanupTestCase()
    {
        if (!mount.isEmpty())
            RunCommand({"umount", mount});
    }

    // Where extents are shared, a run is one clone, whatever its percents; the view still hears
    // every percent the bytes passed, in order, as where the bytes are copied.
    void aRunIsOneCloneAndReportsEveryPercent()
    {
        const qint64 size = (qint64(3) << 20) + 4096;
        QTemporaryDir copying; // the disk the tests run on, which copies
        auto run = [&](const QString& dir, int64_t& calls) {
            WriteBytes(dir + "/src", Pattern(size, 3));
            RecordingView view;
            uint8_t percent = 0;
            JobProgress job(percent, view);
            job.Begin();
            job.Total = size;
            {
                TFileStream src(dir + "/src", TOpenMode::fmOpenRead);
                TFileStream dst(dir + "/dst", TOpenMode::fmCreate);
                CopyRun(src, dst, FullLadder, [size] { return int64_t(size); }, job);
                dst.Close();
            }
            calls = job.TransferCalls;
            if (ReadBytes(dir + "/dst") != Pattern(size, 3))
                qWarning("the copy in %s differs", qPrintable(dir));
            return view.bar;
        };
        int64_t cloneCalls = 0, copyCalls = 0;
        const QList<int> cloned = run(mount, cloneCalls);
        const QList<int> copied = run(copying.path(), copyCalls);
        QCOMPARE(cloned.size(), 101);
        QCOMPARE(cloned, copied);
        QCOMPARE(ReadBytes(mount + "/dst"), Pattern(size, 3));
        QCOMPARE(cloneCalls, 1);
    }

    void splitAndJoinShareTheSourceExtents()
    {
        // Parts of 1 MiB, a multiple of the block size; the last one holds 12 KiB.
        const qint64 size = (qint64(5) << 20) + 12288;
        const QString source = mount + "/film.avi", parts = mount + "/parts/", joined = mount + "/joined.avi";
        QDir().mkpath(parts);
        WriteBytes(source, Pattern(size));
        QCOMPARE(ExtentsOf(source).mapped, size);

        SplitJob split;
        split.PartSizeText = "1048576";
        split.SourcePath = source;
        split.BareName = "film.avi";
        split.TargetDir = parts;
        const RecordedJob cut = RunRecorded<TThreadRezak>(split);
        QCOMPARE(cut.failure, QString());
        JoinJob join;
        for (int n = 0; n < 6; ++n) {
            const QString part = QStringLiteral("%1%2_film.avi").arg(parts).arg(n);
            const Extents extents = ExtentsOf(part);
            QCOMPARE(extents.mapped, QFileInfo(part).size());
            QVERIFY2(extents.shared == extents.mapped, qPrintable(QStringLiteral("part %1: %2 of %3 bytes shared")
                                                                      .arg(n).arg(extents.shared).arg(extents.mapped)));
            join.InputPaths << part;
        }
        join.OutputPath = joined;
        QCOMPARE(RunRecorded<TThreadKlei>(join).failure, QString());
        const Extents extents = ExtentsOf(joined);
        QCOMPARE(extents.mapped, size);
        QCOMPARE(extents.shared, size);
        QCOMPARE(ReadBytes(joined), Pattern(size));
    }
};

QTEST_GUILESS_MAIN(TestClone)
#include "tst_clone.moc"
