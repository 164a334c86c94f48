#include "store/dbfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

namespace dbfile {

namespace {

// The result is shorter than size for a short file and empty for one that cannot be opened, so
// check its length before indexing. On failure fileSize keeps the caller's value.
QByteArray readHead(const QString &path, qint64 size, qint64 *fileSize = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    if (fileSize)
        *fileSize = file.size();
    return file.read(size);
}

quint32 bigEndian32(const QByteArray &b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

// SQLite's WAL checksum over data (a multiple of 8 bytes), continuing from s.
void walChecksum(bool bigEndianWords, const char *data, qsizetype size, quint32 s[2])
{
    // The second sum uses the first one just updated: from {0, 0}, the words 1 and 2 give {1, 3}.
    // Overflow wraps, as the format expects.
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        const quint32 x0 =
            bigEndianWords ? qFromBigEndian<quint32>(data + i) : qFromLittleEndian<quint32>(data + i);
        const quint32 x1 =
            bigEndianWords ? qFromBigEndian<quint32>(data + i + 4) : qFromLittleEndian<quint32>(data + i + 4);
        s[0] += x0 + s[1];
        s[1] += x1 + s[0];
    }
}

// SQLite's checksum of a journal record: the header's nonce and every 200th byte of the page, from the end.
quint32 pagerChecksum(quint32 nonce, const char *page, quint32 pageSize)
{
    quint32 sum = nonce;
    for (qint64 i = qint64(pageSize) - 200; i > 0; i -= 200)
        sum += uchar(page[i]);
    return sum;
}

} // namespace

Presence PresenceOf(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link needs the second test: its name is taken and
    // counts as Other, not Missing.
    if (!info.exists() && !info.isSymLink())
        return Presence::Missing;
    return info.isFile() ? Presence::RegularFile : Presence::Other;
}

JetVersion DetectJetFile(const QString &path)
{
    if (PresenceOf(path) != Presence::RegularFile)
        return JetVersion::None;
    const QByteArray head = readHead(path, 21);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    static const QByteArray signature("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    if (head.size() < 21 || !head.startsWith(signature))
        return JetVersion::None;
    return head.at(20) == 0 ? JetVersion::Jet3 : JetVersion::Jet4;
}

bool HasSqliteHeader(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    const QByteArray head = file.read(16);
    // SQLite takes an empty file for a new database, so it passes. A wrong header returns false
    // without filling why.
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

bool IsShorterThanHeader(const QString &path)
{
    qint64 fileSize = 0;
    const QByteArray head = readHead(path, 100, &fileSize);
    if (head.size() < 100)
        return head.size() > 0;
    // The field has 16 bits, so 65536 is stored as 1; the bytes 0x10 0x00 mean 4096.
    const quint32 rawPageSize = (quint32(uchar(head[16])) << 8) | quint32(uchar(head[17]));
    const quint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    const quint32 pages = bigEndian32(head, 28);
    // The page count is only kept up to date by writers that also update the version at offset 92.
    const bool sizeValid = pages != 0 && bigEndian32(head, 24) == bigEndian32(head, 92);
    // Ten pages of 4096 need 40960 bytes, so a file of 40000 was cut short; a longer one passes.
    // The product is taken in 64 bits because it can exceed 32.
    return sizeValid && quint64(fileSize) < quint64(pages) * pageSize;
}

bool IsInWalMode(const QString &path)
{
    const QByteArray head = readHead(path, 20);
    return head.size() == 20 && head.startsWith(QByteArray("SQLite format 3\0", 16)) &&
           uchar(head[18]) == 2 && uchar(head[19]) == 2;
}

JournalFit HotJournalFit(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return JournalFit::None;
    return HotJournalFitOf(file.read(LargestPage), file.size(), path, why);
}

JournalFit HotJournalFitOf(const QByteArray &fileStart, qint64 fileSize, const QString &path, QString *why)
{
    QFile journal(path + QStringLiteral("-journal"));
    if (!journal.open(QIODevice::ReadOnly))
        return JournalFit::None;
    const QByteArray header = journal.read(28);
    static const QByteArray magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    if (header.size() < 28 || !header.startsWith(magic))
        return JournalFit::None; // SQLite plays nothing from it, not even its size
    if (fileSize <= 0)
        return JournalFit::None; // SQLite takes no journal of an empty file as hot
    if (fileStart.size() < qMin<qint64>(fileSize, 100))
        return JournalFit::None; // unreadable: SQLite's own read tells
    const QByteArray head = fileStart.left(100);
    const quint32 records = bigEndian32(header, 8), nonce = bigEndian32(header, 12);
    const quint32 originalPages = bigEndian32(header, 16);
    const quint32 sector = bigEndian32(header, 20), pageSize = bigEndian32(header, 24);
    auto foreign = [&](const QString &found) {
        *why = found;
        return JournalFit::Foreign;
    };
    if (head.size() < 100)
        return foreign(QStringLiteral("the file is shorter than its header"));
    const quint32 rawFilePageSize = (quint32(uchar(head[16])) << 8) | quint32(uchar(head[17]));
    const quint32 filePageSize = rawFilePageSize == 1 ? 65536 : rawFilePageSize;
    if (pageSize != filePageSize)
        return foreign(
            QStringLiteral("journal page size %1, file page size %2").arg(pageSize).arg(filePageSize));
    // SQLite refuses such a header, and the file could not be opened while it lies there.
    if (sector < 32 || sector > 65536 || (sector & (sector - 1)) != 0 || pageSize < 512 || pageSize > 65536 ||
        (pageSize & (pageSize - 1)) != 0)
        return foreign(QStringLiteral("journal sector size %1, page size %2").arg(sector).arg(pageSize));
    const quint32 fileNonce = bigEndian32(head, JournalNonceOffset);
    const quint32 fileCounter = bigEndian32(head, 24), fileId = bigEndian32(head, FileIdOffset);
    // Page 1 is the first record of the first segment: its header's nonce is the one page 1 carries.
    const bool carriesNonce = nonce != 0 && fileNonce == nonce;

    const QByteArray record = journal.seek(sector) ? journal.read(4 + pageSize + 4) : QByteArray();
    const quint32 recordPage = record.size() >= 4 ? bigEndian32(record, 0) : 0;
    // SQLite stops at a record cut short or with a wrong checksum (or a journal of no records), after it
    // has given the file the journal's original size.
    const bool playsRecord =
        records != 0 && record.size() == qsizetype(4 + pageSize + 4) && recordPage != 0 &&
        bigEndian32(record, 4 + pageSize) == pagerChecksum(nonce, record.constData() + 4, pageSize);
    if (!playsRecord) {
        if (carriesNonce)
            return JournalFit::Belongs; // the first write of a new file
        if (quint64(fileSize) == quint64(originalPages) * pageSize &&
            (records != 0 || journal.size() <= sector))
            return JournalFit::None; // nothing would change
        return foreign(QStringLiteral("a journal of %1 pages that plays no page of this file (%2 bytes)")
                           .arg(originalPages)
                           .arg(fileSize));
    }
    if (recordPage != 1)
        return foreign(QStringLiteral("the journal's first record is page %1, not page 1").arg(recordPage));
    const QByteArray journalHead = record.mid(4, 100);
    const quint32 counter = bigEndian32(journalHead, 24), journalId = bigEndian32(journalHead, FileIdOffset);
    const quint32 journalNonce = bigEndian32(journalHead, JournalNonceOffset);
    const bool begunToWrite = fileCounter == counter + 1;
    if (carriesNonce && begunToWrite)
        return JournalFit::Belongs;
    // Nothing written to page 1 yet: the journal undoes what was written after it, if anything.
    if (fileStart.left(pageSize) == record.mid(4, pageSize))
        return JournalFit::Belongs;
    // The file's last writer wrote no nonce: an older build or another program, writing page 1 first.
    // A twin of such a file cannot be told from the file itself here.
    const bool writerWithoutNonce = fileNonce == journalNonce;
    if (!writerWithoutNonce)
        return foreign(QStringLiteral("nonce %1 in the file, %2 in the journal, page 1 changed")
                           .arg(fileNonce)
                           .arg(nonce));
    if (!begunToWrite)
        return foreign(QStringLiteral("change counter %1 in the journal's page 1, %2 in the file")
                           .arg(counter)
                           .arg(fileCounter));
    // A writer that gave a file without one its identity had written page 1 when the two differ.
    if (journalId != fileId && journalId != 0)
        return foreign(
            QStringLiteral("identity %1 in the journal's page 1, %2 in the file").arg(journalId).arg(fileId));
    return JournalFit::Belongs;
}

// An incomplete tail is normal after a crash and is not damage. Only a bad header, or a valid
// frame beyond a broken one, counts.
bool WalIsDamaged(const QString &walPath, QString *why)
{
    QFile file(walPath);
    if (!file.open(QIODevice::ReadOnly))
        return false; // no WAL: nothing to lose
    const QByteArray wal = file.readAll();
    if (wal.isEmpty())
        return false;
    constexpr qsizetype HeaderSize = 32, FrameHeaderSize = 24;
    const quint32 magic = bigEndian32(wal, 0);
    if (wal.size() < HeaderSize || (magic != 0x377f0682 && magic != 0x377f0683)) {
        *why = QStringLiteral("het WAL-bestand begint niet als een WAL-bestand van SQLite");
        return true;
    }
    const bool bigEndianWords = magic & 1;
    quint32 s[2] = {0, 0};
    // The sum covers the 24 bytes before it and stays in s as the seed for the first frame.
    walChecksum(bigEndianWords, wal.constData(), 24, s);
    if (s[0] != bigEndian32(wal, 24) || s[1] != bigEndian32(wal, 28)) {
        *why = QStringLiteral("de kop van het WAL-bestand klopt niet (controlesom)");
        return true;
    }
    const quint32 pageSize = bigEndian32(wal, 8);
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 4100 & 4099 is not.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        *why = QStringLiteral("het WAL-bestand noemt een onmogelijke paginagrootte");
        return true;
    }
    const quint32 salt1 = bigEndian32(wal, 16), salt2 = bigEndian32(wal, 20);
    const qsizetype frameSize = FrameHeaderSize + pageSize;

    auto frameValid = [&](qsizetype at, const quint32 seed[2]) {
        // After a WAL is restarted, old frames with other salts can remain behind the new ones;
        // they must not count as lost data.
        if (bigEndian32(wal, at + 8) != salt1 || bigEndian32(wal, at + 12) != salt2)
            return false;
        quint32 c[2] = {seed[0], seed[1]};
        // The sum skips the salts and the sums themselves: it covers the first 8 bytes of the
        // frame header, then the page.
        walChecksum(bigEndianWords, wal.constData() + at, 8, c);
        walChecksum(bigEndianWords, wal.constData() + at + FrameHeaderSize, pageSize, c);
        return c[0] == bigEndian32(wal, at + 16) && c[1] == bigEndian32(wal, at + 20);
    };

    qsizetype at = HeaderSize;
    for (; at + frameSize <= wal.size(); at += frameSize) {
        if (!frameValid(at, s))
            break;
        s[0] = bigEndian32(wal, at + 16);
        s[1] = bigEndian32(wal, at + 20);
    }
    // A frame of this WAL that checks out against its predecessor's stored sums, after the break,
    // holds data SQLite would drop.
    for (qsizetype next = at + frameSize; next + frameSize <= wal.size(); next += frameSize) {
        // The running sum is useless past the break, so each frame is seeded from the one before
        // it. If only the page of frame 3 is damaged, frame 4 still checks out against frame 3's
        // stored sums, and the message names frame 3.
        const quint32 seed[2] = {bigEndian32(wal, next - frameSize + 16),
                                 bigEndian32(wal, next - frameSize + 20)};
        if (frameValid(next, seed)) {
            *why = QStringLiteral("frame %1 van het WAL-bestand is beschadigd, er volgen nog geldige frames")
                       .arg((at - HeaderSize) / frameSize + 1);
            return true;
        }
    }
    return false;
}

// Opens and closes a descriptor of its own; while SQLite holds a lock on the file, use SeenOfHead
// with bytes read through SQLite's handle.
Seen SeenOf(const QString &path)
{
    qint64 size = 0;
    const QByteArray head = readHead(path, 100, &size);
    return SeenOfHead(head, size);
}

Seen SeenOfHead(const QByteArray &head, qint64 size)
{
    Seen seen;
    if (head.size() == 100 && head.startsWith(QByteArray("SQLite format 3\0", 16))) {
        seen.changeCounter = bigEndian32(head, 24);
        seen.fileId = bigEndian32(head, FileIdOffset);
        seen.size = size;
        seen.valid = true;
    }
    return seen;
}

bool IsReplacement(const Seen &last, const Seen &now)
{
    // A header that cannot be read now (another program's lock) says nothing; SQLite's own read tells.
    if (!last.valid || !now.valid)
        return false;
    // Going from 0 to an identity is a file receiving its first one; changing or losing one is a
    // replacement.
    if (last.fileId != 0 && now.fileId != last.fileId)
        return true;
    // Equal values pass, so a caller that has just committed must test for an unchanged counter
    // itself, as RequireOwnCommit does.
    return now.changeCounter < last.changeCounter || now.size < last.size;
}

quint32 NewFileId()
{
    // The range is 1 to 0x7FFFFFFE: 0 is kept for a file without an identity, and the value also
    // fits a signed 32-bit field.
    return 1 + QRandomGenerator::system()->bounded(0x7FFFFFFEu);
}

QString NumberedName(const QString &stem, const QString &suffix, int n)
{
    // The first name carries no number; the next ones end in -2, -3 and so on before the suffix.
    return n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
}

// Tries 1 up to but not including limit and returns 0 when none is free. A given take decides
// alone, without a presence test first, so it can claim the name in the same step.
int FreeNumber(const QString &folder, const QString &stem, const QString &suffix, int limit,
               const std::function<bool(const QString &path)> &take)
{
    const QDir dir(folder);
    for (int n = 1; n < limit; ++n) {
        const QString path = dir.absoluteFilePath(NumberedName(stem, suffix, n));
        if (take ? take(path) : PresenceOf(path) == Presence::Missing)
            return n;
    }
    return 0;
}

} // namespace dbfile
