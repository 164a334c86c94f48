/*
 * Saves controls in a new Controle-gered file beside the database when the database itself cannot
 * be relied on, and words the result for the volunteer. Write builds the file under a temporary
 * .deel name, with its rows supplied by the caller's fill function, then checks, syncs and renames
 * it, so that the final name stands for a finished rescue. The outcome travels in a Made: a path
 * on success, otherwise an empty path and details. GoneText and AccountText choose their advice
 * from it, and RemoveLeftovers clears .deel files that an interrupted run left behind.
 */
#include "store/rescue.h"

#include "store/connection.h"
#include "store/dbfile.h"
#include "store/integrity.h"
#include "store/opening.h"
#include "store/schema.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace rescue {

namespace {

const char *const What = "Het bewaren van de controles van deze sessie";

// VACUUM INTO writes a consistent copy of the open database as SQLite sees it, even if the file's
// name now leads elsewhere. SQLite refuses a target that already has content, which is why Write
// picks a number whose .deel name is free too.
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
    // After a copy the part must already exist, so it is opened without leave to create it; a part
    // that had vanished then fails instead of becoming an empty database.
    Connection connection(part, from ? Connection::Mode::ReadWrite : Connection::Mode::ReadWriteCreate,
                          "rescue");
    if (!connection.Opened())
        connection.Fail(What, connection.LastError());
    // The part is later renamed on its own, so its commits must lie in the file itself and not in
    // a side file that would keep the old name. This comes before the transaction, since SQLite
    // does not change these settings inside one.
    opening::UseRollbackJournal(connection);
    if (from)
        GiveNewIdentity(connection, What);
    schema::Ensure(connection, ControlColumns, [] {});
    WriteTransaction tx(connection, What);
    const int expected = fill(connection);
    tx.Commit();
    // tx and connection are closed on return, before Write has the part checked and renamed.
    return expected;
}

// Returns an empty text when the count is right. More rows than expected are accepted, because a
// copied database brings its own: 200 copied and 3 expected passes, while a new file with 11 rows
// where 12 are expected gives "the rescue holds 11 controls, 12 expected".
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

// What the volunteer is told when no rescue could be made: the codes themselves.
QString codesText(const Made &made)
{
    if (made.codes.isEmpty())
        return QString();
    QString text = QStringLiteral("\nDe gepiepte ringen van deze sessie (%1): %2.")
                       .arg(made.codes.size())
                       .arg(made.codes.join(QLatin1String(", ")));
    if (made.onRoll)
        text +=
            QStringLiteral(" Ze staan ook in de kasrol van deze computer; Tessaro kijkt ze bij de volgende "
                           "start na.");
    return text;
}

} // namespace

QStringList RemoveLeftovers(const QString &folder, const QDateTime &now)
{
    QStringList removed;
    const QDir dir(folder);
    // Journals are matched as well as parts, each judged by its own age. A file time later than
    // now gives a negative age, so that file is kept.
    for (const QFileInfo &part : dir.entryInfoList(
             {QStringLiteral("Controle-gered*.mdb.deel"), QStringLiteral("Controle-gered*.mdb.deel-journal")},
             QDir::Files | QDir::Hidden)) {
        // Another desk on a shared folder may be writing its rescue right now.
        if (part.lastModified().secsTo(now) < LeftoverMinutes * 60)
            continue;
        // A part that cannot be removed is logged and left out of the result, and the loop goes on
        // with the next.
        if (QFile::remove(part.absoluteFilePath()))
            removed << part.fileName();
        else
            qCWarning(lcStore) << "could not remove the rescue part" << part.absoluteFilePath();
    }
    if (!removed.isEmpty()) {
        qCInfo(lcStore) << "removed the parts of rescues cut short:" << removed;
        dbfile::SyncFolder(folder);
    }
    return removed;
}

Made Write(const QString &folder, Connection *from, const std::function<int(Connection &)> &fill)
{
    Made made;
    // Set before anything can fail: GoneText uses it to tell a rescue that failed from one that
    // was not needed.
    made.tried = true;
    const QDir dir(folder);
    const QString stem = QStringLiteral("Controle-gered");
    // Both names must be free, so a number whose part is still being written counts as taken. A
    // result of 0 means that no number was free.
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
        // Set before the checks, so a failed rescue can carry a count as well; success shows in
        // made.path alone.
        made.controls = expected;
        const WholeCheck check = CheckWhole(part);
        // From this point an empty details means that all went well so far. Each following step
        // runs only then, so a part that is damaged, short of rows or not synced does not get the
        // final name.
        made.details = check.whole ? wrongCount(part, expected) : check.problems;
        if (made.details.isEmpty() && !dbfile::SyncFile(part, &made.details))
            made.details += QStringLiteral(" (the rescue could not be synced)");
        // The name was free when the number was chosen, but another desk may have taken it since;
        // the rename must not replace that file. The folder is synced afterwards so that the new
        // name also survives a power cut.
        if (made.details.isEmpty() && dbfile::RenameNoReplace(part, path, &made.details)) {
            dbfile::SyncFolder(folder);
            made.path = path;
            return made;
        }
    } catch (const StoreError &e) {
        made.details = e.message() + QLatin1Char('\n') + e.details();
    }
    qCWarning(lcStore) << "rescue" << part << made.details;
    // Every failure after the name was chosen ends up at this point, a caught StoreError included.
    // Removing the part and the journal SQLite keeps beside it frees the number for a next
    // attempt.
    QFile::remove(part);
    QFile::remove(part + QStringLiteral("-journal"));
    return made;
}

