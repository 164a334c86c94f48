/*
 * Leads the volunteer through a take-over in modal messages: one function reports an interrupted
 * take-over that has been finished, the other asks, runs the reading under a progress window and
 * reports the result. TakeOverJetFile does the work and calls back with the number of rows read;
 * that callback updates the window and returns whether to go on. Cancelling comes back as
 * ImportCancelled and ends in false, as "Nee" does. Other exceptions are not caught here and go on
 * to the caller.
 */
#include "desk/takeoverdialogs.h"

#include "desk/dialogs.h"
#include "store/controlstore.h"
#include "takeover/takeover.h"

#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>

namespace {

// "1 controle", "2 controles": the count with the noun in the right number.
QString controlCount(int n)
{
    return n == 1 ? QStringLiteral("1 controle") : QStringLiteral("%1 controles").arg(n);
}

// Returns only after the message is dismissed, so what follows a call waits for the volunteer. The
// object name tells one message from another, since they share a window title.
void tell(const char *objectName, const QString &text)
{
    QMessageBox told(QMessageBox::Information, QStringLiteral("Tessaro"), text, QMessageBox::Ok);
    KeepPathsWhole(told);
    told.setObjectName(QString::fromLatin1(objectName));
    told.exec();
}

} // namespace

const char *TakeOverDeclined::what() const noexcept
{
    return "take-over declined";
}

void FinishInterruptedTakeOver(const QString &programDir)
{
    QString backup;
    // Only a finished take-over is reported, and backup is read only then; every other outcome
    // passes without a message.
    if (RecoverTakeOver(programDir, &backup) == Recovery::Finished) {
        // The path on a line of its own, so that it stays whole where it fits.
        tell("OvernameAfgemaakt", QStringLiteral("Een overname van de controles uit het oude Access-bestand "
                                                 "was onderbroken; die is nu afgemaakt.\nHet oude bestand is "
                                                 "bewaard als:\n%1")
                                      .arg(QDir::toNativeSeparators(backup)));
    }
}

bool OfferTakeOver(const DeskPlatform &platform, int jetVersion)
{
    const QString path =
        QDir::toNativeSeparators(QDir(platform.ProgramDir).absoluteFilePath(ControlStore::FileName()));
    const bool yes = AskYesNo(
        nullptr, "OvernameVraag", QStringLiteral("Tessaro"),
        QStringLiteral("%1 is een database van een ouder programma (Microsoft Access, Jet %2).\n\n"
                       "Wil je de controles daaruit overnemen? Tessaro zet ze in een nieuwe Controle.mdb; "
                       "het oude bestand wordt niet gewijzigd en blijft bewaard onder een andere naam in "
                       "dezelfde map.\n\nBij Nee stopt het programma en blijft alles zoals het is.")
            .arg(path)
            .arg(jetVersion));
    if (!yes) {
        // The volunteer's own choice: no failure, only what it left as it was.
        tell("OvernameNiet", QStringLiteral("Er is niets overgenomen en het bestand is niet gewijzigd. "
                                            "Tessaro stopt nu; start het opnieuw als je de controles toch "
                                            "wilt overnemen."));
        return false;
    }

    // The reading runs under this dialog, so a large file or a reader that hangs is seen and can be stopped.
    QProgressDialog progress(QStringLiteral("De controles worden gelezen uit %1 ...").arg(path),
                             QStringLiteral("Annuleren"), 0, 0);
    progress.setObjectName(QStringLiteral("OvernameVoortgang"));
    progress.setWindowTitle(QStringLiteral("Tessaro"));
    progress.setWindowModality(Qt::ApplicationModal);
    // Zero shows the window without Qt's usual delay, so even a short reading is seen to run.
    progress.setMinimumDuration(0);
    // With closing and resetting both off, the window stays until this function closes it or the
    // volunteer cancels.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.show();
    TakeOverOptions options;
    options.step = platform.TakeOverStep;
    // The callback refers to path and progress in this function, so options must not be kept for
    // use after it returns.
    options.read.progress = [&](qsizetype rows) {
        progress.setLabelText(QStringLiteral("De controles worden gelezen uit %1 ...\n%2 gelezen")
                                  .arg(path, controlCount(int(rows))));
        // False once "Annuleren" has been pressed; until then the answer is to go on.
        return !progress.wasCanceled();
    };
    TakeOverResult result;
    try {
        result = TakeOverJetFile(platform.ProgramDir, platform.JetReader, options);
    } catch (const ImportCancelled &cancelled) {
        // The progress window goes first, so that the message does not appear while it still
        // announces a reading.
        progress.close();
        tell("OvernameNiet", cancelled.message()); // nothing changed: the program ends as after "Nee"
        return false;
    }
    progress.close();
    // The verb follows the number while controlCount supplies the noun: "Er is 1 controle
    // overgenomen", "Er zijn 12 controles overgenomen".
    const QString taken =
        result.controls == 1
            ? QStringLiteral(
                  "Er is %1 overgenomen uit het oude Controle.mdb.\nHet oude bestand is bewaard als:\n%2")
            : QStringLiteral(
                  "Er zijn %1 overgenomen uit het oude Controle.mdb.\nHet oude bestand is bewaard als:\n%2");
    // Both values go in with one arg call, so a "%1" or "%2" that happens to stand in the path is
    // not filled in as a placeholder.
    QString text = taken.arg(controlCount(result.controls), QDir::toNativeSeparators(result.backupPath));
    if (const QString odd = OddCodesNotice(result); !odd.isEmpty())
        text += QStringLiteral("\n\n") + odd;
    tell("OvernameGedaan", text);
    return true;
}
