#pragma once

#include <QString>

// The source that the last completed split set-up chose (full path); empty before one.
extern QString SplitSetupSource;
