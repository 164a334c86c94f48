/*
 * Writes, reads back and prunes a tab-separated log of stored controls, one checksummed line per
 * record. LineOf and ParseLine fix the field order between them and must change together. Read
 * skips the lines ParseLine refuses, and Pending replays the rest in file order to find the
 * controls still to be accounted for. TillRoll holds the append handle: Prepare or the first
 * Append opens it, a failed append, a prune or a replaced file drops it, and the next Append opens
 * it again.
 */
#include "store/tillroll.h"

#include "store/dbfile.h"
#include "store/storeerror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

namespace tillroll {

namespace {

// The first field of every line: a roll written in another format later is not misread.
const QByteArray Version = QByteArrayLiteral("T1");
constexpr char Separator = '\t';

QByteArray kindField(Kind kind)
{
    switch (kind) {
    case Kind::Control:
        return QByteArrayLiteral("C");
    case Kind::Wissen:
        return QByteArrayLiteral("W");
    case Kind::Settled:
        return QByteArrayLiteral("G");
    }
    // Reached only by a value outside the enum; having no default case lets the compiler warn when
    // a new kind gets no letter.
    return {};
}

bool kindOf(const QByteArray &field, Kind *kind)
{
    // A new kind must be added to this list too, or ParseLine refuses its lines as bad.
    for (Kind k : {Kind::Control, Kind::Wissen, Kind::Settled}) {
        if (field == kindField(k)) {
            *kind = k;
            return true;
        }
    }
    return false;
}

QByteArray checksum(const QByteArray &body)
{
    // The first 16 hex digits, so 8 bytes of the hash: enough to tell a torn or changed line, and
    // free of tabs.
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(16);
}

QByteArray field(const QString &text)
{
    // Percent-encoding leaves only ASCII letters, digits and "-._~" as they are, so a tab in a
    // text becomes "%09" and a newline "%0A": neither can split a field or a line.
    return text.toUtf8().toPercentEncoding();
}

QString text(const QByteArray &field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

QString key(const Control &control)
{
    // The club counts without regard to case, the ring exactly as written. The newline keeps the
    // parts apart: "AB" with "C" and "A" with "BC" would otherwise give one key.
    return control.club.toUpper() + QLatin1Char('\n') + control.chipring;
}

// The roll names a file by its absolute, clean path, so that one file is one name.
QString fileName(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

const char *const What = "Het bijschrijven van de kasrol";

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw StoreError(
        QStringLiteral("%1 (%2) is mislukt. De laatste ring is wel bewaard in Controle.mdb, maar "
                       "niet gepiept. Kijk of de schijf vol is of de map beschreven mag worden, "
                       "en start Tessaro opnieuw.")
            .arg(QLatin1String(What), QDir::toNativeSeparators(path)),
        why);
}

} // namespace

QString FileName()
{
    return QStringLiteral("kasrol.txt");
}

QString DefaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString IdentityText(const dbfile::Identity &identity, quint32 fileId)
{
    // Volume 3, file 42 and fileId 7 give "3:42:7"; without a valid system identity the same file
    // gives "::7".
    return identity.valid ? QStringLiteral("%1:%2:%3").arg(identity.volume).arg(identity.file).arg(fileId)
                          : QStringLiteral("::%1").arg(fileId);
}

QByteArray LineOf(const Record &record)
{
    QByteArrayList fields{Version, kindField(record.kind),
                          QByteArray::number(record.written.toMSecsSinceEpoch()),
                          field(fileName(record.file)), field(record.identity)};
    for (const ControlColumn &column : ControlColumns)
        fields << field(record.control.*column.field);
    fields << field(record.note);
    const QByteArray body = fields.join(Separator);
    // The checksum covers everything before its own separator, the version included, but not that
    // separator or the newline.
    return body + Separator + checksum(body) + '\n';
}

// On false, record may be partly filled (its kind is set before the time is checked), so callers
// pass a fresh one and drop it.
bool ParseLine(const QByteArray &line, Record *record)
{
    if (!line.endsWith('\n'))
        return false; // torn: the write never reached its end
    const QByteArray whole = line.chopped(1);
    // The checksum holds no tab, so the last tab is the one before it.
    const qsizetype last = whole.lastIndexOf(Separator);
    if (last < 0)
        return false;
    const QByteArray body = whole.left(last);
    if (whole.mid(last + 1) != checksum(body))
        return false;
    const QByteArrayList fields = body.split(Separator);
    // Five leading fields (version, kind, time, file, identity), one for each column, and the
    // note; with six columns that is 12. A roll written with another number of columns is
    // therefore refused line by line.
    const qsizetype expected = 5 + qsizetype(ControlColumns.size()) + 1;
    if (fields.size() != expected || fields[0] != Version || !kindOf(fields[1], &record->kind))
        return false;
    bool number = false;
    const qint64 ms = fields[2].toLongLong(&number);
    if (!number)
        return false;
    record->written = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    record->file = text(fields[3]);
    record->identity = text(fields[4]);
    qsizetype i = 5;
    for (const ControlColumn &column : ControlColumns)
        record->control.*column.field = text(fields[i++]);
    record->note = text(fields[i]);
    return true;
}

Reading Read(const QString &folder)
{
    Reading reading;
    QFile file(QDir(folder).filePath(FileName()));
    // A roll not made yet reads as empty; one that exists but can't be opened throws, so that it
    // isn't taken for empty.
    if (!file.exists())
        return reading;
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("Het lezen van de kasrol (%1) is mislukt. Kijk of de map gelezen mag "
                                        "worden, en start Tessaro opnieuw.")
                             .arg(QDir::toNativeSeparators(file.fileName())),
                         file.errorString());
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        Record record;
        if (ParseLine(line, &record))
            reading.records.push_back(std::move(record));
        else if (!line.trimmed().isEmpty())
            ++reading.bad;
    }
    if (reading.bad > 0)
        qCWarning(lcStore) << "till roll" << file.fileName() << reading.bad << "lines passed over";
    return reading;
}

