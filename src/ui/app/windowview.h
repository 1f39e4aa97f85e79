#pragma once

#include "engine/jobview.h"

#include <QPointer>
#include <cstdint>

class TForm1;

// The display routines of the two jobs: ProgressBar1 and Label3 at the percent given.
void ShowSplitProgress(uint8_t percent);
void ShowJoinProgress(uint8_t percent);

// A job shown on the main window: every step runs on the UI thread, the start and the end
// with the worker waiting, each percent queued with its value while the worker goes on.
class WindowView : public JobView {
public:
    explicit WindowView(void (*display)(uint8_t));
    void Begin() override;
    void Percent(uint8_t percent) override;
    void End(const QString& message) override;

private:
    void Display(uint8_t percent);
    void (*display_)(uint8_t);
    // Read on the UI thread only: a queued percent that comes after the window is gone shows
    // nothing.
    QPointer<TForm1> form_;
    // The percent the taskbar was given last; none yet.
    int taskbarShows_ = -1;
};
