#pragma once

#include <QStringList>

// What the last completed join set-up chose (full paths); empty before one.
extern QStringList JoinSetupInputs;
extern QString JoinSetupOutput;
