/*
 * Converts between text and numbers and picks the Russian word form for a count. Parsing refuses
 * bad text by raising EConvertError, which PartSizeOf lets through to its caller. Fixed-point
 * output rounds a string of decimal digits, not the double, so rounding adds no binary error.
 */
#include "toolkit/convert.h"

#include "toolkit/exceptions.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int SignificantDigits = 18;

[[noreturn]] void NotAnInteger(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// Gives -1 for what is no digit of the base: 'a' counts as 10, refused in base 10 and taken in
// base 16.
int DigitValue(QChar c, int base)
{
    int v = -1;
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        v = c.unicode() - '0';
    else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        v = c.unicode() - 'a' + 10;
    else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        v = c.unicode() - 'A' + 10;
    return v < base ? v : -1;
}

} // namespace

int32_t StrToInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        NotAnInteger(text);
    // A minus sign allows one more, so -2147483648 passes and 2147483648 does not; hexadecimal
    // keeps the same limit, so $FFFFFFFF is refused.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t value = 0;
    for (; i < n; ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0)
            NotAnInteger(text);
        value = value * base + d;
        // Tested after each digit, so value cannot overflow 64 bits, however long the text.
        if (value > limit)
            NotAnInteger(text);
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// PartNumberOf compares this text with the number in a file name; having no leading zeros is what
// makes "007_a" no part.
QString IntToStr(int64_t value)
{
    return QString::number(value);
}

TPluralForm RussianPlural(int64_t count)
{
    // The remainder is negated, not the count: the lowest int64_t has no positive counterpart.
    const int64_t n = count < 0 ? -(count % 100) : count % 100;
    // Must precede the last-digit tests, which would give 11 the form of 1.
    if (n >= 11 && n <= 14)
        return TPluralForm::Many;
    if (n % 10 == 1)
        return TPluralForm::One;
    return n % 10 >= 2 && n % 10 <= 4 ? TPluralForm::Few : TPluralForm::Many;
}

QString RussianWord(int64_t count, const char* one, const char* few, const char* many)
{
    switch (RussianPlural(count)) {
    case TPluralForm::One: return QString::fromUtf8(one);
    case TPluralForm::Few: return QString::fromUtf8(few);
    case TPluralForm::Many: break;
    }
    return QString::fromUtf8(many);
}

QString FloatToStrFixed(double value, int decimals)
{
    const bool negative = std::signbit(value) && value != 0;
    // The exact binary value, whatever the C library's locale: 1100 places hold every fraction a
    // double can have.
    std::vector<char> buffer(1500);
    const auto printed = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                       std::chars_format::fixed, 1100);
    const std::string text(buffer.data(), printed.ptr);
    const auto point = text.find('.');
    std::string digits = text.substr(0, point) + text.substr(point + 1);
    const size_t intDigits = point;

    size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos)
        firstSignificant = digits.size();
    // For 2^64 (20 digits) and no decimals, keep is 18: the next digit, 1, rounds down, and the
    // resize below pads to 18446744073709551600.
    const size_t keep = std::min(intDigits + decimals, firstSignificant + SignificantDigits);

    // Half away from zero: the first digit dropped decides.
    std::string kept = digits.substr(0, keep);
    // 9.96 to one place keeps 99; the 6 carries through both nines and the inserted 1 makes 100,
    // so carried is 1 and the result 10.0.
    if (keep < digits.size() && digits[keep] >= '5') {
        int at = static_cast<int>(kept.size()) - 1;
        while (at >= 0 && kept[at] == '9')
            kept[at--] = '0';
        if (at >= 0)
            ++kept[at];
        else
            kept.insert(kept.begin(), '1');
    }
    const size_t carried = kept.size() - keep;
    kept.resize(intDigits + carried + decimals, '0');

    std::string integer = kept.substr(0, intDigits + carried);
    // For all zeros the search gives npos, and the min leaves one 0.
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    std::string result = (negative ? "-" : "") + integer;
    if (decimals > 0)
        result += "." + kept.substr(intDigits + carried);
    return QString::fromLatin1(result.c_str());
}
