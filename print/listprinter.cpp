#include "print/listprinter.h"

#include <QFontMetricsF>
#include <QPrinter>

ListPrinter::ListPrinter(QPrinter *printer) : m_printer(printer)
{
    m_font.setPointSizeF(10);
}

ListPrinter::~ListPrinter()
{
    // A list that was not ended (a failure half-way) must not reach the printer as if it were whole.
    if (m_painter.isActive()) {
        m_printer->abort();
        m_painter.end();
    }
}

QPrinter &ListPrinter::printer() const
{
    if (!m_printer)
        throw PrintError("Er is geen printer.");
    return *m_printer;
}

double ListPrinter::unitsPerPixel() const
{
    const double inches = 1.0 / printer().resolution();
    return m_unit == Unit::Millimetres ? inches * 25.4 : inches * 1440.0;
}

void ListPrinter::startJob()
{
    if (m_painter.isActive())
        return;
    if (!m_painter.begin(&printer()))
        throw PrintError("De printer kan de afdruk niet beginnen.");
    m_painter.setBackgroundMode(Qt::TransparentMode);
}

void ListPrinter::SetTransparentText()
{
    printer();
    if (m_painter.isActive())
        m_painter.setBackgroundMode(Qt::TransparentMode);
}

void ListPrinter::SetFontName(const QString &name)
{
    printer();
    m_font.setFamily(name);
}

void ListPrinter::SetUnderline(bool on)
{
    printer();
    m_font.setUnderline(on);
}

void ListPrinter::SetBold(bool on)
{
    printer();
    m_font.setBold(on);
}

void ListPrinter::SetItalic(bool on)
{
    printer();
    m_font.setItalic(on);
}

void ListPrinter::SetFontSize(double points)
{
    printer();
    if (!(points > 0) || points > 2048)
        throw PrintError("Deze lettergrootte kan niet worden gebruikt.");
    m_font.setPointSizeF(points);
}

void ListPrinter::SetUnit(Unit unit)
{
    const double pixels = m_x / unitsPerPixel(), pixelsY = m_y / unitsPerPixel();
    m_unit = unit;
    m_x = pixels * unitsPerPixel();
    m_y = pixelsY * unitsPerPixel();
}

void ListPrinter::SetColour(int32_t value)
{
    printer();
    const auto v = static_cast<uint32_t>(value);
    m_colour = QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

void ListPrinter::SetCurrentX(double x)
{
    printer();
    m_x = x;
}

void ListPrinter::SetCurrentY(double y)
{
    printer();
    m_y = y;
}

void ListPrinter::Print(const QString &text, bool lineEnd)
{
    startJob();
    const QFontMetricsF metrics(m_font, &printer());
    if (!text.isEmpty()) {
        m_painter.setFont(m_font);
        m_painter.setPen(m_colour);
        const double perPixel = unitsPerPixel();
        m_painter.drawText(QPointF(m_x / perPixel, m_y / perPixel + metrics.ascent()), text);
    }
    if (lineEnd) {
        m_x = 0;
        m_y += metrics.height() * unitsPerPixel();
    } else {
        m_x += metrics.horizontalAdvance(text) * unitsPerPixel();
    }
}

double ListPrinter::TextWidth(const QString &text) const
{
    return QFontMetricsF(m_font, &printer()).horizontalAdvance(text) * unitsPerPixel();
}

double ListPrinter::PrintableWidth() const
{
    return printer().width() * unitsPerPixel();
}

double ListPrinter::PrintableHeight() const
{
    return printer().height() * unitsPerPixel();
}

void ListPrinter::NewPage()
{
    startJob();
    if (!printer().newPage())
        throw PrintError("De printer kan geen nieuwe bladzijde beginnen.");
    m_x = 0;
    m_y = 0;
}

void ListPrinter::EndDoc()
{
    if (!m_painter.isActive())
        return;
    if (!m_painter.end())
        throw PrintError("De printer kan de afdruk niet afmaken.");
    m_x = 0;
    m_y = 0;
}
