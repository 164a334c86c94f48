/*
 * Sets the printer's font, unit and colour, works out where the text starts from its alignment,
 * and prints it. The font is set before any width is asked for. An exception on the way, a refused
 * colour included, ends the item here and does not reach the caller.
 */
#include "print/printitem.h"

#include <cmath>
#include <limits>

namespace {

int32_t colourValue(const QVariant &kleur)
{
    bool ok = false;
    const double value = kleur.toDouble(&ok);
    // Checked before the cast, because casting a double outside int32_t's range is undefined
    // behaviour.
    if (!ok || !std::isfinite(value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        throw PrintError(QStringLiteral("Geen kleur."));
    return static_cast<int32_t>(std::nearbyint(value));
}

} // namespace

void PrintItem(ListPrinter &printer, float Xpos, float YPos, const QString &Tekst, bool CU, bool CB, bool CI,
               float FS, const QString &FN, Align Align, int16_t LineFeed,
               const std::optional<QVariant> &Kleur)
{
    try {
        printer.SetTransparentText();
        printer.SetFontName(FN);
        printer.SetUnderline(CU);
        printer.SetBold(CB);
        printer.SetItalic(CI);
        printer.SetFontSize(FS);
        printer.SetUnit(ListPrinter::Unit::Millimetres);
        printer.SetColour(Kleur ? colourValue(*Kleur) : 0);
        printer.Print(QString(), true);
        printer.SetCurrentY(YPos);
        // The width only where the position needs it: every text is laid out once more to be printed.
        float x = 0;
        switch (Align) {
        case Align::Left:
            x = Xpos;
            break;
        case Align::Right:
            // With Xpos 100 and a text 30 wide, Right starts at 70 and Centre at 85.
            x = Xpos - static_cast<float>(printer.TextWidth(Tekst));
            break;
        case Align::Centre:
            x = Xpos - static_cast<float>(printer.TextWidth(Tekst)) / 2;
            break;
        // Align has a fixed underlying type, so a number without an enumerator can be cast to it
        // and lands here.
        default:
            x = static_cast<float>(printer.CurrentX());
            break;
        }
        if (!std::isfinite(x))
            throw PrintError(QStringLiteral("Positie buiten bereik."));
        printer.SetCurrentX(x);
        printer.Print(Tekst, LineFeed != 0);
    } catch (...) {
        // The item is left out; the caller goes on with the next one.
    }
}
