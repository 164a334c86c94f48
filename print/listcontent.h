#pragma once

#include "codes/control.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class ControlStore;
class ReportControls;

// What the list takes from the window.
struct ControlListInput
{
    QString dateGroup; // the date selector's text, unchanged
    bool clubOnly = false;
    QString clubText; // the club ID box's text, as typed
    CodeFormat format = CodeFormat::Ascii;
};

// The "Controlelijst" as texts, apart from where they go on paper: whatever shows the list (the printed
// pages, a file) takes these and only places them.
struct ControlListContent
{
    QString title;            // with the number of controls on the list
    QStringList headerLines;  // under the title: the club (a list of one club only), the date group
    QString formatName;       // the form the codes are in
    QStringList columnTitles; // in the order of a row's texts: code, club, time
    // Each row's texts in the columns' order, trimmed of spaces; empty where the store holds nothing.
    QList<QStringList> rows;

    // The line that says when the list was printed, and in which form; each printed page says it anew.
    QString PrintedAtLine(const QDateTime &at) const;
};

// The list's content for the window's choices, read from the store in one short read, with each row's
// texts made only when the row is taken: a long list is then held once, as the store read it, and not a
// second time as texts. Throws StoreError.
class ControlListReading
{
public:
    ControlListReading(ControlStore &store, const ControlListInput &input);
    ~ControlListReading();
    ControlListReading(const ControlListReading &) = delete;
    ControlListReading &operator=(const ControlListReading &) = delete;

    // All of the content but its rows, which stay empty.
    const ControlListContent &Frame() const { return m_frame; }
    qsizetype RowCount() const;
    // The next row's texts, as ControlListContent::rows holds them; nullopt after the last row.
    std::optional<QStringList> NextRow();

private:
    ControlListContent m_frame;
    std::unique_ptr<ReportControls> m_selection;
    QString Control::*m_code;
};

// The whole content, rows and all. Throws StoreError.
ControlListContent ReadControlList(ControlStore &store, const ControlListInput &input);

// "Controlelijst 21-12-20.pdf" for the date group and suffix "pdf": the list's name for a file of it.
QString ControlListFileName(const QString &dateGroup, const QString &suffix);
