#pragma once

#include <QString>

namespace bench {

// The join set-up of `count` parts under `base` through the real dialogs, as a user does it.
void BenchJoinSetup(const QString& base, int count);

} // namespace bench
