#pragma once

#include "engine/copy.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class TThread;

// Runs a step on the UI thread and waits for it (the worker's synchronous call).
using UiCall = std::function<void(const std::function<void()>&)>;
UiCall SynchronousCallOf(TThread& worker);

// What all copy runs of one job share, and the worker's three contacts with the window:
// the start, each new percent, and the end. Generic over the worker's percent value and
// display routine; the UI thread is called only when the percent differs from the one the
// bar shows, so a job costs at most about 102 exchanges whatever its size.
class JobProgress {
public:
    JobProgress(uint8_t& percent, void (*display)(), UiCall onUi);

    int64_t Done = 0;
    int64_t Total = 0;
    ChunkBuffers Buffers;
    // Spans go through copy_file_range until the kernel refuses these files.
    bool KernelCopy = true;

    // Percent 0, displayed.
    void Begin();
    // After every chunk: the new percent, displayed only when it differs from the bar's.
    void Chunked(int32_t chunk);
    // After a span of chunks moved as one transfer: the same as Chunked for each of them.
    void Moved(const Span& span);
    // Percent 100; then, as one call on the UI thread: the display, the plain message box, and
    // once it is closed giveBack (the controls enabled again).
    void End(const QString& message, const std::function<void()>& giveBack);

    // Chunks moved so far, per rung of the full ladder, and rounds in all.
    const std::array<int64_t, ChunkBuffers::RungCount>& ChunksPerRung() const { return chunks_; }
    int64_t Rounds() const { return rounds_; }
    // Transfers made: one per chunk on the plain path, one per span in the kernel.
    int64_t Transfers() const { return transfers_; }
    // The percent the bar shows, as this job last had it displayed.
    int Shown() const { return shown_; }

private:
    void Display();
    uint8_t& percent_;
    void (*display_)();
    UiCall onUi_;
    int shown_ = -1;
    std::array<int64_t, ChunkBuffers::RungCount> chunks_{};
    int64_t rounds_ = 0;
    int64_t transfers_ = 0;
};
