/*
 * Gives a QPrinter a current position, font, colour and unit, and draws text with a QPainter that
 * opens at the first output. Positions are kept in the current unit and converted to printer
 * pixels when drawing. The page size, the font metrics and the width of the last text are worked
 * out only when needed, because a list prints many rows with the same settings. EndDoc completes
 * the job; a ListPrinter destroyed before that aborts it.
 */
#include "print/listprinter.h"

#include <QPrinter>

PrintError PrinterStopped(const QString &what)
{
    return PrintError(what +
                      QStringLiteral(" Kijk of de printer aan staat en papier heeft, start Tessaro opnieuw "
                                     "en druk nog eens op \"Afprinten\"; alle controles zijn bewaard."));
}

ListPrinter::ListPrinter(QPrinter *printer) : m_printer(printer)
{
    m_font.setPointSizeF(10);
}

ListPrinter::~ListPrinter()
{
    // A list that was not ended (a failure half-way) must not reach the printer as if it were whole.
    if (m_painter.isActive()) {
        // The abort has to come before end(), which would otherwise complete the job.
        m_printer->abort();
        m_painter.end();
    }
}

// The one gate to the printer: it throws when there is none. Setters call it just for that check,
// so they fail before changing anything.
QPrinter &ListPrinter::printer() const
{
    if (!m_printer)
        throw PrintError(QStringLiteral("Er is geen printer."));
    return *m_printer;
}

const ListPrinter::PageMetrics &ListPrinter::pageMetrics() const
{
    // Asked for every row of a list; the printer's answers do not change while it prints.
    if (!m_page) {
        const QPrinter &p = printer();
        m_page = PageMetrics{p.resolution(), p.width(), p.height()};
    }
    return *m_page;
}

double ListPrinter::unitsPerPixel() const
{
    // At 600 dots per inch a pixel is 25.4 / 600 = 0.042 mm, or 1440 / 600 = 2.4 twips.
    const double inches = 1.0 / pageMetrics().resolution;
    return m_unit == Unit::Millimetres ? inches * 25.4 : inches * 1440.0;
}

void ListPrinter::startJob()
{
    // Both Print and NewPage come through here, so a job that is already open must be left as it
    // is.
    if (m_painter.isActive())
        return;
    if (!m_painter.begin(&printer()))
        throw PrintError(QStringLiteral("De printer kan de afdruk niet beginnen."));
    m_page.reset(); // as the started job has them
    m_painter.setBackgroundMode(Qt::TransparentMode);
}

void ListPrinter::SetTransparentText()
{
    printer();
    // Without an open job there is nothing to set, since startJob turns on transparent mode
    // itself.
    if (m_painter.isActive())
        m_painter.setBackgroundMode(Qt::TransparentMode);
}

void ListPrinter::SetFontName(const QString &name)
{
    printer();
    // An unchanged font keeps what was resolved for it.
    if (m_font.family() == name)
        return;
    m_font.setFamily(name);
    // The cached metrics belong to the old font; without this, heights and widths would still be
    // measured with it.
    fontChanged();
}

void ListPrinter::SetUnderline(bool on)
{
    printer();
    if (m_font.underline() == on)
        return;
    m_font.setUnderline(on);
    fontChanged();
}

void ListPrinter::SetBold(bool on)
{
    printer();
    if (m_font.bold() == on)
        return;
    m_font.setBold(on);
    fontChanged();
}

void ListPrinter::SetItalic(bool on)
{
    printer();
    if (m_font.italic() == on)
        return;
    m_font.setItalic(on);
    fontChanged();
}

void ListPrinter::SetFontSize(double points)
{
    printer();
    // Written as "not greater than zero" so that NaN is refused as well.
    if (!(points > 0) || points > 2048)
        throw PrintError(QStringLiteral("Deze lettergrootte kan niet worden gebruikt."));
    if (m_font.pointSizeF() == points)
        return;
    m_font.setPointSizeF(points);
    fontChanged();
}

