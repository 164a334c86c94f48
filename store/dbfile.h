#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

class QFile;

// Checks on Controle.mdb as a file, made before and beside SQLite. The formats (header, journal, WAL)
// are read in dbfile.cpp, the same on every platform; what the system does with files is in
// dbfile_unix.cpp and dbfile_win.cpp, the store's one home for what differs between platforms.
namespace dbfile {

enum class Presence { Missing, RegularFile, Other };

// A folder, FIFO or device named Controle.mdb is Other: opening one could hang or harm it.
Presence PresenceOf(const QString &path);

enum class JetVersion { None, Jet3, Jet4 };

// An Access (Jet) file of an older program, by its first 21 bytes: "\0\1\0\0Standard Jet DB\0" and the
// version byte. Only a regular file is read.
JetVersion DetectJetFile(const QString &path);

// True when the file starts as an SQLite 3 file (an empty file is an empty database); else false,
// with the reason in why when the file could not be read at all.
bool HasSqliteHeader(const QString &path, QString *why);

// The header says the database is longer than the file (a copy broken off, a full disk). Only
// meaningful while no writer can be changing the file.
bool IsShorterThanHeader(const QString &path);

// The file's header says it is in WAL mode.
bool IsInWalMode(const QString &path);

// Whether the rollback journal beside a database file (path + "-journal") would be played into it.
// Foreign: a journal left by a writer of another file (a twin with the same identity and counters among
// them), or of an earlier state of this one (a copy put back beside it); SQLite would write its pages
// into this file and damage it. Every write of the program touches page 1 first and writes the nonce of
// its journal's first header into page 1 (JournalNonceOffset), so a journal belongs exactly when the
// file carries its nonce (its writer had begun to write this file) or the file's page 1 is still, byte
// for byte, the journal's first record (nothing written yet). A file whose last writer wrote no nonce (an
// older build, another program) is judged as before: the journal's page 1 with the file's identity and
// the change counter one behind. why says what was found.
enum class JournalFit { None, Belongs, Foreign };
JournalFit HotJournalFit(const QString &path, QString *why);
// The same from the file's first bytes (its first LargestPage bytes, or all of a shorter file) and its
// size, as whoever holds the file reads them (WriterHold::Head).
JournalFit HotJournalFitOf(const QByteArray &fileStart, qint64 fileSize, const QString &path, QString *why);
constexpr qint64 LargestPage = 65536;

// A WAL file that SQLite would silently cut short: a bad header, or valid frames after a damaged one.
// A torn last write (nothing valid after it) is normal and not damage. why says what was found.
bool WalIsDamaged(const QString &walPath, QString *why);

// "<stem><suffix>" for 1, "<stem>-<n><suffix>" after it: the names of copies, rescues and files set
// aside ("Controle-gered.mdb", "Controle-gered-2.mdb", ...).
QString NumberedName(const QString &stem, const QString &suffix, int n);

// The first n below limit whose numbered name in folder take accepts (take gets the absolute path and
// may take the name itself, a rename for example); by default a name that nothing has, not even a
// dangling symbolic link. 0 when there is none.
int FreeNumber(const QString &folder, const QString &stem, const QString &suffix, int limit = 100,
               const std::function<bool(const QString &path)> &take = {});

// Which file a path names: device and inode on POSIX, volume and file ID on Windows.
struct Identity
{
    quint64 volume = 0;
    quint64 file = 0;
    bool valid = false;
    bool operator==(const Identity &other) const
    {
        return valid && other.valid && volume == other.volume && file == other.file;
    }
    bool operator!=(const Identity &other) const { return !(*this == other); }
};
Identity IdentityOf(const QString &path);

// The header field that carries a file's identity of its own (SQLite's application_id): every file
// the program writes as a new file gets one, so that two copies are never taken for one file.
constexpr int FileIdOffset = 68;
// The header field (SQLite's user_version) where each write of the program leaves the nonce of the
// rollback journal that can undo it.
constexpr int JournalNonceOffset = 60;
// A fresh identity: random, above 0 and below 2^31 (SQLite's pragma takes a signed 32-bit value).
quint32 NewFileId();

// What the program last saw of the file: SQLite's change counter (header bytes 24-27), which every
// commit raises, the file's identity, and the file's size, which never shrinks under the program.
struct Seen
{
    quint32 changeCounter = 0;
    quint32 fileId = 0;
    qint64 size = -1;
    bool valid = false;
};
Seen SeenOf(const QString &path);
// The same from the file's first 100 bytes and its size, read by whoever has the file open.
Seen SeenOfHead(const QByteArray &head, qint64 size);
// now is another file put in the place of the one seen (a copy written over it): another identity
// whatever its counter, or its counter went back, or it is shorter. A file seen without an identity
// (one an older build made, before its first save here) is judged by counter and size alone.
bool IsReplacement(const Seen &last, const Seen &now);

// Another program has the file open without sharing it for reading and writing (Windows' sharing or
// lock violation: Access, an older program, a backup tool). Never on POSIX, where opens do not exclude.
bool HeldByAnotherProgram(const QString &path);
// The system's error code (as SQLite reports it) is a sharing or lock violation.
bool IsSharingViolation(int systemError);

// SQLite's lock bytes in every database file.
constexpr qint64 PendingByte = 0x40000000;
constexpr qint64 ReservedByte = PendingByte + 1;

// SQLite's reserved byte of the file, held as a writer holds it: while it is held no writer of SQLite
// (another desk or program) can begin to write, so a journal beside the file is nobody's live one. Not
// taken when a writer holds it now, or when the file cannot be opened for writing. Given back when
// destroyed. (On POSIX a process's locks on a file end with any of its descriptors of that file: take it
// only while the program has no connection of its own to the file.)
class WriterHold
{
public:
    explicit WriterHold(const QString &path);
    ~WriterHold();
    WriterHold(const WriterHold &) = delete;
    WriterHold &operator=(const WriterHold &) = delete;

    bool Taken() const { return m_handle != Unset; }
    // The file's first bytes (fewer for a shorter file), read through the hold's own handle: a descriptor
    // of the program's own, opened and closed on the file, would give the lock back on POSIX. Empty when
    // they cannot be read.
    QByteArray Head(qint64 bytes) const;

private:
    static constexpr qintptr Unset = -1;
    qintptr m_handle = Unset;
};

// How many names (hard links) the file has; 0 when it cannot be told.
int LinkCount(const QString &path);

// Renames a file within its folder and never replaces what has the new name, not even a dangling
// symbolic link, and never copies (QFile::rename copies and removes when a rename fails, through a link).
// On failure returns false with the system's words in *error.
bool RenameNoReplace(const QString &from, const QString &to, QString *error);

// Makes a rename or a removal in the folder durable (POSIX fsync of the folder; nothing on Windows,
// where NTFS journals its metadata). False, with the system's words in *error, when it could not.
bool SyncFolder(const QString &folder, QString *error = nullptr);

// Makes what was written to a file durable. False, with the system's words in *error, when it could not.
bool SyncFile(const QString &path, QString *error = nullptr);
// The same for a file the program has open, through its own handle.
bool SyncOpenFile(QFile &file, QString *error = nullptr);

} // namespace dbfile
