#include "store/integrity.h"

#include "store/connection.h"
#include "store/storeerror.h"

WholeCheck CheckWhole(const QString &path, const std::atomic<bool> *stop)
{
    WholeCheck check;
    {
        Connection connection(path, stop, "check");
        if (!connection.Opened()) {
            check.problems = connection.LastError().text();
            return check;
        }
        QSqlQuery query(connection.Db());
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
    if (!check.whole && !check.stopped)
        qCWarning(lcStore) << "integrity_check" << path << check.problems;
    return check;
}
