#pragma once

#include "codes/control.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <span>
#include <vector>

class Connection;

// The table controle and what the program keeps beside it in the file: the checks and steps that make
// a file's schema the program's, over a connection of the store's.
namespace schema {

// The columns of controle the program writes (ControlColumns); a parameter, so that a table of other
// columns can be tried.
using Columns = std::span<const ControlColumn>;

// "CREATE TABLE IF NOT EXISTS controle (chipring TEXT, ...)", every column as TEXT.
QString CreateTableText(Columns columns = ControlColumns);

// The date group key of a row: the whole date "dd/mm/yyyy" of datum (its first ten characters), or
// "00-00-00" for a datum too short to hold one (empty or Null). The expression of the index on it is
// the same text, so that SQLite can use that index. row prefixes datum ("new.", "old.", "d.").
QString Datering(const char *row = "");

// The key that orders the date groups in calendar order: "yyyymmdd" followed by the group, or the
// empty text for "00-00-00", so that the newest day comes first and "00-00-00" last in descending
// order. The summary is keyed on it, so that the list is read in order without sorting. Of a group's
// own text it gives the group's key.
QString Volgorde(const char *row = "");

// What the program adds to a file: two indexes, and how many controls each date group and each
// club holds, kept by triggers in the same transaction as every change to controle (by this program
// or any other writer of the file), so that the date-group list and a club's count cost a few rows,
// however large the table grows. Every name starts with "tessaro_", and an object of such a name
// counts as the program's only when its statement text is exactly the one given: a user's table is
// never dropped or changed.
struct OwnObject
{
    const char *type;
    const char *name;
    QString sql;
};

// The summary: its two tables, then the triggers that keep it.
const std::vector<OwnObject> &OwnSummary();

// Refuses (ForeignFileError) a table controle the program cannot trust. Returns the code forms'
// columns the table lacks: those the opening adds and fills from chipring.
QStringList CheckColumns(Connection &connection, Columns columns = ControlColumns);

// Makes the file's schema the program's, in one write transaction: the table when there is none, the
// column of a code form the table lacks (filled from chipring with the form), the indexes and the
// summary. beforeWriting runs first when anything is to be written (the check of the whole file).
void Ensure(Connection &connection, Columns columns, const std::function<void()> &beforeWriting);

} // namespace schema
