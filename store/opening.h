#pragma once

#include "store/connection.h"
#include "store/dbfile.h"
#include "store/schema.h"

#include <QStringList>
#include <memory>

// The steps of opening a database file: from the file as the system sees it, through SQLite's own
// recovery, to a schema that is the program's. Each step refuses what it cannot use before anything
// is written.
namespace opening {

// When the whole file is read and checked: while it opens, or, for a file larger than SmallFileBytes,
// later (in a thread of the caller's), so that a large file does not hold up the window.
enum class WholeCheckAt { Open, LaterWhenLarge };
constexpr qint64 SmallFileBytes = 128 * 1024;

// What an opening opened.
struct OpenedFile
{
    std::unique_ptr<Connection> connection;
    // The file opened: the one a symbolic link names, where SQLite keeps its journal.
    QString path;
    dbfile::Identity identity;
    bool checkedWhole = false;
    // What the opening found and set right that the user must be told, though the file opened.
    QStringList notices;
    // The journal of an interrupted save of this file lay beside it, and SQLite undid that save.
    bool undidSave = false;
};

// Opens path (a missing file is created) with the table of columns. Throws StoreError, or
// ForeignFileError for a file the program does not touch.
OpenedFile Open(const QString &path, WholeCheckAt check, schema::Columns columns = ControlColumns);

// Inside a catch of a StoreError about a file whose interrupted save SQLite undid from its journal when it
// opened: throws the same failure, with "niet gewijzigd" made true (the save undone, or its journal still
// lying beside the file).
[[noreturn]] void RethrowAfterUndo(const QString &path);

// Sets the journal mode that keeps every commit in the file itself, and the commit that survives a
// power cut; checks that the switch took.
void UseRollbackJournal(Connection &connection);

} // namespace opening
