#include "store/backup.h"

#include "store/connection.h"
#include "store/dbfile.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace backup {

namespace {

const QString MarkerName = QStringLiteral("laatste-kopie.txt");

// The copies this program made, oldest first: their names sort by date and time.
QStringList copiesIn(const QDir &dir)
{
    static const QRegularExpression name(
        QStringLiteral("^Controle \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d(-\\d+)?\\.mdb$"));
    QStringList copies;
    for (const QString &file : dir.entryList({QStringLiteral("Controle *.mdb")}, QDir::Files, QDir::Name)) {
        if (name.match(file).hasMatch())
            copies << file;
    }
    return copies;
}

QByteArray markerOf(const dbfile::Seen &seen)
{
    return QByteArray::number(seen.changeCounter) + ' ' + QByteArray::number(seen.size) + '\n';
}

// A copy is a file of its own: a journal of the file it was made from is never played into it.
bool giveOwnIdentity(const QString &copy, QString *problem)
{
    try {
        Connection connection(copy, Connection::Mode::ReadWrite, "copy");
        if (!connection.Opened())
            connection.Fail("Het maken van de reservekopie", connection.LastError());
        GiveNewIdentity(connection, "Het maken van de reservekopie");
        return true;
    } catch (const StoreError &e) {
        *problem = e.details();
        return false;
    }
}

} // namespace

QString FolderOf(const QString &programDir)
{
    return QDir(programDir).absoluteFilePath(QStringLiteral("Reservekopie"));
}

bool ChangedSinceLastCopy(const QString &dbPath, const QString &folder)
{
    const QDir dir(folder);
    QFile marker(dir.absoluteFilePath(MarkerName));
    if (copiesIn(dir).isEmpty() || !marker.open(QIODevice::ReadOnly))
        return true;
    return marker.readAll() != markerOf(dbfile::SeenOf(dbPath));
}

Result MakeCopy(const QString &dbPath, const QString &folder, const QDateTime &when,
                const std::atomic<bool> *stop)
{
    Result result;
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        result.problem = QStringLiteral("cannot make the folder %1").arg(folder);
        return result;
    }
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    const int n =
        dbfile::FreeNumber(folder, QStringLiteral("Controle %1").arg(stamp), QStringLiteral(".mdb"));
    if (n == 0) {
        result.problem = QStringLiteral("no free name for %1").arg(stamp);
        return result;
    }
    const QString name =
        dbfile::NumberedName(QStringLiteral("Controle %1").arg(stamp), QStringLiteral(".mdb"), n);
    // Made under a name of its own and renamed when whole, so that no half copy looks like one.
    const QString part = dir.absoluteFilePath(name + QStringLiteral(".deel"));
    // A copy cut off by Einde or a kill; one of another desk that is still being made is younger.
    for (const QFileInfo &left : dir.entryInfoList({QStringLiteral("Controle *.mdb.deel")}, QDir::Files)) {
        if (left.lastModified().secsTo(QDateTime::currentDateTime()) > 600)
            QFile::remove(left.absoluteFilePath());
    }
    const dbfile::Seen seen = dbfile::SeenOf(dbPath);

    bool made = false;
    {
        Connection source(dbPath, stop, "backup");
        if (source.Opened()) {
            QSqlQuery vacuum(source.Db());
            made = vacuum.prepare(QStringLiteral("VACUUM INTO :path"));
            if (made) {
                vacuum.bindValue(QStringLiteral(":path"), part);
                made = vacuum.exec();
            }
            if (!made)
                result.problem = vacuum.lastError().text();
        } else {
            result.problem = source.LastError().text();
        }
    }
    result.stopped = stop && stop->load();
    if (made)
        made = giveOwnIdentity(part, &result.problem);
    QString error;
    if (made && !dbfile::RenameNoReplace(part, dir.absoluteFilePath(name), &error)) {
        made = false;
        result.problem = error;
    }
    if (!made) {
        QFile::remove(part);
        if (!result.stopped)
            qCWarning(lcStore) << "backup" << dbPath << result.problem;
        return result;
    }
    dbfile::SyncFolder(dir.absolutePath());
    result.path = dir.absoluteFilePath(name);
    QSaveFile marker(dir.absoluteFilePath(MarkerName));
    // Without the marker the next start makes one copy too many; nothing is lost.
    if (!marker.open(QIODevice::WriteOnly) || marker.write(markerOf(seen)) < 0 || !marker.commit())
        qCWarning(lcStore) << "backup marker" << marker.fileName() << marker.errorString();
    const QStringList copies = copiesIn(dir);
    for (qsizetype i = 0; i + Kept < copies.size(); ++i) {
        if (!QFile::remove(dir.absoluteFilePath(copies[i])))
            qCWarning(lcStore) << "cannot remove the old copy" << copies[i];
    }
    return result;
}

QString FailureText(const QString &folder)
{
    return QStringLiteral("Er kon geen reservekopie van Controle.mdb worden gemaakt in %1. De controles zelf "
                          "zijn wel bewaard. Kijk of de schijf vol is en of je in die map mag schrijven; "
                          "maak anders zelf een kopie van Controle.mdb terwijl er niet geregistreerd wordt.")
        .arg(QDir::toNativeSeparators(folder));
}

} // namespace backup