QString GoneText(const QString &file, bool replacedInPlace, Moment moment, const Made &made)
{
    // The last ring differs by moment: after a commit it is stored but did not beep, before
    // writing it is neither stored nor beeped, and otherwise no ring is in doubt.
    const QString last = moment == Moment::AfterCommit ? QStringLiteral("de laatste ring is niet gepiept")
                         : moment == Moment::BeforeWriting
                             ? QStringLiteral("de laatste ring is niet bewaard "
                                              "en niet gepiept")
                             : QStringLiteral("alle gepiepte ringen zijn bewaard");
    const QString what =
        replacedInPlace
            ? QStringLiteral(
                  "Het bestand %1 is overschreven door een ander of ouder bestand (bijvoorbeeld een "
                  "teruggezette kopie) terwijl Tessaro ermee werkte. De registratie is gestopt; %2.")
            : QStringLiteral("Het bestand %1 is verwijderd of vervangen terwijl Tessaro ermee werkte. De "
                             "registratie is gestopt; %2.");
    // The order of the cases matters: made.path is empty both when no rescue was tried and when
    // one failed, so tried is looked at first. The wording for a replaced file counts the controls
    // since the start; the one for a removed file speaks of all that were stored.
    const QString where =
        !made.tried
            ? QStringLiteral("Tessaro had sinds de start nog geen controles bewaard. Kijk welk bestand je "
                             "wilt houden, zet het terug als Controle.mdb en start Tessaro opnieuw.")
        : made.path.isEmpty()
            ? QStringLiteral("De controles van deze sessie konden nergens anders worden bewaard. Zet "
                             "Controle.mdb terug, start Tessaro opnieuw en houd de ringen van deze sessie "
                             "nog eens bij de antenne.") +
                  codesText(made)
        : replacedInPlace
            ? QStringLiteral("De %1 controles die Tessaro sinds de start heeft bewaard staan in %2 (die "
                             "ontbreken in het bestand dat er nu staat). Kijk welk bestand je wilt houden, "
                             "zet het terug als Controle.mdb en start Tessaro opnieuw.")
                  .arg(made.controls)
                  .arg(QDir::toNativeSeparators(made.path))
            : QStringLiteral("Alle controles die al bewaard waren staan in %1. Zet dat bestand terug als "
                             "Controle.mdb en start Tessaro opnieuw.")
                  .arg(QDir::toNativeSeparators(made.path));
    return what.arg(QDir::toNativeSeparators(file), last) + QLatin1Char('\n') + where;
}

QString AccountText(const QString &file, int missing, int controls, const Made &made)
{
    QString text =
        missing > 0
            ? QStringLiteral(
                  "Bij het nalezen van %1 ontbraken %2 van de %3 controles die Tessaro in deze sessie "
                  "heeft bewaard (bijvoorbeeld omdat het bestand is vervangen of beschadigd). Tessaro "
                  "schrijft er niets meer in.")
                  .arg(QDir::toNativeSeparators(file))
                  .arg(missing)
                  .arg(controls)
            : QStringLiteral(
                  "Bij het nakijken van %1 bleek het bestand beschadigd. Tessaro schrijft er niets "
                  "meer in.")
                  .arg(QDir::toNativeSeparators(file));
    text += QLatin1Char('\n');
    // Tested before the path, because RescueSession makes no rescue for an empty session. The
    // empty path would otherwise be told as a failed rescue, with a request to write down rings
    // that do not exist.
    if (controls == 0)
        text +=
            QStringLiteral("In deze sessie zijn geen controles bewaard. Zet een reservekopie terug: geef het "
                           "beschadigde Controle.mdb een andere naam, kopieer de nieuwste kopie uit de map "
                           "Reservekopie en noem die Controle.mdb. Start Tessaro dan opnieuw.");
    else if (made.path.isEmpty())
        text += QStringLiteral("De controles van deze sessie konden nergens anders worden bewaard. Laat het "
                               "bestand zo staan, schrijf de ringen van deze sessie op en laat het bestand "
                               "nakijken.") +
                codesText(made);
    else
        text +=
            QStringLiteral("Alle %1 controles van deze sessie staan in %2, geschreven uit wat Tessaro zelf "
                           "bijhield. Laat Controle.mdb zo staan, kijk welk bestand je wilt houden, en "
                           "start Tessaro opnieuw.")
                .arg(controls)
                .arg(QDir::toNativeSeparators(made.path));
    return text;
}

} // namespace rescue
