#include "store/backup.h"

#include "store/connection.h"
#include "store/dbfile.h"
#include "store/snapshot.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace backup {

namespace {

const QString MarkerName = QStringLiteral("laatste-kopie.txt");
// The copies this program made, oldest first, each with the identity it gave the copy: only these are
// ever removed, and only while the file of that name still carries that identity.
const QString ListName = QStringLiteral("kopieen.txt");

struct Made
{
    QString name;
    quint32 fileId = 0;
};

QList<Made> madeCopies(const QDir &dir)
{
    QList<Made> made;
    QFile list(dir.absoluteFilePath(ListName));
    if (!list.open(QIODevice::ReadOnly))
        return made;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const qsizetype tab = line.lastIndexOf('\t');
        if (tab <= 0)
            continue;
        bool ok = false;
        const quint32 id = line.mid(tab + 1).toUInt(&ok);
        const QString name = QString::fromUtf8(line.left(tab));
        // Still there, still the copy that was made: a file of the user's under that name stays.
        if (ok && id != 0 && dbfile::SeenOf(dir.absoluteFilePath(name)).fileId == id)
            made.append({name, id});
    }
    return made;
}

bool writeMadeCopies(const QDir &dir, const QList<Made> &made)
{
    QByteArray text;
    for (const Made &copy : made)
        text += copy.name.toUtf8() + '\t' + QByteArray::number(copy.fileId) + '\n';
    QSaveFile list(dir.absoluteFilePath(ListName));
    if (list.open(QIODevice::WriteOnly) && list.write(text) == text.size() && list.commit())
        return true;
    qCWarning(lcStore) << "the list of copies" << list.fileName() << list.errorString();
    return false;
}

QByteArray markerOf(const dbfile::Seen &seen)
{
    return QByteArray::number(seen.changeCounter) + ' ' + QByteArray::number(seen.size) + ' ' +
           QByteArray::number(seen.fileId) + '\n';
}

const QString StampFormat = QStringLiteral("yyyy-MM-dd HH.mm.ss");
const QString Stem = QStringLiteral("Controle ");

// The time in the name of a copy this program made.
QDateTime timeOf(const QString &name)
{
    return QDateTime::fromString(name.mid(Stem.size(), StampFormat.size()), StampFormat);
}

// The number after the highest taken for stem, so that copies of one second are numbered in the order
// they were made, also once the first of them is removed; 0 when there is none.
int nextNumber(const QDir &dir, const QString &stem)
{
    constexpr int Limit = 100;
    int next = 1;
    for (int n = 1; n < Limit; ++n) {
        const QString path = dir.absoluteFilePath(dbfile::NumberedName(stem, QStringLiteral(".mdb"), n));
        if (dbfile::PresenceOf(path) != dbfile::Presence::Missing ||
            dbfile::PresenceOf(path + QStringLiteral(".deel")) != dbfile::Presence::Missing)
            next = n + 1;
    }
    return next < Limit ? next : 0;
}

// A copy cut off by Einde or a kill, with what its identity's write left; one of another desk that is
// still being made is younger.
// Names are matched by hand, not with QDir's name filters: those use QRegularExpression, whose JIT stack
// is freed at the end of the caller's thread, which crashed the process under the Windows runtime.
void removeCutCopies(const QDir &dir)
{
    for (const QFileInfo &left : dir.entryInfoList(QDir::Files)) {
        const QString file = left.fileName();
        const bool cutOff =
            file.startsWith(QLatin1String("Controle ")) && file.contains(QLatin1String(".mdb.deel"));
        if (cutOff && qAbs(left.lastModified().secsTo(QDateTime::currentDateTime())) > 600)
            QFile::remove(left.absoluteFilePath());
    }
}

// Copied in short steps, so that a desk registering on the file hardly waits for the copy, and then read
// through once: a copy that cannot be read whole is no copy.
bool copyInto(Connection &source, const QString &part, const std::atomic<bool> *stop, QString *problem,
              bool *keptChanging)
{
    Connection copy(part, Connection::Mode::ReadWriteCreate, "copy");
    if (!copy.Opened()) {
        *problem = copy.LastError().text();
        return false;
    }
    // A copy cut off is removed whole, never rolled back: it needs no journal of its own. Nor a sync in
    // the copy's last step, which still holds the file's read lock: the write of the copy's own identity
    // that follows syncs it, the file let go.
    QSqlQuery(copy.Db()).exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    QSqlQuery(copy.Db()).exec(QStringLiteral("PRAGMA synchronous=OFF"));
    const StepCopy stepped = CopyInSteps(source, copy, stop);
    if (stepped.outcome != StepCopy::Outcome::Made) {
        *problem = stepped.problem;
        *keptChanging = stepped.outcome == StepCopy::Outcome::KeptChanging;
        return false;
    }
    if (stop)
        copy.StopWhen(stop);
    QSqlQuery check(copy.Db());
    check.setForwardOnly(true);
    QStringList found;
    if (check.exec(QStringLiteral("PRAGMA quick_check(20)"))) {
        while (check.next())
            found << check.value(0).toString();
    }
    if (check.lastError().isValid()) {
        *problem = check.lastError().text();
        return false;
    }
    if (found != QStringList{QStringLiteral("ok")}) {
        *problem = QStringLiteral("the copy is not whole: ") + found.join(QLatin1Char('\n'));
        return false;
    }
    return true;
}

