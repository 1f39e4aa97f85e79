#pragma once

#include "engine/copy.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

class JobView;

// What all copy runs of one job share, and the worker's three contacts with its view: the
// start, each new percent, and the end. The view hears of a percent only when it differs from
// the one last shown, so a job makes at most about 102 calls whatever its size.
class JobProgress {
public:
    // `percent` is the worker's own percent value: written here, read by no other thread.
    JobProgress(uint8_t& percent, JobView& view);

    int64_t Done = 0;
    int64_t Total = 0;
    ChunkBuffers Buffers;
    // Spans move as one transfer each (TransferSpan) until the platform refuses these files.
    bool TransferSpans = true;
    // The memory a transfer moves through where the kernel cannot copy between files.
    std::unique_ptr<char[]> Block;
    // Whether the destinations' file system clones copies: asked of the first destination, since
    // all of a job's outputs go to one directory.
    std::optional<bool> Clones;
    // The spans of the transfer being made.
    SpanPlan Planned;
    // The system calls of those transfers so far.
    int64_t TransferCalls = 0;

    // Percent 0, shown.
    void Begin();
    // After every chunk: the new percent, shown only when it differs from the one last shown.
    void Chunked(int32_t chunk);
    // After a span of chunks moved as one transfer: the same as Chunked for each of them.
    void Moved(const Span& span);
    // Percent 100; then the view's end step.
    void End(const QString& message);

    // Chunks moved so far, per rung of the full ladder, and rounds in all.
    const std::array<int64_t, ChunkBuffers::RungCount>& ChunksPerRung() const { return chunks_; }
    int64_t Rounds() const { return rounds_; }
    // Transfers made: one per chunk on the plain path, one per span in the kernel.
    int64_t Transfers() const { return transfers_; }
    // The percent last handed to the view.
    int Shown() const { return shown_; }

private:
    uint8_t& percent_;
    JobView& view_;
    int shown_ = -1;
    std::array<int64_t, ChunkBuffers::RungCount> chunks_{};
    int64_t rounds_ = 0;
    int64_t transfers_ = 0;
};
