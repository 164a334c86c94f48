#include "antenna/libraryplace.h"

#include "antenna/driverchoice.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

DriverHost ThisProgram()
{
    DriverHost host;
    host.ownLibrary = BridgeLibraryFileName(BridgeKind::Native);
    return host;
}

QString SystemLibraryPath(const QString &bareName)
{
    // dlopen's own search of a name without a slash never looks in the current directory.
    return bareName;
}

QString WinePrefix(const QProcessEnvironment &env)
{
    const QString prefix = env.value(QStringLiteral("WINEPREFIX"));
    return prefix.isEmpty() ? QDir::home().filePath(QStringLiteral(".wine")) : prefix;
}

DllSearch WindowsDllSearch(BridgeKind kind, const QString &dllFolder)
{
    const QDir windows(QDir(WinePrefix(QProcessEnvironment::systemEnvironment()))
                           .filePath(QStringLiteral("drive_c/windows")));
    DllSearch search;
    search.folders << dllFolder;
    // A 64-bit prefix keeps its 32-bit DLLs in syswow64; a 32-bit one has system32 alone.
    if (KindOf(kind).machine == DllMachine::I386 && windows.exists(QStringLiteral("syswow64")))
        search.folders << windows.filePath(QStringLiteral("syswow64"));
    else
        search.folders << windows.filePath(QStringLiteral("system32"));
    search.folders << windows.path();
    search.exists = [](const QString &path) {
        const QFileInfo file(path);
        for (const QString &name : file.dir().entryList(QDir::Files)) {
            if (name.compare(file.fileName(), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    return search;
}
