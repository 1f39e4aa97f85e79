/*
 * Writes files of reproducible bytes and reads them back, runs a worker thread to its end, and
 * turns permissions and system reasons into the forms the tests compare. A file that cannot be set
 * up ends the program through qFatal, since no later check would mean anything. A job's outcome
 * passes from the thread's end handler to the waiting function through shared state, which
 * outlives the wait if time runs out.
 */
#include "support/fixture.h"

#include "toolkit/diagnostics.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"
#include "toolkit/folder.h"
#include "toolkit/thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// xorshift32 from a seed: the same bytes however they are cut into blocks.
class PatternBytes {
public:
    // A state of zero would stay zero and fill everything with zeros; only the seed 1831433054
    // wraps the sum to that.
    explicit PatternBytes(int seed) : x_(2463534242u + static_cast<quint32>(seed)) {}
    void Fill(char* at, qint64 count)
    {
        for (qint64 i = 0; i < count; ++i) {
            x_ ^= x_ << 13;
            x_ ^= x_ >> 17;
            x_ ^= x_ << 5;
            at[i] = static_cast<char>(x_);
        }
    }

private:
    quint32 x_;
};

} // namespace

QByteArray Pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    PatternBytes(seed).Fill(bytes.data(), size);
    return bytes;
}

void WritePattern(const QString& path, qint64 size, int seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the fixture %s", qPrintable(path));
    // One generator serves the whole file: a new one for each block would repeat the first MiB,
    // and swapped blocks would go unseen.
    PatternBytes pattern(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 count = std::min<qint64>(left, block.size());
        pattern.Fill(block.data(), count);
        if (file.write(block.constData(), count) != count)
            qFatal("cannot write the fixture %s", qPrintable(path));
        left -= count;
    }
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
}

void WriteExactName(const QString& path, const QByteArray& bytes)
{
    // The stream takes the name as it is, beyond what Windows' usual paths allow.
    TFileStream file(path, TOpenMode::fmCreate);
    file.WriteBuffer(bytes.constData(), bytes.size());
    file.Close();
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    // An empty file gives empty bytes, so it stays distinct from one that cannot be opened.
    return file.readAll();
}


QStringList TemporariesIn(const QString& directory)
{
    return QDir(directory).entryList({QLatin1String(TemporaryPrefix) + '*'}, QDir::Files | QDir::Hidden);
}

QList<int> BarValues(const QSignalSpy& bar)
{
    QList<int> values;
    for (const QList<QVariant>& args : bar)
        values << args.at(0).toInt();
    return values;
}

void RecordingView::Begin()
{
    bar << 0;
}

void RecordingView::Percent(uint8_t percent)
{
    bar << percent;
    if (onPercent)
        onPercent(percent);
}

void RecordingView::End(const QString& text)
{
    // 0, 50 becomes 0, 50, 100, while 0, 100 stays as it is; the empty check must come first, as
    // back() needs an element.
    if (bar.isEmpty() || bar.back() != 100)
        bar << 100;
    message = text;
    ended = true;
}

JobOutcome RunJob(TThread* worker, int timeoutMs)
{
    JobOutcome outcome;
    // Held by shared pointers because the handler may run after a timeout, when this function's
    // locals are gone; the QPointer is null by then.
    auto ended = std::make_shared<bool>(false);
    auto failure = std::make_shared<QString>(), detail = std::make_shared<QString>();
    // The test waits in an event loop of its own, as the program's loop would, so the worker's
    // calls are served at once.
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    worker->OnTerminate = [ended, failure, detail, waiting](TThread& t) {
        if (auto e = t.FatalException()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                *failure = ExceptionMessage(x);
                *detail = ExceptionDetail(x);
            }
        }
        *ended = true;
        if (waiting)
            waiting->quit();
    };
    // Read before the start, so that the difference counts this job's waits alone.
    const long long waits = WaitedCallCount();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    worker->Start();
    loop.exec();
    if (!*ended)
        qWarning("the job did not end within %d ms", timeoutMs);
    outcome.ended = *ended;
    outcome.failure = *failure;
    outcome.detail = *detail;
    outcome.waited = WaitedCallCount() - waits;
    return outcome;
}

// Qt keeps four bits for each class where POSIX keeps three: 0640 gives 0x640, then 0x6640 once
// the user's bits are copied to the owner's. Bits above 0777 are dropped.
int OwnerAndUser(int bits)
{
    int flags = 0;
    for (int who = 0; who < 3; ++who) // others, group, owner: three bits each
        for (int what = 0; what < 3; ++what)
            if (bits & (1 << (who * 3 + what)))
                flags |= 1 << (who * 4 + what);
    if (flags & 0x700)
        flags |= (flags & 0x700) << 4; // the owner is the user too
    return flags;
}

int PermissionBits(const QString& path)
{
    const int flags = static_cast<int>(QFileInfo(path).permissions());
    int bits = 0;
    for (int who = 0; who < 3; ++who)
        for (int what = 0; what < 3; ++what)
            if (flags & (1 << ((who == 2 ? 12 : who * 4) + what)))
                bits |= 1 << (who * 3 + what);
    return bits;
}

QString CreateFailureFor(Fault fault)
{
    // The texts are compared, not the faults, so on Windows IsDirectory and ReadOnlyVolume count
    // as denied too.
    return ReasonFor(fault) == ReasonFor(Fault::AccessDenied) ? QStringLiteral("File access denied") : ReasonFor(fault);
}

QString DetailBelow(const QString& failure, const QString& path, const QString& reason)
{
    // Both values go into one arg call, so a "%2" within the path is not replaced by the reason.
    return failure == reason ? QStringLiteral("«%1»").arg(path) : QStringLiteral("«%1»: %2").arg(path, reason);
}

void NotAFileSourceRows(bool proc)
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO, no writer") << "fifo";
    QTest::newRow("a FIFO, a writer there") << "fifo with a peer";
    QTest::newRow("a device") << "/dev/zero";
    if (proc)
        QTest::newRow("a file of /proc") << "/proc/self/status";
}
