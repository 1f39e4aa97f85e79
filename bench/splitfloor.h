#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace bench {

// The bare calls that make a split's files lasting under their names, and nothing else, timed
// in this process: the seconds they took to make `source`'s parts of `partSize` in `out`.
double SplitFloor(const QString& source, const QString& out, qint64 partSize);
// Our split's rounds against the floor's in the same rounds: one line, the median of the ratios.
void FloorLine(const QString& name, qint64 size, const std::vector<double>& ours, const std::vector<double>& floor);

} // namespace bench
