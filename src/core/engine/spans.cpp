// The planner of a run's spans: the chunks that leave the shown percent unchanged, how a transfer
// of them is cut into calls, and which of them a transfer cut short has moved whole.
#include "engine/copy.h"

#include <algorithm>
#include <limits>

namespace {

// One kernel call moves at most this much: well below the 2 GiB a call can return.
constexpr int64_t MostPerTransfer = int64_t(1) << 30;

// A span ends wherever the percent changes, mostly not on a page-cache folio boundary. A call that
// starts off such a boundary fills the destination with small folios to its end, which costs a
// quarter more time on ext4. So where the file system copies, a misaligned span moves in calls
// that each start on a boundary of their own size (8, 16, 32 KiB, …) up to the next 2 MiB one,
// and from there in one call; cut at 4 KiB at least, so that no call but a tail is off a page.
constexpr int64_t LargestFolio = int64_t(2) << 20;
constexpr int64_t PageSize = 4096;
static_assert(MostPerTransfer % LargestFolio == 0);

// The least count in [low, high] at which `differs` holds, knowing it holds at high and, the
// percent never falling as bytes are done, from there on.
template <class Differs>
int64_t FirstChangeBelow(int64_t low, int64_t high, const Differs& differs)
{
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (differs(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// The least bytes done past jobDone at which the percent differs from the shown one; none
// (the largest count) when it never will.
int64_t FirstChange(int64_t jobDone, int64_t jobTotal, int shownPercent)
{
    auto differs = [&](int64_t done) { return JobPercent(done, jobTotal) != shownPercent; };
    int64_t low = jobDone + 1, high = std::max(jobTotal, low);
    if (!differs(high)) // from the total on the percent is 100 for good
        return std::numeric_limits<int64_t>::max();
    // The change is where 100 × done ÷ total first reaches the shown percent and a half, or one
    // past it when that is a half rounded to even. Checked against the percent itself, so the
    // search below is only for what the guess misses.
    if (shownPercent >= 0 && shownPercent < 100 && jobTotal / 200 <= std::numeric_limits<int64_t>::max() / 201) {
        const int64_t halves = 2 * shownPercent + 1;
        const int64_t edge = halves * (jobTotal / 200) + (halves * (jobTotal % 200) + 199) / 200;
        for (int64_t at = std::max(edge, low); at <= std::min(edge + 1, high); ++at)
            if (differs(at))
                return at == low || !differs(at - 1) ? at : FirstChangeBelow(low, at, differs);
    }
    return FirstChangeBelow(low, high, differs);
}

} // namespace

Span PlanSpan(Ladder ladder, int64_t bound, int64_t runCopied, int64_t jobDone, int64_t jobTotal, int shownPercent)
{
    // The same chunks as choosing them one by one and computing the percent after each, without
    // a percent per chunk: a chunk size repeats while it fits, and the span ends with the chunk
    // that reaches the next change of percent.
    const int64_t change = FirstChange(jobDone, jobTotal, shownPercent);
    Span span;
    for (;;) {
        const int64_t remaining = bound - runCopied - span.bytes;
        const int32_t chunk = ChooseChunk(ladder, remaining);
        const int64_t fitting = remaining / chunk;
        const int64_t toChange = change - (jobDone + span.bytes);
        const int64_t reaching = toChange / chunk + (toChange % chunk != 0);
        const int64_t count = std::min(fitting, reaching);
        span.chunks[ChunkBuffers::RungIndex(chunk)] += count;
        span.rounds += count;
        span.bytes += count * chunk;
        if (count == reaching || runCopied + span.bytes >= bound) {
            span.percentAfter = JobPercent(jobDone + span.bytes, jobTotal);
            return span;
        }
    }
}

int64_t KernelCallSize(int64_t position, int64_t left, bool clones)
{
    const int64_t most = std::min(left, MostPerTransfer);
    if (clones || position % LargestFolio == 0)
        return most;
    if (position % PageSize != 0)
        return std::min(most, PageSize - position % PageSize);
    return std::min(most, position & -position);
}

int64_t WholeChunksWithin(const Span& span, int64_t moved)
{
    int64_t at = 0;
    for (size_t rung = 0; rung < span.chunks.size(); ++rung) {
        const int64_t size = FullLadder[rung], end = at + span.chunks[rung] * size;
        if (moved < end)
            return at + (moved - at) / size * size;
        at = end;
    }
    return at;
}
