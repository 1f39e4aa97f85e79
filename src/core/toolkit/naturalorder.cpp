/*
 * Walks both names in step: where both show a digit, whole digit runs are compared by value,
 * elsewhere single case-folded characters. The first difference decides; without one, the name
 * that ends first goes first.
 */
#include "toolkit/naturalorder.h"

namespace {

qsizetype DigitRunEnd(const QString& s, qsizetype at)
{
    while (at < s.size() && s[at].isDigit())
        ++at;
    return at;
}

int CompareNatural(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = DigitRunEnd(a, i), je = DigitRunEnd(b, j);
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            // With leading zeros skipped, the longer run is the larger number, so nothing is
            // converted and nothing can overflow: 007 against 10 is length 1 against 2.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            if (int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js)))
                return c;
            i = ie;
            j = je;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);
}

} // namespace

bool NaturalLess(const QString& a, const QString& b)
{
    return CompareNatural(a, b) < 0;
}
