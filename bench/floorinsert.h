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
    FloorInsert() : m_datum(ControlStore::StoredDateTime(QDateTime::currentDateTime()))
    {
        for (const QString &name : QSqlDatabase::connectionNames()) {
            if (name.startsWith(QLatin1String("tessaro-main-")))
                m_db = QSqlDatabase::database(name, false);
        }
        QSqlQuery q(m_db);
        // A table of controle's columns, without its indexes and triggers.
        QStringList columns, values;
        for (const ControlColumn &column : ControlColumns) {
            columns << QLatin1String(column.name) + QLatin1String(" TEXT");
            values << QStringLiteral("?");
        }
        if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bench_floor (%1)")
                        .arg(columns.join(QLatin1String(", ")))))
            qFatal("floor: %s", qPrintable(q.lastError().text()));
        m_insert = QSqlQuery(m_db);
        m_insert.prepare(
            QStringLiteral("INSERT INTO bench_floor VALUES (%1)").arg(values.join(QLatin1String(", "))));
    }
    ~FloorInsert() { m_insert = QSqlQuery(); }

    void run()
    {
        const QString code = QStringLiteral("%1").arg(0xE0000000u + m_n++, 8, 16).toUpper();
        Control row;
        for (const ControlColumn &column : ControlColumns)
            row.*column.field = code;
        row.club = QStringLiteral("bench");
        row.datum = m_datum;
        for (const ControlColumn &column : ControlColumns)
            m_insert.addBindValue(row.*column.field);
        if (!m_insert.exec())
            qFatal("floor: %s", qPrintable(m_insert.lastError().text()));
    }

private:
    const QString m_datum;
    QSqlDatabase m_db;
    QSqlQuery m_insert;
    uint32_t m_n = 0;
};
