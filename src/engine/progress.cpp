/*
 * Keeps one job's counters and percent, and hands the display routine to the UI thread through
 * onUi_ when the percent changes. Begin comes first, then Chunked or Moved as data is copied, then
 * End.
 */
#include "engine/progress.h"

#include "toolkit/application.h"
#include "toolkit/thread.h"

UiCall SynchronousCallOf(TThread& worker)
{
    return [&worker](const std::function<void()>& step) { worker.Synchronize(step); };
}

JobProgress::JobProgress(uint8_t& percent, void (*display)(), UiCall onUi)
    : percent_(percent), display_(display), onUi_(std::move(onUi))
{
}

void JobProgress::Display()
{
    onUi_(display_);
    shown_ = percent_;
}

void JobProgress::Begin()
{
    percent_ = 0;
    Display();
}

void JobProgress::Chunked(int32_t chunk)
{
    Span one;
    one.chunks[ChunkBuffers::RungIndex(chunk)] = 1;
    one.rounds = 1;
    one.bytes = chunk;
    // Chunked reads Done but does not advance it.
    one.percentAfter = JobPercent(Done, Total);
    Moved(one);
}

void JobProgress::Moved(const Span& span)
{
    rounds_ += span.rounds;
    ++transfers_;
    for (size_t rung = 0; rung < chunks_.size(); ++rung)
        chunks_[rung] += span.chunks[rung];
    percent_ = span.percentAfter;
    if (percent_ != shown_)
        Display();
}

void JobProgress::End(const QString& message, const std::function<void()>& giveBack)
{
    percent_ = 100;
    // The step captures message and giveBack by reference, so onUi_ must not return before it has
    // run.
    onUi_([&] {
        display_();
        ShowMessage(message);
        giveBack();
    });
    shown_ = percent_;
}
