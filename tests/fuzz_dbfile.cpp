// libFuzzer target: the store's readers of bytes it did not write (store/dbfile.h): a database header, a
// hot journal beside it and a WAL file, each read from a real file in a temporary folder. Checked: no
// crash, no read past what is there, and answers that agree with each other.

#include "fuzzsupport.h"
#include "store/dbfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

namespace {

using fuzzsupport::check;

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(bytes) == bytes.size());
}

QTemporaryDir *folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = fuzzsupport::makeFolder();
    return 0;
}

// Input: two bytes a and b, then the bytes, split into the database file (the first a*256+... share),
// its journal and the WAL file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t rest = size - 4;
    const size_t dbSize = std::min<size_t>(rest, (size_t(data[0]) << 8 | data[1]) * 4);
    const size_t journalSize = std::min<size_t>(rest - dbSize, (size_t(data[2]) << 8 | data[3]) * 4);
    const char *p = reinterpret_cast<const char *>(data + 4);
    const QByteArray db(p, qsizetype(dbSize));
    const QByteArray journal(p + dbSize, qsizetype(journalSize));
    const QByteArray wal(p + dbSize + journalSize, qsizetype(rest - dbSize - journalSize));

    const QString path = QDir(folder->path()).filePath(QStringLiteral("Controle.mdb"));
    write(path, db);
    write(path + QStringLiteral("-journal"), journal);
    write(path + QStringLiteral("-wal"), wal);

    QString why;
    const bool sqlite = dbfile::HasSqliteHeader(path, &why);
    check(sqlite == (db.isEmpty() || db.startsWith(QByteArray("SQLite format 3\0", 16))));
    const dbfile::JetVersion jet = dbfile::DetectJetFile(path);
    check(!(sqlite && jet != dbfile::JetVersion::None));
    if (sqlite) {
        dbfile::IsShorterThanHeader(path);
        dbfile::IsInWalMode(path);
        const dbfile::Seen seen = dbfile::SeenOf(path);
        check(!seen.valid || seen.size == db.size());
    }
    why.clear();
    const dbfile::JournalFit fit = dbfile::HotJournalFit(path, &why);
    check(fit == dbfile::JournalFit::None || !why.isEmpty() || fit == dbfile::JournalFit::Belongs);
    why.clear();
    if (dbfile::WalIsDamaged(path + QStringLiteral("-wal"), &why))
        check(!why.isEmpty());
    return 0;
}
