#include "desk/deskplatform.h"

#include "antenna/bridgelaunch.h"

#include <QDir>
#include <cstdio>
#include <cstdlib>

void EndProgramNow(int exitCode)
{
    std::fflush(nullptr);
    // Whatever a driver started goes with the program.
    EndEveryBridge();
    std::_Exit(exitCode);
}

QString JetReaderProgram(const QString &programDir)
{
    return QDir(programDir).filePath(QStringLiteral("tessaro-jetreader"));
}
