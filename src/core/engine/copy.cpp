#include "engine/copy.h"

#include "engine/kerneltransfer.h"
#include "engine/progress.h"
#include "toolkit/filestream.h"

#include <algorithm>
#include <array>
#include <cmath>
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

ChunkBuffers::ChunkBuffers()
{
    for (size_t i = 0; i < RungCount; ++i)
        buffers_[i] = std::make_unique<char[]>(static_cast<size_t>(FullLadder[i]));
}

size_t ChunkBuffers::RungIndex(int32_t rung)
{
    for (size_t i = 0; i < RungCount; ++i)
        if (FullLadder[i] == rung)
            return i;
    return RungCount - 1;
}

char* ChunkBuffers::For(int32_t rung)
{
    return buffers_[RungIndex(rung)].get();
}

int32_t ChooseChunk(Ladder ladder, int64_t remaining)
{
    for (size_t i = 0; i + 1 < ladder.size(); ++i)
        if (remaining / ladder[i] > 0)
            return ladder[i];
    return ladder.back();
}

void CopyChunked(TFileStream& source, TFileStream& destination, Ladder ladder, int64_t remaining,
                 int64_t& runCopied, int64_t& jobDone, ChunkBuffers& buffers)
{
    const int32_t chunk = ChooseChunk(ladder, remaining);
    char* buffer = buffers.For(chunk);
    source.ReadBuffer(buffer, chunk);
    destination.WriteBuffer(buffer, chunk);
    runCopied += chunk;
    jobDone += chunk;
}

uint8_t PercentDone(int64_t done, int64_t total)
{
    // 100 × done in 64 bits, with no overflow check (exact below 2^63 / 100).
    const int64_t product = static_cast<int64_t>(static_cast<uint64_t>(done) * 100u);
    if constexpr (std::numeric_limits<long double>::digits == 64) {
        // The 80-bit extended division, rounded in the default mode: to nearest, ties to even.
        // rintl rounds as nearbyintl does; it only leaves the inexact flag raised, which nobody
        // reads, instead of saving and restoring the whole floating-point state per call.
        const long double quotient = static_cast<long double>(product) / static_cast<long double>(total);
        return static_cast<uint8_t>(std::rintl(quotient));
    } else {
        // Exact integer arithmetic gives the same percents where long double is narrower.
        int64_t q = product / total;
        const int64_t r = product % total;
        if (2 * r > total || (2 * r == total && (q & 1)))
            ++q;
        return static_cast<uint8_t>(q);
    }
}

uint8_t JobPercent(int64_t done, int64_t total)
{
    return done >= total ? 100 : PercentDone(done, total);
}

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

void CopyRun(TFileStream& source, TFileStream& destination, Ladder ladder, const std::function<int64_t()>& bound,
             JobProgress& job)
{
    int64_t copied = 0;
    if (!job.Clones)
        job.Clones = ClonesCopies(destination);
    const bool clones = *job.Clones;
    for (;;) {
        const int64_t limit = bound();
        if (copied >= limit)
            return;
        if (!job.TransferSpans) {
            const int64_t before = copied;
            CopyChunked(source, destination, ladder, limit - copied, copied, job.Done, job.Buffers);
            job.Chunked(static_cast<int32_t>(copied - before));
            continue;
        }
        // The next span; where the file system clones, every span to the bound, moved in as few
        // calls as the kernel takes and then reported one by one, the same percents in order.
        SpanPlan& spans = job.Planned;
        size_t planned = 0;
        int64_t bytes = 0;
        int shown = job.Shown();
        do {
            spans[planned] = PlanSpan(ladder, limit, copied + bytes, job.Done + bytes, job.Total, shown);
            shown = spans[planned].percentAfter;
            bytes += spans[planned++].bytes;
        } while (clones && planned < spans.size() && copied + bytes < limit);
        int64_t moved = 0;
        int refusal = 0;
        const Transfer result = TransferSpan(source, destination, bytes, clones, moved, refusal, job.TransferCalls, job.Block);
        size_t reported = 0;
        for (; reported < planned && moved >= spans[reported].bytes; ++reported) {
            const Span& span = spans[reported];
            moved -= span.bytes;
            copied += span.bytes;
            job.Done += span.bytes;
            job.Moved(span);
        }
        if (result == Transfer::Complete)
            continue;
        const Span& span = spans[reported];
        // Only whole chunks count: a piece of the chunk that failed is taken back.
        const int64_t whole = WholeChunksWithin(span, moved);
        // A transfer advances both positions alike; what it moved past the whole chunks goes.
        if (moved > whole) {
            if (!destination.Unwrite(moved - whole))
                destination.RaiseWriteError(errno);
            source.Unread(moved - whole);
        }
        copied += whole;
        job.Done += whole;
        if (result == Transfer::SourceShort)
            source.RaiseReadError(0);
        if (result == Transfer::WriteRefused)
            destination.RaiseWriteError(refusal);
        // These files cannot be copied in the kernel: the rest of the job goes the plain way.
        job.TransferSpans = false;
    }
}
