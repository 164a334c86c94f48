#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>
#include <stdexcept>

class QPrinter;

// The printer could not do what was asked; what() is a Dutch text for the user.
class PrintError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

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
    double CurrentX() const { return m_x; }
    double CurrentY() const { return m_y; }

    void Print(const QString &text, bool lineEnd);
    double TextWidth(const QString &text) const;
    double PrintableWidth() const;
    double PrintableHeight() const;
    void NewPage();
    void EndDoc();

private:
    QPrinter &printer() const;
    double unitsPerPixel() const;
    void startJob();

    QPrinter *m_printer;
    QPainter m_painter;
    QFont m_font;
    QColor m_colour = Qt::black;
    Unit m_unit = Unit::Twips;
    double m_x = 0; // in the current unit
    double m_y = 0;
};
