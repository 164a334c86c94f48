#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Why a driver library does not load when the loader says only that a file is missing. Windows (error
// 126): the DLLs it imports, read from its import table, and which of them is nowhere Windows would look.
// Linux: the library dlopen names in its words.

// The names in a PE file's import table, in its order; empty when the bytes are no PE file or have none.
QStringList PeImports(const QByteArray &file);

// The first of imports that lies in none of folders (by exists, which takes a full path), or an empty
// text when each is somewhere. API sets (api-ms-win-..., ext-ms-...) are no files: Windows has them.
QString FirstMissingImport(const QStringList &imports, const QStringList &folders,
                           const std::function<bool(const QString &)> &exists);

// The first DLL that is nowhere Windows would look, however deep it lies among the imports of the imports
// (those found are read by readFile, which takes a full path). Empty when each is somewhere.
QString DeepestMissingImport(const QStringList &imports, const QStringList &folders,
                             const std::function<bool(const QString &)> &exists,
                             const std::function<QByteArray(const QString &)> &readFile);

// Why a file cannot be a Linux driver library of this program, as the end of a Dutch sentence, from its
// first bytes; empty when it looks like one.
QString ElfProblem(const QByteArray &fileStart);
// The same for a file by its path; a folder is said to be one.
QString LinuxLibraryProblem(const QString &path);

// The library a Linux driver needs that the dynamic loader did not find, from dlerror()'s words; empty when
// they are of another failure or name the driver itself.
QString MissingLibraryOfLoader(const QString &loaderText, const QString &driverFile);
