#include "store/rescue.h"

#include "store/connection.h"
#include "store/dbfile.h"
#include "store/integrity.h"
#include "store/opening.h"
#include "store/schema.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFile>

namespace rescue {

namespace {

const char *const What = "Het bewaren van de controles van deze sessie";

void copyInto(Connection &from, const QString &part)
{
    QSqlQuery vacuum(from.Db());
    if (!vacuum.prepare(QStringLiteral("VACUUM INTO :path")))
        from.Fail(What, vacuum.lastError());
    vacuum.bindValue(QStringLiteral(":path"), part);
    from.Exec(vacuum, What);
}

// Writes the rescue under part; returns how many controls it must hold at least.
int writePart(const QString &part, Connection *from, const std::function<int(Connection &)> &fill)
{
    if (from)
        copyInto(*from, part);
    Connection connection(part, from ? Connection::Mode::ReadWrite : Connection::Mode::ReadWriteCreate,
                          "rescue");
    if (!connection.Opened())
        connection.Fail(What, connection.LastError());
    opening::UseRollbackJournal(connection);
    if (from)
        GiveNewIdentity(connection, What);
    schema::Ensure(connection, ControlColumns, [] {});
    WriteTransaction tx(connection, What);
    const int expected = fill(connection);
    tx.Commit();
    return expected;
}

QString wrongCount(const QString &part, int expected)
{
    Connection connection(part, Connection::Mode::ReadOnly, "rescue-check");
    if (!connection.Opened())
        return connection.LastError().text();
    const int held =
        connection.Scalar(QStringLiteral("SELECT count(*) FROM controle"), "Het nalezen van de controles")
            .toInt();
    return held >= expected
               ? QString()
               : QStringLiteral("the rescue holds %1 controls, %2 expected").arg(held).arg(expected);
}

} // namespace

Made Write(const QString &folder, Connection *from, const std::function<int(Connection &)> &fill)
{
    Made made;
    const QDir dir(folder);
    const QString stem = QStringLiteral("Controle-gered");
    const int n = dbfile::FreeNumber(folder, stem, QStringLiteral(".mdb"), 100, [](const QString &path) {
        return dbfile::PresenceOf(path) == dbfile::Presence::Missing &&
               dbfile::PresenceOf(path + QStringLiteral(".deel")) == dbfile::Presence::Missing;
    });
    if (n == 0 || !dir.exists()) {
        made.details = QStringLiteral("no free name for %1 in %2").arg(stem, folder);
        return made;
    }
    const QString path = dir.absoluteFilePath(dbfile::NumberedName(stem, QStringLiteral(".mdb"), n));
    const QString part = path + QStringLiteral(".deel");
    try {
        const int expected = writePart(part, from, fill);
        const WholeCheck check = CheckWhole(part);
        made.details = check.whole ? wrongCount(part, expected) : check.problems;
        if (made.details.isEmpty() && !dbfile::SyncFile(part, &made.details))
            made.details += QStringLiteral(" (the rescue could not be synced)");
        if (made.details.isEmpty() && dbfile::RenameNoReplace(part, path, &made.details)) {
            dbfile::SyncFolder(folder);
            made.path = path;
            return made;
        }
    } catch (const StoreError &e) {
        made.details = e.message() + QLatin1Char('\n') + e.details();
    }
    qCWarning(lcStore) << "rescue" << part << made.details;
    QFile::remove(part);
    QFile::remove(part + QStringLiteral("-journal"));
    return made;
}

} // namespace rescue
