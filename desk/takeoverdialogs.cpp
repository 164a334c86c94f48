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

} // namespace

void FinishInterruptedTakeOver(const QString &programDir)
{
    QString backup;
    if (RecoverTakeOver(programDir, &backup) == Recovery::Finished) {
        QMessageBox done(
            QMessageBox::Information, QStringLiteral("Tessaro"),
            QStringLiteral("Een overname van de controles uit het oude Access-bestand was "
                           "onderbroken; die is nu afgemaakt.\nHet oude bestand is bewaard als %1.")
                .arg(QDir::toNativeSeparators(backup)),
            QMessageBox::Ok);
        done.setObjectName(QStringLiteral("OvernameAfgemaakt"));
        done.exec();
    }
}

void OfferTakeOver(const DeskPlatform &platform, int jetVersion)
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
    if (!yes)
        return; // the store then refuses the file, as for any file that is not ours

    // The reading runs under this dialog, so a large file or a reader that hangs is seen and can be stopped.
    QProgressDialog progress(QStringLiteral("De controles worden gelezen uit %1 ...").arg(path),
                             QStringLiteral("Annuleren"), 0, 0);
    progress.setObjectName(QStringLiteral("OvernameVoortgang"));
    progress.setWindowTitle(QStringLiteral("Tessaro"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.show();
    TakeOverOptions options;
    options.step = platform.TakeOverStep;
    options.read.progress = [&](qsizetype rows) {
        progress.setLabelText(QStringLiteral("De controles worden gelezen uit %1 ...\n%2 gelezen")
                                  .arg(path, controlCount(int(rows))));
        return !progress.wasCanceled();
    };
    TakeOverResult result;
    try {
        result = TakeOverJetFile(platform.ProgramDir, platform.JetReader, options);
    } catch (const ImportCancelled &) {
        return; // nothing changed: the program ends as after "Nee"
    }
    progress.close();
    const QString taken = result.controls == 1 ? QStringLiteral("Er is %1 overgenomen")
                                               : QStringLiteral("Er zijn %1 overgenomen");
    QMessageBox done(
        QMessageBox::Information, QStringLiteral("Tessaro"),
        QStringLiteral("%1 uit het oude Controle.mdb.\nHet oude bestand is bewaard als %2.")
            .arg(taken.arg(controlCount(result.controls)), QDir::toNativeSeparators(result.backupPath)),
        QMessageBox::Ok);
    done.setObjectName(QStringLiteral("OvernameGedaan"));
    done.exec();
}
