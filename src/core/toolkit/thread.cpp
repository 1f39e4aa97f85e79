#include "toolkit/thread.h"

#include "toolkit/diagnostics.h"
#include "toolkit/exceptions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

std::atomic<int> running{0};

std::function<void(const std::exception&)>& FailureHook()
{
    static std::function<void(const std::exception&)> hook = [](const std::exception& e) {
        qWarning().noquote() << "A call to the UI thread failed:" << QString::fromUtf8(e.what());
    };
    return hook;
}

// Runs a call that nobody waits for; what it raises goes to the failure hook.
void Unwaited(const std::function<void()>& fn)
{
    CatchAll(fn, FailureHook());
}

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

// The calls waiting for the UI thread, in the order they were made. A call that is waited for
// wakes the UI thread at once. A queued one does not while a worker runs: the UI thread then
// looks for calls once a frame, so a worker that reports often never pays for waking it, and
// every call is still served, in order, with no more delay than a screen would show. Whatever is
// served, everything queued before it is served first.
//
// Everything a call carries crosses under our own mutex; a wake-up event is posted while it is
// held and read only once the UI thread has taken it, so the hand-over is one that race
// checkers can see, not only Qt's.
class UiCalls : public QObject {
public:
    static UiCalls& Port()
    {
        static UiCalls* port = [] {
            auto* made = new UiCalls;
            made->moveToThread(QCoreApplication::instance()->thread());
            return made;
        }();
        return *port;
    }

    // wakeNow: the UI thread is woken for it at once, as for a call that is waited for.
    void Post(std::function<void()> call, bool wakeNow)
    {
        CountUiCall();
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(std::move(call));
        if ((wakeNow || !ticking_) && !wakePosted_) {
            wakePosted_ = true;
            QCoreApplication::postEvent(this, new QEvent(WakeUp));
        }
    }

    // On the UI thread, as a worker starts: from now on queued calls wait for the next frame.
    void TickWhileWorkersRun()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!ticking_) {
            ticking_ = true;
            timer_ = startTimer(Frame);
        }
    }

protected:
    bool event(QEvent* event) override
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (event->type() == WakeUp) {
            wakePosted_ = false;
        } else if (event->type() == QEvent::Timer && static_cast<QTimerEvent*>(event)->timerId() == timer_) {
            if (running.load() == 0) {
                killTimer(timer_);
                ticking_ = false;
                timer_ = 0;
            }
        } else {
            hold.unlock();
            return QObject::event(event);
        }
        hold.unlock();
        Serve();
        return true;
    }

private:
    // A call may open a modal loop that serves the calls after it; this loop then finds them gone.
    void Serve()
    {
        for (;;) {
            std::unique_lock<std::mutex> hold(mutex_);
            if (calls_.empty())
                return;
            std::function<void()> call = std::move(calls_.front());
            calls_.pop_front();
            hold.unlock();
            call();
        }
    }

    static constexpr QEvent::Type WakeUp = QEvent::User;
    static constexpr std::chrono::milliseconds Frame{16};
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool wakePosted_ = false;
    bool ticking_ = false;
    int timer_ = 0;
};

} // namespace

TThread::TThread()
    : thread_(QThread::create([this] { Body(); }))
{
}

// Reached from the end call, once the thread has ended, or by the creator of one never started.
TThread::~TThread() = default;

void TThread::Start()
{
    if (started_.exchange(true))
        throw EThread(QStringLiteral("Thread Error: %1 (%2)").arg(QStringLiteral("Thread already started")).arg(0));
    ++running;
    if (OnUiThread())
        UiCalls::Port().TickWhileWorkersRun();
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
    --running;
    // The last touch of this object on the worker: from here on it belongs to the UI thread.
    UiCalls::Port().Post([this] { Finish(); }, true);
}

void TThread::Finish()
{
    if (OnTerminate)
        Unwaited([this] { OnTerminate(*this); });
    // The body has returned; Qt's own end of the thread follows in a moment, and the object,
    // derived parts and all, is destroyed only after it.
    thread_->wait();
    delete this;
}

void TThread::Synchronize(const std::function<void()>& fn)
{
    CountWaitedCall();
    // On the UI thread itself a queued call would wait for itself.
    if (OnUiThread()) {
        CountUiCall();
        fn();
        return;
    }
    struct Handshake {
        std::mutex mutex;
        std::condition_variable served;
        bool done = false;
        std::exception_ptr raised;
    } call;
    UiCalls::Port().Post(
        [&call, &fn] {
        std::exception_ptr raised;
        try {
            fn();
        } catch (...) {
            raised = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(call.mutex);
        call.raised = raised;
        call.done = true;
        call.served.notify_one();
        },
        true);
    std::unique_lock<std::mutex> wait(call.mutex);
    call.served.wait(wait, [&call] { return call.done; });
    if (call.raised)
        std::rethrow_exception(call.raised);
}

void TThread::Queue(std::function<void()> fn)
{
    if (OnUiThread()) {
        CountUiCall();
        Unwaited(fn);
        return;
    }
    UiCalls::Port().Post([fn = std::move(fn)] { Unwaited(fn); }, false);
}

void TThread::SetFailureHook(std::function<void(const std::exception&)> hook)
{
    FailureHook() = std::move(hook);
}

int TThread::Running()
{
    return running.load();
}
