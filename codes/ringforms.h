#pragma once

#include <QString>
#include <cstdint>

// The Tauris and Tipes timing systems show a chip ring in forms of their own, derived digit by digit
// from the ring code. A character outside "0"-"9" and upper-case "A"-"F" maps to "0".
uint8_t TaurisDigit(int16_t characterCode);
uint8_t TipesDigitOdd(uint8_t characterCode);
uint8_t TipesDigitEven(uint8_t characterCode);

QString TaurisForm(const QString &ringCode);
QString TipesForm(const QString &ringCode);
