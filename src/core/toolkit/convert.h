#pragma once

#include <QString>
#include <cstdint>

// Text to a signed 32-bit integer: blanks before it, a sign, decimal digits or hexadecimal
// after "$", "x" or "0x" (either case), nothing after. "'%s' is not a valid integer value".
int32_t StrToInt(const QString& text);
QString IntToStr(int64_t value);

// Fixed-point text with exactly `decimals` places and a "." point, no thousands separators.
// Rounds on the exact decimal expansion, an exact half away from zero; at most 18 significant
// digits, further integer digits print as 0.
QString FloatToStrFixed(double value, int decimals);

// The Russian form a count takes after it: `one` for 1, 21, 101…, `few` for 2–4, 22–24…, `many`
// for the rest (5–20, 25–30…, 11–14 of every hundred).
enum class TPluralForm { One, Few, Many };
TPluralForm RussianPlural(int64_t count);
// The word of the three (UTF-8) that the count takes: ("файл", "файла", "файлов") for 1, 3, 5.
QString RussianWord(int64_t count, const char* one, const char* few, const char* many);
