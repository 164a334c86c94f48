#include "antenna/bridgedriver.h"

#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"
#include "antenna/loadcause.h"

#include <QFile>
#include <QFileInfo>

// Why the bridge's driver did not load, in the words of its kind's loader.

namespace {

// A library the driver needs is not on the PC: only the vendor's software brings it.
QString MissingLibraryText(const QString &driver, const QString &missing)
{
    return QStringLiteral("Het stuurprogramma van de antenne kan niet worden geladen: %1 heeft %2 nodig; dat "
                          "staat niet op deze pc. Installeer de software van de leverancier van de antenne.")
        .arg(driver, missing);
}

} // namespace

QString WindowsLoadErrorText(uint32_t error)
{
    switch (error) {
    case 2:
    case 3:
        return QStringLiteral("het bestand is niet gevonden");
    case 5:
        return QStringLiteral("er is geen toegang tot het bestand");
    case 126:
        return QStringLiteral("het bestand, of een bestand dat het zelf nodig heeft, ontbreekt");
    case 193:
        return QStringLiteral("het is geen Windows-DLL voor een pc, of het bestand is beschadigd");
    case 1114:
        return QStringLiteral("het stuurprogramma meldde bij het laden zelf een fout");
    default:
        return QStringLiteral("Windows meldt een fout");
    }
}

void BridgeDriver::failNotLoadable(uint32_t error)
{
    if (!KindOf(m_kind).windows()) {
        const QString details = technicalDetails();
        const QString missing = MissingLibraryOfLoader(details, m_driverFile);
        if (!missing.isEmpty()) {
            throw DriverError(MissingLibraryText(QFileInfo(m_driverFile).fileName(), missing), details);
        }
        throw DriverError(
            QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen.\nZet "
                           "het stuurprogramma van de leverancier (%2 of %3) in de map van het "
                           "programma: %4")
                .arg(m_driverFile, BridgeLibraryFileName(BridgeKind::Native), WindowsDriverFileName(),
                     m_programDir),
            details);
    }
    const QFileInfo dll(m_driverFile);
    if (error == 126 && dll.isAbsolute() && dll.exists()) {
        QFile file(dll.filePath());
        const QStringList imports =
            file.open(QIODevice::ReadOnly) ? PeImports(file.readAll()) : QStringList();
        const DllSearch search = WindowsDllSearch(m_kind, dll.path());
        const QString missing = FirstMissingImport(imports, search.folders, search.exists);
        if (!missing.isEmpty()) {
            throw DriverError(
                QStringLiteral(
                    "Het stuurprogramma van de antenne kan niet worden geladen: %1 heeft %2 nodig; dat "
                    "staat niet op deze pc. Installeer de software van de leverancier van de antenne.")
                    .arg(dll.fileName(), missing),
                QStringLiteral("LoadLibrary %1: Windows-fout 126\n%2 importeert: %3\nniet gevonden in: %4")
                    .arg(m_driverFile, dll.fileName(), imports.join(QStringLiteral(", ")),
                         search.folders.join(QStringLiteral("; "))));
        }
    }
    if (error == 1114) {
        throw DriverError(
            QStringLiteral(
                "Het stuurprogramma van de antenne (%1) kan niet worden geladen: het stuurprogramma "
                "weigerde zelf te starten (Windows-fout 1114). Installeer de software van de "
                "leverancier van de antenne opnieuw, of vraag de leverancier om hulp.")
                .arg(m_driverFile),
            QStringLiteral("LoadLibrary %1: Windows-fout 1114 (DllMain gaf FALSE)").arg(m_driverFile));
    }
    throw DriverError(QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen: %2 "
                                     "(Windows-fout %3).\nZet het stuurprogramma van de leverancier van de "
                                     "antenne in de map van het programma: %4")
                          .arg(m_driverFile, WindowsLoadErrorText(error))
                          .arg(error)
                          .arg(m_programDir),
                      QStringLiteral("LoadLibrary: Windows-fout %1").arg(error));
}
