/*
 * Turns a failed library load into a DriverError: a Dutch sentence for the volunteer with the
 * technical details beside it. The bridge's kind decides the route: a native driver is judged by
 * those details and then by its file, a Windows one by the error number and, for 126, by the DLL's
 * imports. The checks go from specific causes to a general text and the first match throws, so
 * their order decides which message is shown.
 */
#include "antenna/bridgedriver.h"

#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"
#include "antenna/loadcause.h"

#include <QDir>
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

// A file that cannot be opened gives an empty array, just as an empty file does. At most 64 MiB
// (67108864 bytes) is read, which bounds the memory used; a longer file comes back cut off.
QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024 * 1024) : QByteArray();
}

} // namespace

QString WrongFileText(const QString &driver, const QString &problem, const QString &programDir)
{
    return QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen: %2.\nZet het "
                          "stuurprogramma van de leverancier van de antenne in de map van het programma: %3")
        .arg(driver, problem, programDir);
}

QString StoppedWhileLoadingText(const QString &driver)
{
    return QStringLiteral(
               "Het stuurprogramma van de antenne (%1) stopte terwijl het werd geladen. Installeer "
               "de software van de leverancier van de antenne opnieuw, of vraag de leverancier om "
               "hulp.")
        .arg(driver);
}

// Each text is a clause without capital or full stop, because failNotLoadable puts it after a
// colon in its own sentence and adds the error number, which the default text relies on.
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

// The error number counts only for a Windows bridge; the native branch does not look at it. Each
// path must end in a throw, since the method is declared [[noreturn]].
void BridgeDriver::failNotLoadable(uint32_t error)
{
    if (!KindOf(m_kind).windows()) {
        const QString details = technicalDetails();
        // A missing dependency is looked for before the file itself is judged: putting the driver
        // in place again would not bring the other library.
        const QString missing = MissingLibraryOfLoader(details, m_driverFile);
        if (!missing.isEmpty()) {
            throw DriverError(MissingLibraryText(QFileInfo(m_driverFile).fileName(), missing), details);
        }
        // What is wrong with the file itself, in the sentence rather than only in the loader's words.
        const QString problem =
            QDir::isAbsolutePath(m_driverFile) ? LinuxLibraryProblem(m_driverFile) : QString();
        // A bare name, left to the system's search, gives no path to inspect; problem is then
        // empty and the general text below follows.
        if (!problem.isEmpty())
            throw DriverError(WrongFileText(m_driverFile, problem, m_programDir), details);
        throw DriverError(
            QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen.\nZet "
                           "het stuurprogramma van de leverancier (%2 of %3) in de map van het "
                           "programma: %4")
                .arg(m_driverFile, BridgeLibraryFileName(BridgeKind::Native), WindowsDriverFileName(),
                     m_programDir),
            details);
    }
    const QFileInfo dll(m_driverFile);
    // Only an absolute path is inspected, because QFileInfo would resolve a bare name against the
    // working directory, which need not be where the loader found it.
    if (dll.isAbsolute() && dll.isDir()) {
        throw DriverError(
            WrongFileText(m_driverFile, QStringLiteral("het is een map, geen bestand"), m_programDir),
            QStringLiteral("LoadLibrary %1: Windows-fout %2").arg(m_driverFile).arg(error));
    }
    // Windows gives 126 both for a missing DLL and for a missing dependency. Since the file itself
    // is there, its imports are searched for the name to report; when none turns up missing,
    // control falls through to the general text with number 126.
    if (error == 126 && dll.isAbsolute() && dll.exists()) {
        const QStringList imports = PeImports(readWhole(dll.filePath()));
        const DllSearch search = WindowsDllSearch(m_kind, dll.path());
        const QString missing = DeepestMissingImport(imports, search.folders, search.exists, readWhole);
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
    // WindowsLoadErrorText has no case for 998, so without this branch the volunteer would read
    // only that Windows reports an error.
    if (error == 998) { // an access violation inside the driver's own start
        throw DriverError(StoppedWhileLoadingText(m_driverFile),
                          QStringLiteral("LoadLibrary %1: Windows-fout 998 (een geheugenfout in DllMain)")
                              .arg(m_driverFile));
    }
    // With 1114 the DLL was found but its own start refused, so the advice is to reinstall the
    // vendor's software, not to put the file in the program's folder.
    if (error == 1114) {
        throw DriverError(
            QStringLiteral(
                "Het stuurprogramma van de antenne (%1) kan niet worden geladen: het stuurprogramma "
                "weigerde zelf te starten (Windows-fout 1114). Installeer de software van de "
                "leverancier van de antenne opnieuw, of vraag de leverancier om hulp.")
                .arg(m_driverFile),
            QStringLiteral("LoadLibrary %1: Windows-fout 1114 (DllMain gaf FALSE)").arg(m_driverFile));
    }
    // The first arg() fills %1 and %2 together, and each later one fills the lowest marker left.
    // For error 5, %2 becomes the clause about denied access, %3 becomes 5 and %4 the folder.
    throw DriverError(QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen: %2 "
                                     "(Windows-fout %3).\nZet het stuurprogramma van de leverancier van de "
                                     "antenne in de map van het programma: %4")
                          .arg(m_driverFile, WindowsLoadErrorText(error))
                          .arg(error)
                          .arg(m_programDir),
                      QStringLiteral("LoadLibrary: Windows-fout %1").arg(error));
}
