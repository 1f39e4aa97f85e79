// The copy run: spans planned, moved as one transfer where the platform allows, and reported.
#include "engine/copy.h"

#include "engine/kerneltransfer.h"
#include "engine/progress.h"
#include "toolkit/filestream.h"

#include <cerrno>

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
