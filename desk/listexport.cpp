/*
 * Reads the chosen list first, then asks for a path and writes the CSV there, so nobody is asked
 * for a file name when there is nothing to export. An empty list, a target held open and a failed
 * write each end in a modal message with its own object name. A cancelled path question and a
 * successful write end silently here. Only the writing stands in a try block, so what reading the
 * list throws goes on to the caller.
 */
#include "desk/listexport.h"

#include "desk/dialogs.h"
#include "print/controlcsv.h"
#include "print/outputfile.h"
#include "print/printerror.h"

#include <QDir>
#include <QMessageBox>

namespace {

void tell(QWidget *window, QMessageBox::Icon icon, const char *objectName, const QString &text,
          const QString &details = QString())
{
    QMessageBox told(icon, QStringLiteral("Exporteren"), text, QMessageBox::Ok, window);
    told.setObjectName(QString::fromLatin1(objectName));
    KeepPathsWhole(told);
    // Only a message with details is logged, so an empty list or a file held open leaves no line
    // in the log from here.
    if (!details.isEmpty()) {
        told.setDetailedText(details);
        qWarning("Tessaro: %s (%s)", qPrintable(text), qPrintable(details));
    }
    told.exec();
}

} // namespace

void ExportControlList(QWidget *window, DeskPlatform &platform, ControlStore &store,
                       const ControlListInput &input)
{
    const ControlListContent list = ReadControlList(store, input);
    if (list.rows.isEmpty()) {
        const QString club = input.clubText.trimmed();
        // For date group D this gives "D" when clubOnly is off, "D zonder clubnummer" when it is
        // on with a blank club, and "D voor club 12" when " 12 " was typed.
        const QString chosen = !input.clubOnly ? input.dateGroup
                               : club.isEmpty()
                                   ? QStringLiteral("%1 zonder clubnummer").arg(input.dateGroup)
                                   : QStringLiteral("%1 voor club %2").arg(input.dateGroup, club);
        tell(window, QMessageBox::Information, "CsvLeeg",
             QStringLiteral("Er staan geen controles op de lijst van %1, dus er is geen CSV-bestand gemaakt. "
                            "Kies een andere dag of, met \"Club - ID\" aangevinkt, het goede clubnummer.")
                 .arg(chosen));
        return;
    }

    const QString path =
        platform.AskSavePath(window, {QStringLiteral("Controlelijst exporteren als CSV"),
                                      QStringLiteral("CsvBestand"), QStringLiteral("CSV-bestanden (*.csv)"),
                                      QStringLiteral("csv"), ControlListCsvName(input.dateGroup)});
    if (path.isEmpty())
        return;
    // A spreadsheet that shows the last export keeps it from being replaced; say that, not a bare failure.
    if (HeldOpenElsewhere(path)) {
        tell(window, QMessageBox::Warning, "CsvGeopend",
             QStringLiteral("Het CSV-bestand %1 is geopend in een ander programma (bijvoorbeeld een "
                            "rekenblad). Sluit het daar, of kies een andere naam, en druk nog eens op "
                            "\"Exporteren\".")
                 .arg(QDir::toNativeSeparators(path)));
        return;
    }
    // Only a PrintError becomes a message; another exception passes through to the caller.
    try {
        WriteControlListCsv(list, path);
    } catch (const PrintError &error) {
        tell(window, QMessageBox::Warning, "CsvMislukt", error.message(), error.details());
    }
}
