#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class TFileStream;
class JobProgress;

// The rungs a chunk size is chosen from, largest first; the last rung is always 1. There is no 256
// or 64: after 128 comes 1, so a run's last bytes go one by one and a small job shows each of its
// percents (12 588 bytes end in 44 single bytes: 98 %, 99 %, 100 %; a 256 would skip 99).
inline constexpr std::array<int32_t, 7> FullLadder{8192, 4096, 2048, 1024, 512, 128, 1};
inline constexpr std::array<int32_t, 6> ShortLadder{4096, 2048, 1024, 512, 128, 1};
using Ladder = std::span<const int32_t>;

// One buffer per rung, exactly the rung's size, set up once per job.
class ChunkBuffers {
public:
    ChunkBuffers();
    char* For(int32_t rung);
    static constexpr size_t RungCount = FullLadder.size();
    static size_t RungIndex(int32_t rung);

private:
    std::array<std::unique_ptr<char[]>, RungCount> buffers_;
};

// The largest rung not above remaining (remaining > 0); 1 when no earlier rung fits.
int32_t ChooseChunk(Ladder ladder, int64_t remaining);

// Copies one chunk: an exact read into the rung's buffer, an exact write from it, then both
// counters advanced. A failure leaves the counters as they were.
void CopyChunked(TFileStream& source, TFileStream& destination, Ladder ladder, int64_t remaining,
                 int64_t& runCopied, int64_t& jobDone, ChunkBuffers& buffers);

// 100 × done ÷ total, to the nearest, an exact half to even; total > 0.
uint8_t PercentDone(int64_t done, int64_t total);

// The percent of a job: PercentDone, held at 100 once the bytes done reach the total (an input
// that grew after it was measured, or a total of 0, is never divided by).
uint8_t JobPercent(int64_t done, int64_t total);

// Consecutive chunks of one run that leave the shown percent unchanged but for the last one:
// how many of each rung, in ladder order (a run's chunks never grow), and what they come to.
struct Span {
    std::array<int64_t, ChunkBuffers::RungCount> chunks{};
    int64_t bytes = 0;
    int64_t rounds = 0;
    uint8_t percentAfter = 0;
};
// A run's spans end where the shown percent changes, at most 101 times in a job, and at its bound:
// room for the spans planned at once, kept by the job so that a run of a small part does not clear
// it anew.
inline constexpr size_t MostSpansAtOnce = 102;
using SpanPlan = std::array<Span, MostSpansAtOnce>;
Span PlanSpan(Ladder ladder, int64_t bound, int64_t runCopied, int64_t jobDone, int64_t jobTotal, int shownPercent);
// The bytes the next kernel call of a span asks for, the destination being at `position` with
// `left` bytes of the span to go: the rest of the span on a file system that clones or from a
// 2 MiB boundary on; before that, a piece that ends on the next 4 KiB boundary, or one as large as
// the alignment of its start.
int64_t KernelCallSize(int64_t position, int64_t left, bool clones);
// The bytes of the whole chunks of a span that lie entirely within its first `moved` bytes.
int64_t WholeChunksWithin(const Span& span, int64_t moved);

// Copies until the run's bytes reach the bound; after every chunk the job's percent is
// recomputed and reported. The chunks that leave the shown percent unchanged move together, in
// one transfer where the platform allows it (inside the kernel on Linux, in large
// reads and writes on Windows); the bound is asked anew before every such span.
void CopyRun(TFileStream& source, TFileStream& destination, Ladder ladder, const std::function<int64_t()>& bound,
             JobProgress& job);
// A copy run bounded by the source's size, asked as CopyRun asks its bound: an input copied as far
// as it goes when the copy reaches its end. Where a kernel call's byte past the end says there is
// none, the size is not asked again.
void CopyToEnd(TFileStream& source, TFileStream& destination, Ladder ladder, JobProgress& job);