// A copy is a file of its own: a journal of the file it was made from is never played into it. This
// write's commit syncs the whole copy.
bool giveOwnIdentity(const QString &copy, QString *problem)
{
    try {
        Connection connection(copy, Connection::Mode::ReadWrite, "copy");
        if (!connection.Opened())
            connection.Fail("Het maken van de reservekopie", connection.LastError());
        connection.ExecText(QStringLiteral("PRAGMA synchronous=EXTRA"), "Het maken van de reservekopie");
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
    if (madeCopies(dir).isEmpty() || !marker.open(QIODevice::ReadOnly))
        return true;
    return marker.readAll() != markerOf(dbfile::SeenOf(dbPath));
}

Result MakeCopy(const QString &dbPath, const QString &folder, const QDateTime &when,
                const std::atomic<bool> *stop)
{
    Result result;
    QDir dir(folder);
    const bool existed = dir.exists();
    if (!dir.mkpath(QStringLiteral("."))) {
        result.problem = QStringLiteral("cannot make the folder %1").arg(folder);
        return result;
    }
    // A folder just made is kept through a power cut only once the folder it is in is synced.
    if (!existed)
        dbfile::SyncFolder(QFileInfo(dir.absolutePath()).absolutePath());
    const QString stamp = when.toString(StampFormat);
    const int n = nextNumber(dir, QStringLiteral("Controle %1").arg(stamp));
    if (n == 0) {
        result.problem = QStringLiteral("no free name for %1").arg(stamp);
        return result;
    }
    const QString name =
        dbfile::NumberedName(QStringLiteral("Controle %1").arg(stamp), QStringLiteral(".mdb"), n);
    // Made under a name of its own and renamed when whole, so that no half copy looks like one.
    const QString part = dir.absoluteFilePath(name + QStringLiteral(".deel"));
    removeCutCopies(dir);

    bool made = false;
    dbfile::Seen seen;
    {
        Connection source(dbPath, stop, "backup");
        if (source.Opened()) {
            // Through SQLite's own handle: the window's thread may be saving, and a descriptor of this
            // thread's own, closed on the file, would end the save's lock.
            seen = dbfile::SeenOfHead(source.FileHead(100), QFileInfo(dbPath).size());
            made = copyInto(source, part, stop, &result.problem, &result.keptChanging);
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
    // Oldest first by when they were made, whatever the clock put in their names; the newest stays.
    QList<Made> copies = madeCopies(dir);
    for (const Made &copy : copies) {
        const QDateTime at = timeOf(copy.name);
        if (at.isValid() && at > when && (!result.clockBehind.isValid() || at > result.clockBehind))
            result.clockBehind = at;
    }
    if (result.clockBehind.isValid())
        qCWarning(lcStore) << "the clock is behind: copy at" << when << "after one at" << result.clockBehind;
    copies.append({name, dbfile::SeenOf(result.path).fileId});
    while (copies.size() > Kept) {
        if (!QFile::remove(dir.absoluteFilePath(copies.first().name)))
            qCWarning(lcStore) << "cannot remove the old copy" << copies.first().name;
        copies.removeFirst();
    }
    writeMadeCopies(dir, copies);
    return result;
}

QString ClockBehindText(const Result &result)
{
    const QString format = QStringLiteral("dd/MM/yyyy HH:mm:ss");
    return QStringLiteral("De klok van deze pc staat achter: de reservekopie %1 heeft een tijd (%2) van vóór "
                          "de nieuwste kopie die Tessaro eerder maakte (%3). Beide kopieën zijn bewaard. Zet "
                          "de datum en tijd van de pc goed; de controles krijgen anders een verkeerde tijd.")
        .arg(QDir::toNativeSeparators(result.path),
             timeOf(QFileInfo(result.path).fileName()).toString(format), result.clockBehind.toString(format));
}

QString FailureText(const QString &folder)
{
    return QStringLiteral("Er kon geen reservekopie van Controle.mdb worden gemaakt in %1. De controles zelf "
                          "zijn wel bewaard. Kijk of de schijf vol is en of je in die map mag schrijven; "
                          "maak anders zelf een kopie van Controle.mdb terwijl er niet geregistreerd wordt.")
        .arg(QDir::toNativeSeparators(folder));
}

} // namespace backup
