#pragma once

#include <QString>
#include <vector>

// The table controle and what the program keeps beside it in the file. The checks and steps that
// make a file's schema the program's are ControlStore's, in schema.cpp.
namespace schema {

// The date group key of a row: the first eight characters of datum followed by "00-00-00". The
// expression of the index on it is the same text, so that SQLite can use that index. row prefixes
// datum ("new.", "old.", or ":" for a placeholder).
QString Datering(const char *row = "");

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

} // namespace schema
