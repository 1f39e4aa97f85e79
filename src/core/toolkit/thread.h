#pragma once

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QThread;

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A worker thread in the classic style: created suspended, freeing itself when its body ends,
// talking to the UI thread only through Synchronize and Queue. Once started it belongs to itself:
// its end call, on the UI thread, runs OnTerminate, waits for the thread to have ended and only
// then destroys the object, derived parts first. One that was never started is its creator's to
// delete.
class TThread {
public:
    // Always created suspended: Start() once the worker is fully built.
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    TThreadPriority Priority = TThreadPriority::tpNormal;

    // Runs on the UI thread once Execute has ended (returned or raised), in the thread's end call,
    // after every call the worker queued; what it raises goes to the failure hook. Nothing waits
    // for it.
    std::function<void(TThread&)> OnTerminate;

    void Start();
    // What escaped Execute, if anything; kept until the object is freed.
    std::exception_ptr FatalException() const { return fatal_; }

    // Runs fn on the UI thread and blocks until it has run; re-raises here what fn threw.
    // Served by the UI thread's event loop, modal loops included.
    static void Synchronize(const std::function<void()>& fn);
    // Runs fn on the UI thread after every call queued before it, without waiting for it.
    // What fn needs travels inside it; what it raises is shown in the error box.
    static void Queue(std::function<void()> fn);

    // Where a call that nobody waits for (a queued one, or the end call of a thread that frees
    // itself) reports what it raised. The application installs its error box here at start-up;
    // until then a failure goes to the log. Installed before any thread starts.
    static void SetFailureHook(std::function<void(const std::exception&)> hook);

    // Threads started and not yet at their end.
    static int Running();

protected:
    virtual void Execute() = 0;

private:
    void Body();
    void Finish();
    std::unique_ptr<QThread> thread_;
    std::exception_ptr fatal_;
    std::atomic<bool> started_{false};
};
