/*
 * Turns a failed load into one DriverError: a Dutch sentence for the volunteer, with technical
 * details beside it. notLoadable tries causes from the specific to the general and the first that
 * fits wins, so the order of its checks decides what the volunteer reads. For a native driver it
 * goes by the loader's words and the file itself; for a Windows driver by the error number, the
 * file's first bytes and its imports. The small text functions above it each pair one cause with
 * one piece of advice, and the sentence with the bare error number is what remains when nothing
 * better is known.
 */
#include "antenna/bridgedriver.h"

#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"
#include "antenna/loadcause.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Why the bridge's driver did not load, in the words of its kind's loader, and what the volunteer does
// about each cause.

namespace {

// A library the driver needs is not on the PC: only the vendor's software brings it.
QString MissingLibraryText(const QString &driver, const QString &missing)
{
    return QStringLiteral("Het stuurprogramma van de antenne kan niet worden geladen: %1 heeft %2 nodig; dat "
                          "staat niet op deze pc. Installeer de software van de leverancier van de antenne.")
        .arg(driver, missing);
}

// Nothing lies beside the program, and the system's search found nothing either.
QString MissingDriverText(const QString &names, const QString &programDir)
{
    // %1 stands twice in the text and arg fills both places. For the native bridge names holds two
    // file names joined by "of", as either kind of driver will do.
    return QStringLiteral(
               "Het stuurprogramma van de antenne (%1) ontbreekt: het staat niet in de map van het "
               "programma.\nKopieer %1 van de leverancier van de antenne naar deze map en start "
               "Tessaro opnieuw: %2")
        .arg(names, programDir);
}

// A file under the driver's name that is not whole: an empty copy, or one damaged on its way.
QString DamagedFileText(const QString &driver, const QString &problem, const QString &programDir)
{
    return QStringLiteral(
               "Het stuurprogramma van de antenne (%1) kan niet worden geladen: %2.\nHet bestand is "
               "niet heel. Vraag de leverancier van de antenne om een heel exemplaar en zet dat in "
               "de map van het programma: %3")
        .arg(driver, problem, programDir);
}

// At most 64 MiB is read. A file that cannot be opened gives the same empty array as an empty
// file, so callers cannot tell the two apart.
QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024 * 1024) : QByteArray();
}

// Why a file cannot be a Windows DLL at all, from its first bytes; empty when it starts as one.
QString PeProblem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // Windows' own words say why
    // The start of the file is enough to judge it by. Emptiness is tested before PeMachine so that
    // an empty copy gets a reason of its own.
    const QByteArray start = file.read(4096);
    if (start.isEmpty())
        return QStringLiteral("het bestand is leeg");
    if (PeMachine(start) == DllMachine::NotPe)
        return QStringLiteral("het is geen Windows-DLL, of het bestand is beschadigd");
    // Only NotPe is a problem here: a DLL for another machine passes, and is left to the error
    // number (193 in WindowsLoadErrorText).
    return QString();
}

// Goes by the Dutch wording itself, so a changed sentence in PeProblem can change the advice. "het
// is geen Windows-DLL, of het bestand is beschadigd" contains "beschadigd" and asks for a whole
// copy; "het is een map, geen bestand" does not, and asks for the vendor's driver.
bool damaged(const QString &problem)
{
    return problem == QLatin1String("het bestand is leeg") || problem.contains(QLatin1String("beschadigd"));
}

} // namespace

