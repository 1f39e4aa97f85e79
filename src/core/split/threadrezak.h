#pragma once

#include "split/splitjob.h"
#include "toolkit/thread.h"

#include <cstdint>
#include <memory>

class JobView;

extern uint8_t SplitPercent;
extern int32_t PartNo;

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

// The part size in bytes for a unit and a text; raises the conversion error, or a Russian
// message when the size is not from 1 to 2 147 483 647 bytes.
int64_t PartSizeOf(TSizeUnit unit, const QString& text);

// Target directory, the part number in decimal, "_", the bare name.
QString PartName(const QString& targetDir, int32_t partNo, const QString& bareName);

QString SplitEndMessage(const QString& targetDir);
