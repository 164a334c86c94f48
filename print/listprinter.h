#pragma once

#include "print/printerror.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <optional>

class QPrinter;

// A job the printer stopped or could not finish: what happened, and what the user does next.
PrintError PrinterStopped(const QString &what);

// The printer as the control list uses it: a current position, a font and a colour, text printed
// with or without a line end, and pages. Positions count from the top-left corner of the printable
// area, x to the right and y downwards, in the current unit. The first output opens the job.
// Without a printer (nullptr), every operation fails with PrintError.
class ListPrinter
{
public:
    enum class Unit { Twips, Millimetres };

    explicit ListPrinter(QPrinter *printer);
    ~ListPrinter();
    ListPrinter(const ListPrinter &) = delete;
    ListPrinter &operator=(const ListPrinter &) = delete;

    bool JobStarted() const { return m_painter.isActive(); }

    void SetTransparentText();
    void SetFontName(const QString &name);
    void SetUnderline(bool on);
    void SetBold(bool on);
    void SetItalic(bool on);
    void SetFontSize(double points);
    void SetUnit(Unit unit);
    // A colour value as the old printer platform encoded it: red in the lowest byte, then green, then blue.
    void SetColour(int32_t value);
    void SetCurrentX(double x);
    void SetCurrentY(double y);
    double CurrentX() const;
    double CurrentY() const { return m_y; }

    void Print(const QString &text, bool lineEnd);
    double TextWidth(const QString &text) const;
    double PrintableWidth() const;
    double PrintableHeight() const;
    void NewPage();
    void EndDoc();

private:
    QPrinter &printer() const;
    struct PageMetrics
    {
        int resolution, width, height; // dots per inch; the printable area in pixels
    };
    const PageMetrics &pageMetrics() const;
    double unitsPerPixel() const;
    void startJob();
    const QFontMetricsF &metrics() const;
    void fontChanged() { m_metrics.reset(); }
    void settleX();

    QPrinter *m_printer;
    QPainter m_painter;
    QFont m_font;
    QColor m_colour = Qt::black;
    Unit m_unit = Unit::Twips;
    double m_x = 0; // in the current unit
    double m_y = 0;
    mutable std::optional<PageMetrics> m_page;
    mutable std::optional<QFontMetricsF> m_metrics; // of m_font on the printer
    // The text printed last without a line end, in its font: the current x lies after it. Its width is
    // measured only when the position is asked for, as a list never does.
    QString m_pendingText;
    QFont m_pendingFont;
};
