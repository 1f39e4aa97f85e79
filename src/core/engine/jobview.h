#pragma once

#include <QString>
#include <cstdint>

// Where a worker's job is shown. The worker calls it on its own thread; a view on the window
// hands each step to the UI thread.
class JobView {
public:
    virtual ~JobView() = default;
    // The start: 0 % shown before this returns.
    virtual void Begin() = 0;
    // A new percent, shown after every one reported before it; the worker does not wait for it.
    virtual void Percent(uint8_t percent) = 0;
    // The end, as one step that returns once it is all done: 100 % shown, the message in the
    // plain message box, and once the box is closed the controls given back.
    virtual void End(const QString& message) = 0;
};
