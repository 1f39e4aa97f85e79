/*
 * Turns finished chunks and spans into job counters and percent updates for the view. Chunked
 * wraps one chunk as a span and hands it to Moved, so both share the counting and the test against
 * shown_.
 */
#include "engine/progress.h"

#include "engine/jobview.h"

JobProgress::JobProgress(uint8_t& percent, JobView& view)
    : percent_(percent), view_(view)
{
}

void JobProgress::Begin()
{
    percent_ = 0;
    shown_ = 0;
    view_.Begin();
}

void JobProgress::Chunked(int32_t chunk)
{
    Span one;
    one.chunks[ChunkBuffers::RungIndex(chunk)] = 1;
    one.rounds = 1;
    one.bytes = chunk;
    // Done must already include this chunk, or the percent lags behind.
    one.percentAfter = JobPercent(Done, Total);
    Moved(one);
}

void JobProgress::Moved(const Span& span)
{
    rounds_ += span.rounds;
    ++transfers_;
    for (size_t rung = 0; rung < chunks_.size(); ++rung)
        chunks_[rung] += span.chunks[rung];
    const uint8_t now = span.percentAfter;
    percent_ = now;
    if (now != shown_) {
        shown_ = now;
        view_.Percent(now);
    }
}

void JobProgress::End(const QString& message)
{
    percent_ = 100;
    shown_ = 100;
    // Once the controls are back another job may own the percent value: it is not read again.
    view_.End(message);
}
