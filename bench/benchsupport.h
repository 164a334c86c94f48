#pragma once

// What the benchmark programs share, as the tests share testsupport.h: the simulated driver put into a
// program folder. The one main of the Google Benchmark programs is in benchmain.h.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace benchsupport {

// The simulated antenna driver's file name, as the build writes it beside the benchmarks.
inline QString driverFile()
{
    return QStringLiteral("libvelkor.so");
}

// Copies a file into a program folder under its own name, replacing one there.
inline bool copyInto(const QString &dir, const QString &file)
{
    const QString to = QDir(dir).filePath(QFileInfo(file).fileName());
    QFile::remove(to);
    return QFile::copy(file, to);
}

// Puts the simulated driver into a program folder, as the vendor's lies beside the program.
inline bool installDriver(const QString &dir)
{
    return copyInto(dir, QDir(QCoreApplication::applicationDirPath()).filePath(driverFile()));
}

} // namespace benchsupport
