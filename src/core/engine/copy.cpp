// The copy run: spans planned, moved as one transfer where the platform allows, and reported.
#include "engine/copy.h"

#include "engine/kerneltransfer.h"
#include "engine/progress.h"
#include "toolkit/filestream.h"

#include <cerrno>

namespace {

// The next span; where the file system clones, every span to the bound that the plan has room
// for, so that they move in as few calls as the kernel takes. How many, and their bytes.
size_t PlanSpans(JobProgress& job, Ladder ladder, int64_t limit, int64_t copied, bool clones, int64_t& bytes)
{
    SpanPlan& spans = job.Planned;
    size_t planned = 0;
    bytes = 0;
    int shown = job.Shown();
    do {
        spans[planned] = PlanSpan(ladder, limit, copied + bytes, job.Done + bytes, job.Total, shown);
        shown = spans[planned].percentAfter;
        bytes += spans[planned++].bytes;
    } while (clones && planned < spans.size() && copied + bytes < limit);
    return planned;
}

// Reports the planned spans that the transfer moved whole, one by one, the same percents in
// order; `moved` is left with what it moved of the next one. How many were reported.
size_t ReportWholeSpans(JobProgress& job, size_t planned, int64_t& moved, int64_t& copied)
{
    size_t reported = 0;
    for (; reported < planned && moved >= job.Planned[reported].bytes; ++reported) {
        const Span& span = job.Planned[reported];
        moved -= span.bytes;
        copied += span.bytes;
        job.Done += span.bytes;
        job.Moved(span);
    }
    return reported;
}

// A transfer that stopped `moved` bytes into `span`: only whole chunks count, a piece of the chunk
// that failed is taken back, and a short source or a refused write is raised.
void EndCutShortSpan(TFileStream& source, TFileStream& destination, const Span& span, int64_t moved, Transfer result,
                     int refusal, int64_t& copied, JobProgress& job)
{
    const int64_t whole = WholeChunksWithin(span, moved);
    // A transfer advances both positions alike; what it moved past the whole chunks goes.
    if (moved > whole && !destination.Unwrite(moved - whole))
        destination.RaiseWriteError(errno);
    copied += whole;
    job.Done += whole;
    if (result == Transfer::SourceShort)
        source.RaiseReadError(0);
    if (result == Transfer::WriteRefused)
        destination.RaiseWriteError(refusal);
    // The copy goes on from the first byte not kept.
    if (moved > whole)
        source.Unread(moved - whole);
}

} // namespace

namespace {

void Run(TFileStream& source, TFileStream& destination, Ladder ladder, const std::function<int64_t()>& bound,
         bool boundIsEnd, JobProgress& job)
{
    int64_t copied = 0;
    if (!job.Clones)
        job.Clones = ClonesCopies(destination);
    const bool clones = *job.Clones;
    // The data goes to the disk as the percent moves, not all at the end.
    const auto pushIfMoved = [&](int shownBefore) {
        if (job.Shown() != shownBefore)
            destination.PushWritten();
    };
    for (;;) {
        const int shown = job.Shown();
        const int64_t limit = bound();
        if (copied >= limit)
            return;
        if (!job.TransferSpans) {
            const int64_t before = copied;
            CopyChunked(source, destination, ladder, limit - copied, copied, job.Done, job.Buffers);
            job.Chunked(static_cast<int32_t>(copied - before));
            pushIfMoved(shown);
            continue;
        }
        int64_t bytes = 0;
        const size_t planned = PlanSpans(job, ladder, limit, copied, clones, bytes);
        int64_t moved = 0;
        int refusal = 0;
        const bool toEnd = boundIsEnd && copied + bytes == limit;
        const Transfer result =
            TransferSpan(source, destination, bytes, clones, toEnd, moved, refusal, job.TransferCalls, job.Block);
        const size_t reported = ReportWholeSpans(job, planned, moved, copied);
        pushIfMoved(shown);
        if (result == Transfer::AtSourceEnd)
            return;
        if (result == Transfer::Complete)
            continue;
        EndCutShortSpan(source, destination, job.Planned[reported], moved, result, refusal, copied, job);
        // These files cannot be copied in the kernel: the rest of the job goes the plain way.
        job.TransferSpans = false;
    }
}

} // namespace

void CopyRun(TFileStream& source, TFileStream& destination, Ladder ladder, const std::function<int64_t()>& bound,
             JobProgress& job)
{
    Run(source, destination, ladder, bound, false, job);
}

void CopyToEnd(TFileStream& source, TFileStream& destination, Ladder ladder, JobProgress& job)
{
    Run(source, destination, ladder, [&source] { return source.Size(); }, true, job);
}