void ListPrinter::SetUnit(Unit unit)
{
    // A pending width is added in the new unit when it is measured.
    const double pixels = m_x / unitsPerPixel(), pixelsY = m_y / unitsPerPixel();
    m_unit = unit;
    m_x = pixels * unitsPerPixel();
    m_y = pixelsY * unitsPerPixel();
}

void ListPrinter::SetColour(int32_t value)
{
    printer();
    // Unsigned, so that the shifts are plain for a negative value too; the highest byte is
    // ignored. 255 gives pure red, 65280 pure green.
    const auto v = static_cast<uint32_t>(value);
    m_colour = QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

void ListPrinter::SetCurrentX(double x)
{
    printer();
    // An explicit x replaces the position after the last text, so that text's width must no longer
    // be added. SetCurrentY leaves it pending, as x is not affected.
    m_pendingText.clear();
    m_x = x;
}

void ListPrinter::SetCurrentY(double y)
{
    printer();
    m_y = y;
}

const QFontMetricsF &ListPrinter::metrics() const
{
    if (!m_metrics)
        m_metrics.emplace(m_font, &printer());
    return *m_metrics;
}

void ListPrinter::settleX()
{
    if (m_pendingText.isEmpty())
        return;
    // Measured in the font the text was printed in, which may have been changed since. Clearing
    // the text keeps its width from being added twice.
    m_x += QFontMetricsF(m_pendingFont, &printer()).horizontalAdvance(m_pendingText) * unitsPerPixel();
    m_pendingText.clear();
}

double ListPrinter::CurrentX() const
{
    if (m_pendingText.isEmpty())
        return m_x;
    // The same sum as in settleX, but without storing it, so asking for the position changes
    // nothing.
    return m_x + QFontMetricsF(m_pendingFont, &printer()).horizontalAdvance(m_pendingText) * unitsPerPixel();
}

void ListPrinter::Print(const QString &text, bool lineEnd)
{
    startJob();
    if (!text.isEmpty()) {
        // Moves x past a text printed before without a line end, so that this one follows it on
        // the same line.
        settleX();
        m_painter.setFont(m_font);
        m_painter.setPen(m_colour);
        const double perPixel = unitsPerPixel();
        // Qt draws from the baseline; adding the ascent makes m_y the top of the line.
        m_painter.drawText(QPointF(m_x / perPixel, m_y / perPixel + metrics().ascent()), text);
    }
    if (lineEnd) {
        // A line end returns x to 0, not to where the text began, and moves y down by one line of
        // the current font. An empty text with a line end therefore still gives a blank line.
        m_pendingText.clear();
        m_x = 0;
        m_y += metrics().height() * unitsPerPixel();
    } else if (!text.isEmpty()) {
        // Only remembered here; x still points at the start of this text until settleX adds the
        // width.
        m_pendingText = text;
        m_pendingFont = m_font;
    }
}

double ListPrinter::TextWidth(const QString &text) const
{
    return metrics().horizontalAdvance(text) * unitsPerPixel();
}

double ListPrinter::PrintableWidth() const
{
    return pageMetrics().width * unitsPerPixel();
}

double ListPrinter::PrintableHeight() const
{
    return pageMetrics().height * unitsPerPixel();
}

void ListPrinter::NewPage()
{
    // If no job is open yet, this opens one and then moves on from its first page.
    startJob();
    if (!printer().newPage())
        throw PrinterStopped(QStringLiteral("De printer kan geen nieuwe bladzijde beginnen."));
    m_pendingText.clear();
    m_x = 0;
    m_y = 0;
}

void ListPrinter::EndDoc()
{
    if (!m_painter.isActive())
        return;
    // On failure the position stays as it was; only a completed job puts it back at the top-left
    // corner.
    if (!m_painter.end())
        throw PrinterStopped(QStringLiteral("De printer kan de afdruk niet afmaken."));
    m_pendingText.clear();
    m_x = 0;
    m_y = 0;
}
