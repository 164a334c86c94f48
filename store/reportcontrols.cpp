/*
 * Copies a query's rows into memory and walks them forward once: MoveFirst starts the walk,
 * MoveNext steps it, and Value reads the row it stands on.
 */
#include "store/reportcontrols.h"

#include "store/storeerror.h"

#include <QSqlError>

ReportControls::ReportControls(QSqlQuery &rows)
{
    while (rows.next()) {
        Control row;
        for (size_t i = 0; i < ControlColumns.size(); ++i)
            row.*ControlColumns[i].field = rows.value(int(i)).toString();
        m_rows.push_back(std::move(row));
    }
    if (rows.lastError().isValid()) {
        throw StoreError(QStringLiteral("Het lezen van de controles voor de lijst is mislukt."),
                         rows.lastError().text());
    }
    // Stands past the last row until MoveFirst, so Value gives a null QVariant before the walk
    // starts.
    m_current = m_rows.size();
}

void ReportControls::MoveFirst()
{
    if (m_started)
        throw StoreError(QStringLiteral("De lijst kan maar eenmaal van voren af worden gelezen."));
    m_started = true;
    m_current = 0;
}

void ReportControls::MoveNext()
{
    if (m_current < m_rows.size())
        ++m_current;
}

QVariant ReportControls::Value(const QString &column) const
{
    if (EndOfSet())
        return QVariant();
    for (const ControlColumn &known : ControlColumns) {
        if (column.compare(QLatin1String(known.name), Qt::CaseInsensitive) == 0)
            return m_rows[m_current].*known.field;
    }
    return QVariant();
}

void ReportControls::Close()
{
    // m_started stays set, so a list that was read can't be started again after closing.
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_current = 0;
}
