#include "store/integrity.h"

#include "store/connection.h"
#include "store/snapshot.h"
#include "store/storeerror.h"

#include <QDir>
#include <QTemporaryDir>
#include <optional>

namespace {

WholeCheck checkThrough(Connection &connection, const std::atomic<bool> *stop)
{
    WholeCheck check;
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
        const int code = query.lastError().nativeErrorCode().toInt() & 0xFF;
        check.whole = false;
        check.stopped = stop && stop->load();
        check.inUse = code == 5 || code == 6; // SQLITE_BUSY, SQLITE_LOCKED
        check.problems = query.lastError().text();
    }
    return check;
}

// The check of a snapshot in a folder of its own; nullopt when no snapshot could be made.
std::optional<WholeCheck> checkSnapshot(Connection &file, const std::atomic<bool> *stop)
{
    QTemporaryDir aside;
    if (!aside.isValid()) {
        qCWarning(lcStore) << "no folder for a snapshot:" << aside.errorString();
        return std::nullopt;
    }
    Connection copy(aside.filePath(QStringLiteral("snapshot.mdb")), Connection::Mode::ReadWriteCreate,
                    "snapshot");
    if (!copy.Opened()) {
        qCWarning(lcStore) << "snapshot" << copy.LastError().text();
        return std::nullopt;
    }
    // A private copy that is thrown away: no journal, no syncs.
    QSqlQuery setup(copy.Db());
    setup.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    setup.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    switch (CopyInSteps(file, copy, stop).outcome) {
    case StepCopy::Outcome::Failed:
        return std::nullopt;
    case StepCopy::Outcome::Stopped: {
        WholeCheck check;
        check.stopped = true;
        check.problems = QStringLiteral("stopped");
        return check;
    }
    case StepCopy::Outcome::KeptChanging: {
        // Nothing is known yet, as when another program holds the file: checked again in a while.
        WholeCheck check;
        check.inUse = true;
        check.problems = QStringLiteral("the file kept changing while it was copied");
        return check;
    }
    case StepCopy::Outcome::Made:
        break;
    }
    if (stop)
        copy.StopWhen(stop);
    return checkThrough(copy, stop);
}

} // namespace

WholeCheck CheckWhole(const QString &path, const std::atomic<bool> *stop)
{
    WholeCheck check;
    {
        Connection connection(path, stop, "check");
        if (!connection.Opened()) {
            check.problems = connection.LastError().text();
            return check;
        }
        // Where no snapshot can be made (no room in the temporary folder, a file SQLite cannot read
        // page by page), the file itself is checked, holding its read lock throughout: what is found
        // is then the same, only another desk's commit waits for it.
        if (std::optional<WholeCheck> checked = checkSnapshot(connection, stop))
            check = *checked;
        else
            check = checkThrough(connection, stop);
    }
    if (!check.whole && !check.stopped)
        qCWarning(lcStore) << "integrity_check" << path << check.problems;
    return check;
}

void RequireWhole(const QString &path, const WholeCheck &check)
{
    if (check.whole)
        return;
    if (const QString unknown = UnknownExtension(check.problems); !unknown.isEmpty())
        RefuseFile(path, unknown, check.problems);
    throw StoreError(
        QStringLiteral(
            "Het bestand %1 is beschadigd: bij het nakijken van het hele bestand zijn fouten gevonden. "
            "Tessaro schrijft er niets in; het bestand is niet gewijzigd.\nZet een reservekopie terug: "
            "geef het beschadigde Controle.mdb een andere naam, kopieer de nieuwste kopie uit de map "
            "Reservekopie naast het programma en noem die Controle.mdb. Start Tessaro dan opnieuw.")
            .arg(QDir::toNativeSeparators(path)),
        check.problems);
}