std::vector<Control> Pending(const Reading &reading, const QString &file)
{
    // Records are matched by path alone; their identity isn't compared.
    const QString name = fileName(file);
    std::vector<Control> stored;
    QHash<QString, std::size_t> last;
    for (const Record &record : reading.records) {
        if (record.file != name)
            continue;
        if (record.kind == Kind::Control) {
            // A later record of the same key takes over the index. After A, B, A and a settlement
            // of B, stored holds A, B, A and last holds only A at 2, so the result is the second
            // A.
            last.insert(key(record.control), stored.size());
            stored.push_back(record.control);
        } else if (record.kind == Kind::Settled && !record.control.chipring.isEmpty()) {
            // The entry in stored stays, but no index points to it now. A control stored again
            // after its settlement is pending again.
            last.remove(key(record.control));
        } else {
            // A Wissen, or a settlement without a ring, ends everything before it for this file.
            stored.clear();
            last.clear();
        }
    }
    std::vector<Control> pending;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto found = last.constFind(key(stored[i]));
        if (found != last.constEnd() && *found == i)
            pending.push_back(stored[i]);
    }
    return pending;
}

TillRoll::TillRoll(QString folder) : m_folder(std::move(folder)) {}

TillRoll::~TillRoll() = default;

QString TillRoll::Path() const
{
    return QDir(m_folder).filePath(FileName());
}

void TillRoll::OpenForAppend()
{
    if (!QDir().mkpath(m_folder))
        fail(Path(), QStringLiteral("cannot make the folder %1").arg(m_folder));
    auto file = std::make_unique<QFile>(Path());
    // Asked before the open, which creates the file.
    const bool isNew = !file->exists();
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append))
        fail(Path(), file->errorString());
    // A line torn by a kill is ended, so that the next record starts a line of its own.
    if (file->size() > 0) {
        // A second handle reads the last byte, so the append handle's position isn't disturbed.
        QFile tail(Path());
        if (tail.open(QIODevice::ReadOnly) && tail.seek(tail.size() - 1) && tail.read(1) != "\n" &&
            file->write("\n", 1) != 1)
            fail(Path(), file->errorString());
    }
    QString why;
    if (isNew && !dbfile::SyncFolder(m_folder, &why))
        fail(Path(), why);
    // Kept only once every step has succeeded: a failure above throws and leaves m_file empty, so
    // the next call tries again.
    m_file = std::move(file);
    m_identity = dbfile::IdentityOf(Path());
}

void TillRoll::Append(const Record &record)
{
    Append(std::vector<Record>{record});
}

void TillRoll::Append(const std::vector<Record> &records)
{
    if (records.empty())
        return;
    // Another window of this user that pruned the roll has put a new file in its place.
    if (m_file && dbfile::IdentityOf(Path()) != m_identity)
        m_file.reset();
    if (!m_file)
        OpenForAppend();
    QByteArray line;
    for (const Record &record : records)
        line += LineOf(record);
    QString why;
    // The flush hands Qt's buffer to the system and must come before the sync, which can't reach
    // bytes still in that buffer.
    if (m_file->write(line) != line.size() || !m_file->flush())
        why = m_file->errorString();
    else if (++m_syncs; !dbfile::SyncOpenFile(*m_file, &why))
        why += QStringLiteral(" (the till roll could not be synced)");
    if (!why.isEmpty()) {
        m_file.reset(); // opened again, and a torn line ended, at the next record
        fail(Path(), why);
    }
}

bool TillRoll::Prepare(QString *why)
{
    try {
        if (!m_file)
            OpenForAppend();
        return true;
    } catch (const StoreError &e) {
        *why = e.details();
        return false;
    }
}

int TillRoll::Prune(const QDateTime &cut)
{
    QFile file(Path());
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray kept;
    int dropped = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        Record record;
        // A record written exactly at the cut stays. Lines are kept byte for byte, so their
        // checksums still hold; bad lines go and count as dropped.
        if (ParseLine(line, &record) && record.written >= cut)
            kept += line;
        else if (!line.trimmed().isEmpty())
            ++dropped;
    }
    file.close();
    if (dropped == 0)
        return 0;
    // Windows doesn't replace a file that is held open this way, so the handle goes first; the
    // next Append opens the new roll.
    m_file.reset();
    QSaveFile replacement(Path());
    QString why;
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure up to
    // there leaves the old roll whole.
    if (!replacement.open(QIODevice::WriteOnly) || replacement.write(kept) != kept.size() ||
        !replacement.commit())
        why = replacement.errorString();
    if (!why.isEmpty() || !dbfile::SyncFolder(m_folder, &why)) {
        qCWarning(lcStore) << "till roll" << Path() << "not pruned:" << why;
        return 0;
    }
    return dropped;
}

} // namespace tillroll
