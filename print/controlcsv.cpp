/*
 * Turns a list's column titles and rows into CSV bytes and saves them. Values are encoded and
 * quoted one by one, then joined into rows; the whole result is built in memory before the file is
 * opened. The list's title and header lines are left out.
 */
#include "print/controlcsv.h"

#include "print/printerror.h"

#include <QDir>
#include <QSaveFile>

namespace {

QByteArray csvValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    if (!value.contains(';') && !value.contains('"') && !value.contains('\r') && !value.contains('\n'))
        return value;
    // Inner quotes are doubled before the outer ones are added, or those would be doubled too: a"b
    // becomes "a""b".
    value.replace('"', "\"\"");
    return '"' + value + '"';
}

QByteArray csvRow(const QStringList &texts)
{
    QByteArray row;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            row += ';';
        row += csvValue(texts[i]);
    }
    return row + "\r\n";
}

} // namespace

QByteArray ControlListCsv(const ControlListContent &list)
{
    QByteArray csv("\xEF\xBB\xBF");
    csv += csvRow(list.columnTitles);
    for (const QStringList &row : list.rows)
        csv += csvRow(row);
    return csv;
}

QString ControlListCsvName(const QString &dateGroup)
{
    return ControlListFileName(dateGroup, QStringLiteral("csv"));
}

void WriteControlListCsv(const ControlListContent &list, const QString &path)
{
    const QByteArray csv = ControlListCsv(list);
    QSaveFile file(path);
    // QSaveFile replaces the target only at commit, which is reached only when every byte was
    // accepted; a short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit())
        throw PrintError(QStringLiteral("Het CSV-bestand %1 kan niet worden gemaakt. Kies een andere map, "
                                        "bijvoorbeeld Documenten, en druk nog eens op \"Exporteren\".")
                             .arg(QDir::toNativeSeparators(path)),
                         file.errorString());
}
