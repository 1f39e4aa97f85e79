#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// What both benches read and print: sizes as 64M or 1G, and the medians of their rounds.
namespace bench {

// "4K", "64M", "1G" or a count of bytes.
qint64 ParseSize(QString text);
// A size as ParseSize reads it back: 1G, 16M, or the bytes.
QString SizeText(qint64 size);
// The middle value; of an even count, the mean of the middle two.
double Median(std::vector<double> values);

} // namespace bench
