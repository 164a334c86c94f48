#pragma once

// Controle.mdb files of a given size for the benchmarks: 50 clubs, controls spread over six years.
// Built once and kept in $TMPDIR/tessaro-bench-2 (or TESSARO_BENCH_DIR) between runs.

#include "store/controlstore.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <random>

namespace benchtable {

inline QString benchDir(int64_t records)
{
    const QByteArray base = qgetenv("TESSARO_BENCH_DIR");
    const QString root =
        base.isEmpty() ? QDir::tempPath() + QStringLiteral("/tessaro-bench-2") : QString::fromLocal8Bit(base);
    const QString dir = QStringLiteral("%1/%2").arg(root).arg(records);
    QDir().mkpath(dir);
    return dir;
}

inline QString ringCode(uint32_t n)
{
    return QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

// The folder holding the kept table of this size.
inline QString preparedTable(int64_t records)
{
    const QString dir = benchDir(records);
    const QString path = dir + QStringLiteral("/Controle.mdb");
    if (QFile::exists(path))
        return dir;
    {
        ControlStore store; // creates the file, its table and its indexes
        store.OpenControlDatabase(dir);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.transaction();
        q.prepare(QStringLiteral("INSERT INTO controle VALUES (?, ?, ?, ?, ?)"));
        std::mt19937 random(42);
        const QDateTime start(QDate(2019, 1, 1), QTime(8, 0));
        for (int64_t i = 0; i < records; ++i) {
            const QString code = ringCode(uint32_t(random()));
            q.addBindValue(code);
            q.addBindValue(code);
            q.addBindValue(code);
            q.addBindValue(QStringLiteral("club %1").arg(random() % 50));
            q.addBindValue(ControlStore::StoredDateTime(start.addSecs(qint64(random() % (6 * 365 * 86400)))));
            if (!q.exec())
                qFatal("fill: %s", qPrintable(q.lastError().text()));
        }
        db.commit();
        q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return dir;
}

// A fresh copy of the kept table in folder dir (made when missing).
inline void copyTable(int64_t records, const QString &dir)
{
    QDir().mkpath(dir);
    QFile::remove(dir + QStringLiteral("/Controle.mdb"));
    if (records > 0)
        QFile::copy(preparedTable(records) + QStringLiteral("/Controle.mdb"),
                    dir + QStringLiteral("/Controle.mdb"));
}

} // namespace benchtable
