#include "support/fixture.h"

#include "toolkit/exceptions.h"
#include "toolkit/thread.h"

#include <QCoreApplication>
#include <QFile>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

QByteArray Pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

bool MakeLink(const QString& target, const QString& link, bool symbolic)
{
    if (symbolic)
        return QFile::link(target, link);
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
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
    if (bar.isEmpty() || bar.back() != 100)
        bar << 100;
    message = text;
    ended = true;
}

JobOutcome RunJob(TThread* worker, int timeoutMs)
{
    JobOutcome outcome;
    auto ended = std::make_shared<bool>(false);
    auto failure = std::make_shared<QString>(), detail = std::make_shared<QString>();
    // The test waits in an event loop of its own, as the program's loop would, so the worker's
    // calls are served at once.
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    worker->FreeOnTerminate = true;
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
    const long long calls = TThread::UiCallCount(), waits = TThread::WaitedCallCount();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    worker->Start();
    loop.exec();
    if (!*ended)
        qWarning("the job did not end within %d ms", timeoutMs);
    outcome.ended = *ended;
    outcome.failure = *failure;
    outcome.detail = *detail;
    outcome.uiCalls = TThread::UiCallCount() - calls;
    outcome.waited = TThread::WaitedCallCount() - waits;
    return outcome;
}

// Runs a system command; what it said when it failed, empty when it did not. A plain fork, not
// QProcess: the thread sanitizer follows a fork but not the child that QProcess makes.
QString RunCommand(const QStringList& command)
{
    std::vector<QByteArray> words;
    for (const QString& word : command)
        words.push_back(QFile::encodeName(word));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int said[2];
    if (::pipe(said) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(said[1], STDOUT_FILENO);
        ::dup2(said[1], STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(said[1]);
    QByteArray output;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    ::close(said[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return QString();
    return command.join(' ') + ": " + QString::fromLocal8Bit(output).trimmed();
}

LockHolder::LockHolder(const QString& path)
    : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
{
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        qFatal("cannot lock %s", qPrintable(path));
}

LockHolder::~LockHolder()
{
    ::close(fd_);
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    old_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TmpfsVolume::TmpfsVolume(const QString& directory, const QString& options)
    : directory_(directory)
{
    if (::geteuid() != 0)
        failure_ = QStringLiteral("needs root to mount a tmpfs");
    else
        failure_ = RunCommand({"mount", "-t", "tmpfs", "-o", options, "tmpfs", directory});
}

TmpfsVolume::~TmpfsVolume()
{
    if (failure_.isEmpty())
        RunCommand({"umount", directory_});
}
