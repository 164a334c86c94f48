#include "store/dbfile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dbfile {

namespace {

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
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        const quint32 x0 =
            bigEndianWords ? qFromBigEndian<quint32>(data + i) : qFromLittleEndian<quint32>(data + i);
        const quint32 x1 =
            bigEndianWords ? qFromBigEndian<quint32>(data + i + 4) : qFromLittleEndian<quint32>(data + i + 4);
        s[0] += x0 + s[1];
        s[1] += x1 + s[0];
    }
}

} // namespace

Presence PresenceOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Presence::Missing;
    return info.isFile() ? Presence::RegularFile : Presence::Other;
}

JetVersion DetectJetFile(const QString &path)
{
    if (PresenceOf(path) != Presence::RegularFile)
        return JetVersion::None;
    const QByteArray head = readHead(path, 21);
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
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

bool IsShorterThanHeader(const QString &path)
{
    qint64 fileSize = 0;
    const QByteArray head = readHead(path, 100, &fileSize);
    if (head.size() < 100)
        return head.size() > 0;
    const quint32 rawPageSize = (quint32(uchar(head[16])) << 8) | quint32(uchar(head[17]));
    const quint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    const quint32 pages = bigEndian32(head, 28);
    // The page count is only kept up to date by writers that also update the version at offset 92.
    const bool sizeValid = pages != 0 && bigEndian32(head, 24) == bigEndian32(head, 92);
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
    QFile journal(path + QStringLiteral("-journal"));
    if (!journal.open(QIODevice::ReadOnly))
        return JournalFit::None;
    const QByteArray header = journal.read(28);
    static const QByteArray magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    if (header.size() < 28 || !header.startsWith(magic))
        return JournalFit::None; // SQLite plays nothing from it
    const QByteArray file = readHead(path, 100);
    if (file.size() < 100)
        return JournalFit::None; // an empty file has no journal that counts
    const quint32 sector = bigEndian32(header, 20), pageSize = bigEndian32(header, 24);
    const quint32 initialPages = bigEndian32(header, 16);
    quint64 records = bigEndian32(header, 8);
    if (records == 0)
        return JournalFit::None; // not yet synced: nothing would be played
    const quint32 rawFilePageSize = (quint32(uchar(file[16])) << 8) | quint32(uchar(file[17]));
    const quint32 filePageSize = rawFilePageSize == 1 ? 65536 : rawFilePageSize;
    if (pageSize != filePageSize) {
        *why = QStringLiteral("journal page size %1, file page size %2").arg(pageSize).arg(filePageSize);
        return JournalFit::Foreign;
    }
    if (sector < 32 || pageSize < 512)
        return JournalFit::None;
    const quint64 recordSize = quint64(pageSize) + 8;
    if (records == 0xFFFFFFFF)
        records = (quint64(journal.size()) - sector) / recordSize;
    const quint32 fileCounter = bigEndian32(file, 24);
    for (quint64 i = 0; i < records; ++i) {
        if (!journal.seek(qint64(sector + i * recordSize)))
            break;
        const QByteArray record = journal.read(4 + 28);
        if (record.size() < 32)
            break;
        if (bigEndian32(record, 0) != 1)
            continue;
        const quint32 counter = bigEndian32(record, 4 + 24);
        if (fileCounter == counter || fileCounter == counter + 1)
            return JournalFit::Belongs;
        *why = QStringLiteral("change counter %1 in the journal's page 1, %2 in the file")
                   .arg(counter)
                   .arg(fileCounter);
        return JournalFit::Foreign;
    }
    // Page 1 was not changed: its header still gives the size the writer began from, where it is kept.
    const quint32 filePages = bigEndian32(file, 28);
    if (filePages != 0 && bigEndian32(file, 92) == fileCounter && filePages != initialPages) {
        *why = QStringLiteral("the journal began at %1 pages, the file's header says %2")
                   .arg(initialPages)
                   .arg(filePages);
        return JournalFit::Foreign;
    }
    return JournalFit::Belongs;
}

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
    walChecksum(bigEndianWords, wal.constData(), 24, s);
    if (s[0] != bigEndian32(wal, 24) || s[1] != bigEndian32(wal, 28)) {
        *why = QStringLiteral("de kop van het WAL-bestand klopt niet (controlesom)");
        return true;
    }
    const quint32 pageSize = bigEndian32(wal, 8);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        *why = QStringLiteral("het WAL-bestand noemt een onmogelijke paginagrootte");
        return true;
    }
    const quint32 salt1 = bigEndian32(wal, 16), salt2 = bigEndian32(wal, 20);
    const qsizetype frameSize = FrameHeaderSize + pageSize;

    auto frameValid = [&](qsizetype at, const quint32 seed[2]) {
        if (bigEndian32(wal, at + 8) != salt1 || bigEndian32(wal, at + 12) != salt2)
            return false;
        quint32 c[2] = {seed[0], seed[1]};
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

Identity IdentityOf(const QString &path)
{
    Identity id;
#ifdef Q_OS_WIN
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.valid = true;
    }
    CloseHandle(handle);
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.volume = quint64(st.st_dev);
        id.file = quint64(st.st_ino);
        id.valid = true;
    }
