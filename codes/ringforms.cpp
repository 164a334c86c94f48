/*
 * Converts ring codes digit by digit: each public digit function hands mapDigit its own rule for
 * values 0-15, and the two string functions apply these per character, so a form is as long as its
 * code.
 */
#include "codes/ringforms.h"

namespace {

// The value 0-15 of an upper-case hex digit, or -1 for any other character (lower case included).
int hexValue(int code)
{
    if (code >= '0' && code <= '9')
        return code - '0';
    if (code >= 'A' && code <= 'F')
        return code - 'A' + 10;
    return -1;
}

uint8_t hexDigit(int value)
{
    return static_cast<uint8_t>(value < 10 ? '0' + value : 'A' + value - 10);
}

uint8_t mapDigit(int code, int (*rule)(int))
{
    const int value = hexValue(code);
    return value < 0 ? uint8_t('0') : hexDigit(rule(value));
}

// Mirrors the four bits: "B" is 1011, becomes 1101 and is written as "D".
int reverseBits(int v)
{
    return ((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3);
}

} // namespace

uint8_t TaurisDigit(int16_t characterCode)
{
    return mapDigit(characterCode, reverseBits);
}

uint8_t TipesDigitOdd(uint8_t characterCode)
{
    return mapDigit(characterCode, [](int v) { return v ^ 3; });
}

uint8_t TipesDigitEven(uint8_t characterCode)
{
    return mapDigit(characterCode, [](int v) { return v ^ 9; });
}

QString TaurisForm(const QString &ringCode)
{
    QString form;
    form.reserve(ringCode.size());
    for (const QChar c : ringCode)
        form += QChar(TaurisDigit(static_cast<int16_t>(c.unicode())));
    return form;
}

QString TipesForm(const QString &ringCode)
{
    QString form;
    form.reserve(ringCode.size());
    for (qsizetype i = 0; i < ringCode.size(); ++i) {
        // Position i + 1 counts from 1: odd positions use XOR 3, even ones XOR 9.
        const char16_t c = ringCode.at(i).unicode();
        // A bare cast would keep only the low byte and turn U+0141 into 0x41, a valid "A"; passing
        // 0 makes mapDigit return "0" instead.
        const uint8_t code = c > 0xFF ? 0 : static_cast<uint8_t>(c);
        form += QChar(i % 2 == 0 ? TipesDigitOdd(code) : TipesDigitEven(code));
    }
    return form;
}
