#pragma once

#include <QString>

// Names compared as people read them: digit runs by value, letters without regard to case, so
// that 2_x comes before 10_x. Ties of that order fall back to the plain text, so the order is
// total.
bool NaturalLess(const QString& a, const QString& b);
