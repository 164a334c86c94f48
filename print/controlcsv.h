#pragma once

#include "print/listcontent.h"

#include <QByteArray>
#include <QString>

// The list as a CSV file for the federation's software, as Dutch spreadsheet programs read one: UTF-8 with a
// byte order mark, ";" between values, a first row of the column titles, every row ended by CR LF, and a
// value in quotes (its own quotes doubled) where it holds a ";", a quote or a line end.
QByteArray ControlListCsv(const ControlListContent &list);

// "Controlelijst 21-12-20.csv": the date group as a file name.
QString ControlListCsvName(const QString &dateGroup);

// Writes the list's CSV to path whole or not at all: a file that was there stays as it was when the
// writing fails. Throws PrintError, the system's reason in its details.
void WriteControlListCsv(const ControlListContent &list, const QString &path);
