#pragma once

#include "join/joinjob.h"
#include "toolkit/thread.h"

#include <cstdint>
#include <memory>

class JobView;

extern uint8_t JoinPercent;

// The join worker: writes the inputs one after another into the output.
class TThreadKlei : public TThread {
public:
    TThreadKlei(JoinJob job, std::shared_ptr<JobView> view);

protected:
    void Execute() override;

private:
    JoinJob job_;
    std::shared_ptr<JobView> view_;
};

QString JoinEndMessage(const QString& outputPath);

// Raises a Russian message naming the file when the output is one of the inputs, by name or
// (with `byFile`) through a link; creating the output would empty that input before it is read.
void CheckOutputNotAmongInputs(const QStringList& inputs, const QString& output, bool byFile = true);

// Raises a Russian message naming the output when it is a symbolic link that someone else put in a
// shared directory (TFollow::TrustedLink refuses it), or a name that the platform's own programs
// cannot handle.
void CheckOutputName(const QString& output);
