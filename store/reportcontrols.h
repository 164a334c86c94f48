#pragma once

#include "codes/control.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <vector>

// A read-only snapshot of the controls of one date group, in print order. Its rows are copied into
// memory by one statement (one short read transaction), so it does not see controls stored after it
// was opened, and a long print never holds a lock that would make another program's save wait.
class ReportControls
{
public:
    // Reads every row of rows, which has been executed and selects the columns of ControlColumns in
    // their order. Throws StoreError.
    explicit ReportControls(QSqlQuery &rows);

    int32_t RecordCount() const { return int32_t(m_rows.size()); }
    void MoveFirst();
    void MoveNext();
    bool EndOfSet() const { return m_current >= m_rows.size(); }
    // The current row; only while !EndOfSet().
    const Control &Current() const { return m_rows.at(m_current); }
    // A column of the current row by its name in ControlColumns (any letter case).
    QVariant Value(const QString &column) const;
    void Close();

private:
    std::vector<Control> m_rows;
    size_t m_current = 0;
    bool m_started = false;
};
