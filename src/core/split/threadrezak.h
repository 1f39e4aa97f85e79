#pragma once

#include "split/parts.h"
#include "split/splitjob.h"
#include "toolkit/thread.h"

#include <cstdint>
#include <memory>

class JobView;

extern uint8_t SplitPercent;

// The split worker: cuts the source into numbered parts of the chosen size.
class TThreadRezak : public TThread {
public:
    TThreadRezak(SplitJob job, std::shared_ptr<JobView> view);

protected:
    void Execute() override;

private:
    SplitJob job_;
    std::shared_ptr<JobView> view_;
};
