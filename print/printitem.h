#pragma once

#include "print/listprinter.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// Prints one text at a position in millimetres, left-aligned (Align 0), right-aligned (1) or centred
// (2) on Xpos; any other Align prints at x 0. Every call sets all it uses anew. A failure abandons
// the item silently: the caller cannot tell, and goes on with its next item.
void PrintItem(ListPrinter &printer, float Xpos, float YPos, const QString &Tekst, bool CU, bool CB, bool CI,
               float FS, const QString &FN, int16_t Align, int16_t LineFeed,
               const std::optional<QVariant> &Kleur = std::nullopt);
