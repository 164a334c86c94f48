#include "store/reportcontrols.h"

#include "store/storeerror.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>

namespace {

[[noreturn]] void fail(const QSqlQuery &query)
{
    throw StoreError(QStringLiteral("Het lezen van de controles voor de lijst is mislukt.\n%1")
                         .arg(query.lastError().text())
                         .toStdString());
}

} // namespace

ReportControls::ReportControls(const QString &connectionName, QSqlQuery countQuery, QSqlQuery rowsQuery)
    : m_connection(connectionName), m_rows(std::move(rowsQuery))
{
    try {
        if (!countQuery.exec() || !countQuery.next())
            fail(countQuery);
        m_count = countQuery.value(0).toInt();
        countQuery.finish();
        m_rows.setForwardOnly(true);
        if (!m_rows.exec())
            fail(m_rows);
    } catch (...) {
        countQuery = QSqlQuery();
        Close();
        throw;
    }
}

ReportControls::~ReportControls()
{
    Close();
}

void ReportControls::MoveFirst()
{
    if (m_started)
        throw StoreError("De lijst kan maar eenmaal van voren af worden gelezen.");
    m_started = true;
    MoveNext();
}

void ReportControls::MoveNext()
{
    m_end = !m_rows.next();
    if (m_end && m_rows.lastError().isValid())
        fail(m_rows);
}

QVariant ReportControls::Value(const QString &column) const
{
    return m_rows.value(column);
}

void ReportControls::Close()
{
    if (m_connection.isEmpty())
        return;
    m_rows = QSqlQuery();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.rollback(); // ends the read transaction; nothing was written
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_end = true;
}
