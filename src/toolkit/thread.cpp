#include "toolkit/thread.h"

#include "toolkit/exceptions.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

namespace {

std::atomic<long long> exchanges{0};
std::atomic<int> running{0};

QThread::Priority QtPriority(TThreadPriority level)
{
    switch (level) {
    case TThreadPriority::tpIdle: return QThread::IdlePriority;
    case TThreadPriority::tpLowest: return QThread::LowestPriority;
    case TThreadPriority::tpLower: return QThread::LowPriority;
    case TThreadPriority::tpNormal: return QThread::NormalPriority;
    case TThreadPriority::tpHigher: return QThread::HighPriority;
    case TThreadPriority::tpHighest: return QThread::HighestPriority;
    case TThreadPriority::tpTimeCritical: return QThread::TimeCriticalPriority;
    }
    return QThread::NormalPriority;
}

bool OnUiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TThread::TThread()
    : thread_(QThread::create([this] { Body(); }))
{
}

TThread::~TThread()
{
    // A thread that is still running is never destroyed: the process ends around it instead.
    if (thread_ && thread_->isRunning())
        thread_->wait();
}

void TThread::Start()
{
    if (started_.exchange(true))
        throw EThread(QStringLiteral("Thread Error: %1 (%2)").arg(QStringLiteral("Thread already started")).arg(0));
    ++running;
    // Freed on the UI thread once the Qt thread is completely done.
    if (FreeOnTerminate)
        QObject::connect(thread_.get(), &QThread::finished, QCoreApplication::instance(), [this] { delete this; },
                         Qt::QueuedConnection);
    thread_->start(QtPriority(Priority));
    if (!thread_->isRunning() && !thread_->isFinished()) {
        --running;
        // Qt does not pass pthread_create's code on; running out of threads is the usual cause.
        throw EThread(QStringLiteral("Thread creation error: %1").arg(QString::fromLocal8Bit(std::strerror(EAGAIN))));
    }
}

void TThread::Body()
{
    try {
        Execute();
    } catch (...) {
        fatal_ = std::current_exception();
    }
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(*this); });
        } catch (...) {
        }
    }
    --running;
}

void TThread::Synchronize(const std::function<void()>& fn)
{
    ++exchanges;
    // On the UI thread itself a blocking queued call would wait for itself.
    if (OnUiThread()) {
        fn();
        return;
    }
    std::exception_ptr raised;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
        try {
            fn();
        } catch (...) {
            raised = std::current_exception();
        }
    }, Qt::BlockingQueuedConnection);
    if (raised)
        std::rethrow_exception(raised);
}

long long TThread::SynchronizeCount()
{
    return exchanges.load();
}

int TThread::Running()
{
    return running.load();
}
