#include "store/reportcontrols.h"

#include "store/storeerror.h"

#include <QSqlError>

namespace {

const std::array<QLatin1String, 5> Columns = {QLatin1String("chipring"), QLatin1String("Tauris"),
                                              QLatin1String("tipes"), QLatin1String("club"),
                                              QLatin1String("datum")};

} // namespace

ReportControls::ReportControls(QSqlQuery &rows)
{
    while (rows.next()) {
        std::array<QVariant, 5> row;
        for (int i = 0; i < 5; ++i)
            row[size_t(i)] = rows.value(i);
        m_rows.push_back(std::move(row));
    }
    if (rows.lastError().isValid()) {
        throw StoreError(QStringLiteral("Het lezen van de controles voor de lijst is mislukt."),
                         rows.lastError().text());
    }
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
    for (size_t i = 0; i < Columns.size(); ++i) {
        if (column.compare(Columns[i], Qt::CaseInsensitive) == 0)
            return m_rows[m_current][i];
    }
    return QVariant();
}

void ReportControls::Close()
{
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_current = 0;
}
