#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

class QProcess;

// What both benches share: sizes as 64M or 1G, the medians of their rounds, a peer's time.
namespace bench {

// "4K", "64M", "1G" or a count of bytes.
qint64 ParseSize(QString text);
// A size as ParseSize reads it back: 1G, 16M, or the bytes.
QString SizeText(qint64 size);
// The middle value; of an even count, the mean of the middle two.
double Median(std::vector<double> values);
// Starts `process` as it was set up and waits for its end: the seconds it took, or less than
// zero when it did not run to a clean end (not started, crashed, or an exit code other than 0).
double TimeToEnd(QProcess& process);

} // namespace bench
