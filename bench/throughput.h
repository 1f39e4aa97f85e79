#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace bench {

// Each case at each size, both sides, alternating who goes first.
constexpr int Rounds = 9;

// The split and join workers against split(1) and cat(1) on the same data under `base`, at each
// of `sizes` in parts of `partSize`: a line per case and size (`where` names the place), the
// window's answer time during a split of the largest size, and a fit over the sizes.
void BenchAt(const QString& base, const QString& where, const std::vector<qint64>& sizes, qint64 partSize);

} // namespace bench
