/*
 * Holds three process-wide atomic tallies, each raised by its own Count function and read back by
 * a getter.
 */
#include "toolkit/diagnostics.h"

#include <atomic>

namespace {

std::atomic<int64_t> fileCalls{0};
std::atomic<long long> uiCalls{0};
std::atomic<long long> waitedCalls{0};

} // namespace

int64_t FileCalls()
{
    return fileCalls.load(std::memory_order_relaxed);
}

void CountFileCalls(int64_t calls)
{
    // Relaxed order keeps the sum exact across threads but orders no other memory.
    fileCalls.fetch_add(calls, std::memory_order_relaxed);
}

long long UiCallCount()
{
    return uiCalls.load();
}

long long WaitedCallCount()
{
    return waitedCalls.load();
}

void CountUiCall()
{
    ++uiCalls;
}

void CountWaitedCall()
{
    ++waitedCalls;
}
