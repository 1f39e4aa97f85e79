#pragma once

#include <cstdint>

// What a job costs, as the bench and the tests count it; the program itself reads none of it.
// Counted on any thread.

// System calls on files so far (on POSIX all that the stream and the copy make; on Windows those
// of the copy's transfers): what a job costs per part.
int64_t FileCalls();
void CountFileCalls(int64_t calls);

// Calls made to the UI thread by all threads so far, and those of them that waited.
long long UiCallCount();
long long WaitedCallCount();
void CountUiCall();
void CountWaitedCall();
