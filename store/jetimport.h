#pragma once

#include "store/controlstore.h"
#include "store/storeerror.h"

#include <QList>
#include <QString>

// Taking over the Controle.mdb that an older, Access-based program left in the program's folder.

enum class JetVersion { None, Jet3, Jet4 };

// Reads only the file's first 21 bytes: "\0\1\0\0Standard Jet DB\0" and the version byte.
JetVersion DetectJetFile(const QString &path);

// The Access file could not be read; nothing was taken over and the file is unchanged.
class ImportError : public StoreError
{
public:
    using StoreError::StoreError;
};

// The rows of its table controle, read by the helper program in a process of its own (a damaged
// file can crash the library that reads it). Throws ImportError.
QList<ControlRow> ReadJetControls(const QString &readerProgram, const QString &jetPath);

struct TakeOverResult
{
    int controls = 0;
    QString backupPath; // where the original is kept
};

// Writes the controls into a new database beside Controle.mdb under a temporary name; only when that is
// complete and committed is the original renamed to a free backup name (Controle-access.mdb,
// Controle-access-2.mdb, ...) and the new file to Controle.mdb. Throws ImportError or StoreError.
TakeOverResult TakeOverJetFile(const QString &programDir, const QString &readerProgram);