#endif
    return id;
}

Seen SeenOf(const QString &path)
{
    Seen seen;
    qint64 size = 0;
    const QByteArray head = readHead(path, 28, &size);
    if (head.size() == 28 && head.startsWith(QByteArray("SQLite format 3\0", 16))) {
        seen.changeCounter = bigEndian32(head, 24);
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
    return now.changeCounter < last.changeCounter || now.size < last.size;
}

bool HeldByAnotherProgram(const QString &path)
{
#ifdef Q_OS_WIN
    // The access and sharing SQLite asks for.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()),
                                      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return IsSharingViolation(int(GetLastError()));
#else
    Q_UNUSED(path);
    return false;
#endif
}

bool IsSharingViolation(int systemError)
{
#ifdef Q_OS_WIN
    return systemError == ERROR_SHARING_VIOLATION || systemError == ERROR_LOCK_VIOLATION;
#else
    Q_UNUSED(systemError);
    return false;
#endif
}

int LinkCount(const QString &path)
{
#ifdef Q_OS_WIN
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const int links = GetFileInformationByHandle(handle, &info) ? int(info.nNumberOfLinks) : 0;
    CloseHandle(handle);
    return links;
#else
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_nlink) : 0;
#endif
}

bool RenameNoReplace(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken; without
    // MOVEFILE_COPY_ALLOWED it never copies.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()),
                    reinterpret_cast<const wchar_t *>(to.utf16()), MOVEFILE_WRITE_THROUGH))
        return true;
    *error = qt_error_string(int(GetLastError()));
    return false;
#else
    auto failed = [error](int code) {
        *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return failed(errno);
#endif
    // A file system without the flag: a hard link cannot replace anything either.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) == 0)
            return true;
        const int code = errno;
        ::unlink(target.constData());
        return failed(code);
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return failed(errno);
    // Neither (FAT on a USB stick): look first; the caller holds the folder's take-over lock.
    if (PresenceOf(to) != Presence::Missing)
        return failed(EEXIST);
    if (::rename(source.constData(), target.constData()) != 0)
        return failed(errno);
    return true;
#endif
}

bool SyncFolder(const QString &folder, QString *error)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A file system that cannot sync a folder (EINVAL) keeps its renames as it keeps its files.
        if (::fsync(fd) != 0 && errno != EINVAL)
            code = errno;
        ::close(fd);
    }
    if (code != 0 && error)
        *error = QStringLiteral("fsync %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(code)));
    return code == 0;
#else
    Q_UNUSED(folder);
    Q_UNUSED(error);
    return true;
#endif
}

bool SyncFile(const QString &path, QString *error)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0)
            code = errno;
        ::close(fd);
    }
    if (code != 0 && error)
        *error = QStringLiteral("fsync %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
    return code == 0;
#else
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    const DWORD code = flushed ? 0 : GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!flushed && error)
        *error = QStringLiteral("FlushFileBuffers %1: %2").arg(path, qt_error_string(int(code)));
    return flushed;
#endif
}

} // namespace dbfile
