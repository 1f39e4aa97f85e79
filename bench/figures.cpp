/*
 * Converts sizes between text and bytes, takes medians and times a child process, with no state
 * shared between calls.
 */
#include "figures.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>

namespace bench {

qint64 ParseSize(QString text)
{
    qint64 factor = 1;
    const QChar unit = text.isEmpty() ? QChar() : text.back().toUpper();
    if (unit == 'K' || unit == 'M' || unit == 'G') {
        factor = unit == 'K' ? 1 << 10 : unit == 'M' ? 1 << 20 : 1 << 30;
        text.chop(1);
    }
    // Text that is not a number counts as 0; 64M gives 64 × 1048576 = 67108864.
    return text.toLongLong() * factor;
}

QString SizeText(qint64 size)
{
    // G is tried first, as its multiples pass the M test too: 2048M prints as 2G, 1536M stays.
    if (size % (1LL << 30) == 0)
        return QStringLiteral("%1G").arg(size >> 30);
    if (size % (1LL << 20) == 0)
        return QStringLiteral("%1M").arg(size >> 20);
    return QString::number(size);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Needs at least one value.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double TimeToEnd(QProcess& process)
{
    QElapsedTimer clock;
    clock.start();
    process.start();
    process.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // UnknownError is what QProcess reports when no error has occurred.
    const bool clean = process.error() == QProcess::UnknownError && process.exitStatus() == QProcess::NormalExit &&
                       process.exitCode() == 0;
    return clean ? seconds : -1;
}

} // namespace bench
