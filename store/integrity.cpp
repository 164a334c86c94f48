#include "store/integrity.h"

#include "store/storeerror.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <sqlite3.h>

namespace {

int stopRequested(void *stop)
{
    return static_cast<const std::atomic<bool> *>(stop)->load() ? 1 : 0;
}

} // namespace

WholeCheck CheckWhole(const QString &path, const std::atomic<bool> *stop)
{
    static QAtomicInt counter;
    const QString connection = QStringLiteral("tessaro-check-%1").arg(counter.fetchAndAddRelaxed(1));
    WholeCheck check;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) +
                           QStringLiteral("?mode=ro"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            check.problems = db.lastError().text();
            QSqlDatabase::removeDatabase(connection);
            return check;
        }
        if (stop) {
            auto *handle = *static_cast<sqlite3 *const *>(db.driver()->handle().constData());
            sqlite3_progress_handler(handle, 10000, stopRequested, const_cast<std::atomic<bool> *>(stop));
        }
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral("PRAGMA integrity_check(20)"))) {
            QStringList lines;
            while (query.next())
                lines << query.value(0).toString();
            check.whole = lines == QStringList{QStringLiteral("ok")};
            check.problems = lines.join(QLatin1Char('\n'));
        }
        if (query.lastError().isValid()) {
            check.whole = false;
            check.stopped = stop && stop->load();
            check.problems = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    if (!check.whole && !check.stopped)
        qCWarning(lcStore) << "integrity_check" << path << check.problems;
    return check;
}