QString WrongFileText(const QString &driver, const QString &problem, const QString &programDir)
{
    if (damaged(problem))
        return DamagedFileText(driver, problem, programDir);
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

QString WindowsLoadErrorText(uint32_t error)
{
    switch (error) {
    case 2:
    case 3:
        return QStringLiteral("het bestand is niet gevonden");
    case 5:
        return QStringLiteral("er is geen toegang tot het bestand");
    // Windows gives 126 both for the DLL itself and for a library it needs, so the text names
    // both. notLoadable first tries to find out which it is.
    case 126:
        return QStringLiteral("het bestand, of een bestand dat het zelf nodig heeft, ontbreekt");
    case 193:
        return QStringLiteral("het is geen Windows-DLL voor een pc, of het bestand is beschadigd");
    case 1114:
        return QStringLiteral("het stuurprogramma meldde bij het laden zelf een fout");
    // The text carries no number of its own; notLoadable puts the number behind it.
    default:
        return QStringLiteral("Windows meldt een fout");
    }
}

// The error number counts only for a Windows driver; the native branch returns on every path
// without using it.
DriverError BridgeDriver::notLoadable(uint32_t error)
{
    // An absolute path means there is a file to look into; a bare name means that the driver was
    // left to the system's search.
    const QFileInfo file(m_driverFile);
    if (!KindOf(m_kind).windows()) {
        const QString details = technicalDetails();
        // Asked before the file is judged: a driver that is itself in order also fails when a
        // library it needs is absent, and another copy of it would not help.
        const QString missing = MissingLibraryOfLoader(details, m_driverFile);
        if (!missing.isEmpty())
            return DriverError(MissingLibraryText(file.fileName(), missing), details);
        if (!file.isAbsolute()) {
            return DriverError(MissingDriverText(QStringLiteral("%1 of %2")
                                                     .arg(BridgeLibraryFileName(BridgeKind::Native),
                                                          WindowsDriverFileName()),
                                                 m_programDir),
                               details);
        }
        // What is wrong with the file itself, in the sentence rather than only in the loader's words.
        const QString problem = LinuxLibraryProblem(m_driverFile);
        if (!problem.isEmpty())
            return DriverError(WrongFileText(m_driverFile, problem, m_programDir), details);
        return DriverError(
            QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen.\nZet "
                           "het stuurprogramma van de leverancier (%2 of %3) in de map van het "
                           "programma: %4")
                .arg(m_driverFile, BridgeLibraryFileName(BridgeKind::Native), WindowsDriverFileName(),
                     m_programDir),
            details);
    }
    const QString loader = QStringLiteral("LoadLibrary %1: Windows-fout %2").arg(m_driverFile).arg(error);
    // With a bare name there is no file to inspect, so only the "not found" numbers are explained
    // here. Error 193, for example, goes on to the last sentence of this method.
    if (!file.isAbsolute()) {
        if (error == 2 || error == 3 || error == 126)
            return DriverError(MissingDriverText(WindowsDriverFileName(), m_programDir), loader);
    } else if (file.isDir()) {
        // Stands before PeProblem, which cannot open a folder and would report no problem with it.
        return DriverError(
            WrongFileText(m_driverFile, QStringLiteral("het is een map, geen bestand"), m_programDir),
            loader);
    } else if (const QString problem = PeProblem(m_driverFile); !problem.isEmpty()) {
        // A defect seen in the file itself goes before the number: an empty file is called empty
        // whatever error Windows gave.
        return DriverError(WrongFileText(m_driverFile, problem, m_programDir), loader);
    }
    // The file is there, so with 126 it is something the file needs that is not found.
    if (error == 126 && file.isAbsolute() && file.exists()) {
        const QStringList imports = PeImports(readWhole(file.filePath()));
        const DllSearch search = WindowsDllSearch(m_kind, file.path());
        // The search starts from the driver's own imports. When it names nothing, the code falls
        // through to the general sentence, where 126 keeps its double meaning.
        const QString missing = DeepestMissingImport(imports, search.folders, search.exists, readWhole);
        if (!missing.isEmpty()) {
            // The details list the imports and the folders searched, so that the conclusion can be
            // checked by hand.
            return DriverError(MissingLibraryText(file.fileName(), missing),
                               QStringLiteral("%1\n%2 importeert: %3\nniet gevonden in: %4")
                                   .arg(loader, file.fileName(), imports.join(QStringLiteral(", ")),
                                        search.folders.join(QStringLiteral("; "))));
        }
    }
    if (error == 998) { // an access violation inside the driver's own start
        // Here the loader came back with a number instead of the bridge ending, but the volunteer
        // can do the same about it, so the text is shared.
        return DriverError(StoppedWhileLoadingText(m_driverFile),
                           loader + QStringLiteral(" (een geheugenfout in DllMain)"));
    }
    // Handled before the general sentence because its advice differs: the file was found and its
    // own start failed, so copying it into the folder again would not help.
    if (error == 1114) {
        return DriverError(
            QStringLiteral(
                "Het stuurprogramma van de antenne (%1) kan niet worden geladen: het stuurprogramma "
                "weigerde zelf te starten (Windows-fout 1114). Installeer de software van de "
                "leverancier van de antenne opnieuw, of vraag de leverancier om hulp.")
                .arg(m_driverFile),
            loader + QStringLiteral(" (DllMain gaf FALSE)"));
    }
    // The first arg fills %1 and %2, the next ones the lowest number left, so their order matters.
    // Error 5 gives "er is geen toegang tot het bestand (Windows-fout 5)".
    return DriverError(QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen: %2 "
                                      "(Windows-fout %3).\nZet het stuurprogramma van de leverancier van de "
                                      "antenne in de map van het programma: %4")
                           .arg(m_driverFile, WindowsLoadErrorText(error))
                           .arg(error)
                           .arg(m_programDir),
                       loader);
}
