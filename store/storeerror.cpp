/*
 * Turns failures of the SQLite engine into Dutch advice for the user, by two routes. One goes by
 * the numeric result code, the other by the wording of the engine's message, for errors whose code
 * is too general to tell the cause. Both give an empty string when they recognise nothing, so a
 * caller must test for that before showing the text. Apart from the log category, the functions
 * share no state.
 */
#include "store/storeerror.h"

#include <QRegularExpression>
#include <QSqlError>

Q_LOGGING_CATEGORY(lcStore, "tessaro.store")

QString DutchCause(const QSqlError &error)
{
    // The low byte holds the primary result code and the higher bits the extended detail, so 266
    // (a failed read) & 0xFF gives 10 and lands on the disk text. A code that is empty or not a
    // number becomes 0 and falls to the default.
    switch (error.nativeErrorCode().toInt() & 0xFF) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return QStringLiteral("Het bestand is in gebruik door een ander programma. Wacht tot dat klaar is, "
                              "of sluit het, en probeer het opnieuw.");
    case 8: // SQLITE_READONLY
        return QStringLiteral("Het bestand of de map mag niet worden beschreven (alleen-lezen). Zet Tessaro "
                              "met Controle.mdb in een map waarin je mag schrijven.");
    case 10: // SQLITE_IOERR
        return QStringLiteral(
            "Er ging iets mis bij het lezen of schrijven van de schijf. Kijk of de schijf of "
            "USB-stick nog goed aangesloten is.");
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return QStringLiteral("Het bestand is beschadigd of is geen database. Zet een reservekopie terug.");
    case 13: // SQLITE_FULL
        return QStringLiteral("De schijf is vol. Maak ruimte vrij en probeer het opnieuw.");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral(
            "Het bestand kan niet worden geopend of gemaakt (ontbreekt de map, of mag er niet "
            "in worden geschreven?).");
    default:
        return QString();
    }
}

// Unlike the text for codes 5 and 6, this one asks for a restart of the program, not another try.
QString InUseByAnotherProgram()
{
    return QStringLiteral(
        "Het bestand is in gebruik door een ander programma (bijvoorbeeld Access, het oude "
        "programma of een programma dat reservekopieën maakt). Sluit dat programma en start "
        "Tessaro opnieuw.");
}

QString UnknownExtension(const QString &engineText)
{
    // These depend on SQLite's exact English wording. The name is captured up to the first white
    // space, and text around the phrase does not matter.
    static const QRegularExpression collation(QStringLiteral("no such collation sequence: (\\S+)"));
    static const QRegularExpression module(QStringLiteral("no such module: (\\S+)"));
    if (const auto found = collation.match(engineText); found.hasMatch())
        return QStringLiteral(
                   "Het bestand gebruikt een sorteervolgorde (collation) %1 van een ander programma, "
                   "die Tessaro niet kent; het bestand is daarom niet beschadigd. Laat dat programma "
                   "de index met die sorteervolgorde verwijderen, of zet het bestand in een andere "
                   "map; Tessaro maakt dan een nieuw, leeg Controle.mdb.")
            .arg(found.captured(1));
    if (const auto found = module.match(engineText); found.hasMatch())
        return QStringLiteral(
                   "Het bestand bevat een tabel van een uitbreiding (module %1) van een ander "
                   "programma, die Tessaro niet kent; het bestand is daarom niet beschadigd. Laat dat "
                   "programma die tabel verwijderen, of zet het bestand in een andere map; Tessaro "
                   "maakt dan een nieuw, leeg Controle.mdb.")
            .arg(found.captured(1));
    return QString();
}
