#pragma once

#include "print/listprinter.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// How a text stands on its x, by the numbers the printing rules give: left from it, ending at it, or
// centred on it. Any other number prints at x 0.
enum class Align : int16_t { Left = 0, Right = 1, Centre = 2 };

// Prints one text at a position in millimetres, aligned on Xpos. Every call sets all it uses anew. A
// failure abandons the item silently: the caller cannot tell, and goes on with its next item.
void PrintItem(ListPrinter &printer, float Xpos, float YPos, const QString &Tekst, bool CU, bool CB, bool CI,
               float FS, const QString &FN, Align Align, int16_t LineFeed,
               const std::optional<QVariant> &Kleur = std::nullopt);
