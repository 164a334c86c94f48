// The floor a ring is compared with: a bare durable insert of one row into a table without index or
// trigger, through the store's own connection. So it has the same file, journal mode and sync setting,
// and its commit is not one of "another program" that would make the store read its pages and date
// groups again. What no store can beat.
#pragma once

#include "store/controlstore.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdint>

class FloorInsert
{
public:
    // Bare: a table without index or trigger. Controle: the program's own table, with every index and
    // summary a ring's save must write (one plain INSERT of another club, without the store's search,
    // checks and count), to tell the cost of the table's pages from the cost of the program.
    enum class Table { Bare, Controle };

    explicit FloorInsert(Table table = Table::Bare)
        : m_datum(ControlStore::StoredDateTime(QDateTime::currentDateTime())), m_table(table)
    {
        for (const QString &name : QSqlDatabase::connectionNames()) {
            if (name.startsWith(QLatin1String("tessaro-main-")))
                m_db = QSqlDatabase::database(name, false);
        }
        QSqlQuery q(m_db);
        // A table of controle's columns, without its indexes and triggers.
        QStringList columns, names, values;
        for (const ControlColumn &column : ControlColumns) {
            columns << QLatin1String(column.name) + QLatin1String(" TEXT");
            names << QLatin1String(column.name);
            values << QStringLiteral("?");
        }
        if (table == Table::Bare && !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bench_floor (%1)")
                                                .arg(columns.join(QLatin1String(", ")))))
            qFatal("floor: %s", qPrintable(q.lastError().text()));
        m_insert = QSqlQuery(m_db);
        const QString into = table == Table::Bare
                                 ? QStringLiteral("bench_floor")
                                 : QStringLiteral("controle (%1)").arg(names.join(QLatin1String(", ")));
        if (!m_insert.prepare(
                QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(into, values.join(QLatin1String(", ")))))
            qFatal("floor: %s", qPrintable(m_insert.lastError().text()));
    }
    ~FloorInsert() { m_insert = QSqlQuery(); }

    void run()
    {
        const QString code = QStringLiteral("%1").arg(0xE0000000u + m_n++, 8, 16).toUpper();
        Control row;
        for (const ControlColumn &column : ControlColumns)
            row.*column.field = code;
        row.club = m_table == Table::Bare ? QStringLiteral("bench") : QStringLiteral("floor");
        row.datum = m_datum;
        for (const ControlColumn &column : ControlColumns)
            m_insert.addBindValue(row.*column.field);
        if (!m_insert.exec())
            qFatal("floor: %s", qPrintable(m_insert.lastError().text()));
    }

private:
    const QString m_datum;
    const Table m_table;
    QSqlDatabase m_db;
    QSqlQuery m_insert;
    uint32_t m_n = 0;
};
