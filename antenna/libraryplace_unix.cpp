#include "antenna/libraryplace.h"

#include "antenna/driverchoice.h"

DriverHost ThisProgram()
{
    DriverHost host;
    host.ownLibrary = QStringLiteral("libvelkor.so");
    return host;
}

QString SystemLibraryPath(const QString &bareName)
{
    // dlopen's own search of a name without a slash never looks in the current directory.
    return bareName;
}
