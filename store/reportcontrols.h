#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <cstdint>

// A read-only snapshot of the controls of one date group, in print order. It reads through its own
// connection inside one read transaction, so it does not see controls stored after it was opened,
// and it streams its rows instead of copying them.
class ReportControls
{
public:
    ReportControls(const QString &connectionName, QSqlQuery countQuery, QSqlQuery rowsQuery);
    ~ReportControls();
    ReportControls(const ReportControls &) = delete;
    ReportControls &operator=(const ReportControls &) = delete;

    int32_t RecordCount() const { return m_count; }
    void MoveFirst();
    void MoveNext();
    bool EndOfSet() const { return m_end; }
    // A column of the current row by name: chipring, Tauris, tipes, club or datum.
    QVariant Value(const QString &column) const;
    void Close();

private:
    QString m_connection;
    QSqlQuery m_rows;
    int32_t m_count = 0;
    bool m_started = false;
    bool m_end = true;
};
