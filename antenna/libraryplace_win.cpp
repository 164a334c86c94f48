/*
 * Answers the platform questions for Windows: what kind of program this is, where a bare driver
 * name lies, and which folders are searched for a driver's DLLs. Folder names come from Windows
 * API calls and the search list ends with PATH.
 */
#include "antenna/libraryplace.h"

#include "antenna/driverchoice.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSysInfo>

#include <windows.h>

DriverHost ThisProgram()
{
    DriverHost host;
    host.windows = true;
    host.ownLibrary = WindowsDriverFileName();
    // This is the architecture the program was built for, not the computer's: a 32-bit build on
    // 64-bit Windows gives i386.
    const QString cpu = QSysInfo::buildCpuArchitecture();
    if (cpu == QLatin1String("x86_64"))
        host.machine = DllMachine::X86_64;
    else if (cpu == QLatin1String("i386"))
        host.machine = DllMachine::I386;
    return host;
}

QString SystemLibraryPath(const QString &bareName)
{
    // Windows' own search for a bare name looks in the current directory too: the system folder alone.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return QDir(QString::fromWCharArray(system, int(length < MAX_PATH ? length : 0)))
        .filePath(bareName + QStringLiteral(".dll"));
}

namespace {

QString folderFrom(UINT (*get)(LPWSTR, UINT))
{
    wchar_t folder[MAX_PATH];
    const UINT length = get(folder, MAX_PATH);
    // The API returns 0 on failure and the size needed when the buffer is too small; both become
    // an empty text.
    return length > 0 && length < MAX_PATH ? QString::fromWCharArray(folder, int(length)) : QString();
}

} // namespace

DllSearch WindowsDllSearch(BridgeKind kind, const QString &dllFolder)
{
    DllSearch search;
    search.folders << dllFolder;
    // A 32-bit driver's system folder on 64-bit Windows is SysWOW64.
    QString system =
        KindOf(kind).machine == DllMachine::I386 ? folderFrom(GetSystemWow64DirectoryW) : QString();
    // Reached for a 64-bit driver, and for a 32-bit one when Windows has no SysWOW64 folder to
    // report.
    if (system.isEmpty())
        system = folderFrom(GetSystemDirectoryW);
    search.folders << system << folderFrom(GetWindowsDirectoryW);
    const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    search.folders << path.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Drops the folders that folderFrom could not get, since an empty entry would make a relative
    // path.
    search.folders.removeAll(QString());
    search.exists = [](const QString &file) { return QFileInfo::exists(file); };
    return search;
}
