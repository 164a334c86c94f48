#include "desk/deskplatform.h"

#include <QDir>
#include <cstdio>
#include <cstdlib>

void EndProgramNow(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

QString JetReaderProgram(const QString &programDir)
{
    return QDir(programDir).filePath(QStringLiteral("tessaro-jetreader"));
}
