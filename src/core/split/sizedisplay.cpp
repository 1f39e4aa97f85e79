/*
 * Formats a number through FloatToStrFixed, except zero, which bypasses it and so gets no
 * decimals.
 */
#include "split/sizedisplay.h"

#include "toolkit/convert.h"

QString FormatSize(uint8_t decimals, double value)
{
    QString text = value == 0 ? QStringLiteral("0") : FloatToStrFixed(value, decimals);
    text = text.trimmed();
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text[point] = QLatin1Char(',');
    return text;
}
