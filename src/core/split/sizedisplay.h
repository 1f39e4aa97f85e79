#pragma once

#include <QString>
#include <cstdint>

// The size as the split panel shows it: fixed-point with the given decimals, "0" for zero, a
// decimal comma, no blanks.
QString FormatSize(uint8_t decimals, double value);
