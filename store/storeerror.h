#pragma once

#include "failure/failure.h"

#include <QLoggingCategory>

class QSqlError;

Q_DECLARE_LOGGING_CATEGORY(lcStore)

// The control store failed: a Dutch text for the user, the engine's own words in the details.
class StoreError : public Failure
{
public:
    using Failure::Failure;
};

// Controle.mdb exists but is no database of ours; the file has not been touched.
class ForeignFileError : public StoreError
{
public:
    using StoreError::StoreError;
};

// The engine found the file held by another program (busy, locked, a sharing violation): in use, not
// damaged.
class InUseError : public StoreError
{
public:
    using StoreError::StoreError;
};

// The engine found the file damaged or no database at all.
class DamagedFileError : public StoreError
{
public:
    using StoreError::StoreError;
};

// The file was found gone or replaced, and what the program held was rescued: the message says where.
class FileGoneError : public StoreError
{
public:
    using StoreError::StoreError;
};

// The engine's error in the user's words; empty where there are none better than the engine's own.
QString DutchCause(const QSqlError &error);

// "... is in gebruik door een ander programma ...": the file is held by another program.
QString InUseByAnotherProgram();

// For SQLite's words about a collation or module the file names and this program lacks (another
// program's extension), the Dutch text that names it; else empty.
QString UnknownExtension(const QString &engineText);
