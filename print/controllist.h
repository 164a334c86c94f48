#pragma once

#include "print/listcontent.h"
#include "print/listprinter.h"
#include "print/printitem.h"

#include <QDateTime>
#include <QString>
#include <functional>

// What the list needs of a printer: one text item in the list's font (through PrintItem), the size of
// the printable area in millimetres, pages. Tests pass one that records the layout.
class ListDevice
{
public:
    virtual ~ListDevice() = default;
    virtual void Item(float x, float y, const QString &text, bool bold, Align align) = 0;
    virtual bool JobStarted() const = 0;
    virtual double PrintableWidth() = 0;
    virtual double PrintableHeight() = 0;
    virtual void NewPage() = 0;
    virtual void EndDoc() = 0;
};

// The list on a real printer (or a PDF file), every text through PrintItem.
class PrinterListDevice : public ListDevice
{
public:
    explicit PrinterListDevice(ListPrinter &printer) : m_printer(printer) {}
    void Item(float x, float y, const QString &text, bool bold, Align align) override;
    bool JobStarted() const override { return m_printer.JobStarted(); }
    double PrintableWidth() override { return m_printer.PrintableWidth(); }
    double PrintableHeight() override { return m_printer.PrintableHeight(); }
    void NewPage() override { m_printer.NewPage(); }
    void EndDoc() override { m_printer.EndDoc(); }

private:
    ListPrinter &m_printer;
};

enum class ListOutcome {
    Printed,
    Empty,     // nothing in the selection: no job was started
    NoPrinter, // there is a list, but the job could not start
};

// The "Controlelijst" of one date group, optionally of one club, in the chosen code format, with the
// header block on every page: the content read from the store, then printed.
ListOutcome PrintControlList(ControlStore &store, const ControlListInput &input, ListDevice &device,
                             const std::function<QDateTime()> &clock);

// The list read from the store, placed row by row as the rows are taken. A list that finds no printer
// has taken none of them, so the same reading can go to another device.
ListOutcome PrintControlList(ControlListReading &reading, ListDevice &device,
                             const std::function<QDateTime()> &clock);

// The list's content placed on pages; clock gives each page's printed-at time.
ListOutcome PrintControlList(const ControlListContent &list, ListDevice &device,
                             const std::function<QDateTime()> &clock);

// "Controlelijst 21-12-20.pdf": the date group as a file name.
QString ControlListPdfName(const QString &dateGroup);
