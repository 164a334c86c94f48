#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>

struct sqlite3;
struct LockWait;

// One SQLite connection of the store to one file, with the failures that name that file. Every other
// part of the store reaches SQLite through this kit; it calls nothing of theirs.
class Connection
{
public:
    static constexpr int BusyTimeoutMs = 5000;

    // ReadWrite never creates a file; ReadWriteCreate may; ReadOnly cannot write, not even a WAL's
    // fold-in.
    enum class Mode { ReadWrite, ReadWriteCreate, ReadOnly };

    // Opens path; Opened() tells whether it did, LastError() why not. kind names the connection in
    // Qt's list ("main", "check", ...).
    Connection(const QString &path, Mode mode, const char *kind);
    // The same through a connection that can be asked to stop: a long statement ends within a few
    // milliseconds of stop being set, with an error.
    Connection(const QString &path, const std::atomic<bool> *stop, const char *kind);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool Opened() const { return m_opened; }
    QSqlError LastError() const { return m_db.lastError(); }
    const QString &Path() const { return m_path; }
    QSqlDatabase &Db() { return m_db; }
    // SQLite's own handle, for what Qt's driver does not offer; null when not open.
    sqlite3 *Handle() const;
    // A long statement of this connection ends within a few milliseconds of stop being set, with an error.
    void StopWhen(const std::atomic<bool> *stop);
    // Instead of the busy timeout: a statement that finds another program's lock waits for it in short steps
    // (BusyTimeoutMs in all, then it fails as before) and runs whileWaiting(milliseconds waited) every few
    // tens of milliseconds meanwhile, so that the thread's events go on. whileWaiting must not use this
    // connection: SQLite's busy handler may not.
    void WaitForLocksWith(std::function<void(int waitedMs)> whileWaiting);
    // Whether whileWaiting runs now, inside a statement of this connection.
    bool InLockWait() const;
    // The first bytes of the file as they are on disk now, read through SQLite's own handle of it (not its
    // cache): a descriptor of the program's own, opened and closed on the file, would end every POSIX lock
    // this process holds on it, SQLite's write lock among them. Empty when they cannot be read.
    QByteArray FileHead(int bytes);

    // Each throws StoreError, naming what and the file, when the engine fails. A query read once from
    // first to last row is made forward-only here, before it is prepared: Qt's SQLite driver must not
    // have it changed afterwards.
    enum class Rows { Any, ForwardOnly };
    QSqlQuery Prepared(const QString &statement, Rows rows = Rows::Any);
    void Exec(QSqlQuery &query, const char *what);
    void ExecText(const QString &statement, const char *what);
    // The same for a statement every save runs: prepared once per connection, then only run again.
    void ExecCached(const QString &statement, const char *what);
    QVariant Scalar(const QString &statement, const char *what);
    QVariant ScalarCached(const QString &statement, const char *what);

    // Whether the engine's failure says another program holds the file (busy, locked, a sharing violation,
    // another desk's journal that a reader cannot play back): in use, not damaged.
    bool InUse(const QSqlError &error) const;
    // "<what> (<file>) is mislukt." with the cause in the user's words.
    [[noreturn]] void Fail(const char *what, const QSqlError &error) const;

private:
    void Open(Mode mode, const std::atomic<bool> *stop);
    QSqlQuery &Cached(const QString &statement);

    QString m_path;
    QString m_name;
    QSqlDatabase m_db;
    bool m_opened = false;
    // Freed before the database closes.
    std::unordered_map<QString, QSqlQuery> m_cached;
    std::shared_ptr<LockWait> m_lockWait; // SQLite holds it while the connection is open
};

// "Het bestand ... kan niet als database worden gebruikt." for a file the program will not touch:
// throws ForeignFileError.
[[noreturn]] void RefuseFile(const QString &path, const QString &why, const QString &details = QString());

// One write to the file as a whole: BEGIN IMMEDIATE when made, rolled back when it goes without
// Commit(), so that a failure anywhere leaves the file as it was. Its first write is to page 1 (the
// file's identity, given here to a file that has none), so that its journal's first record tells whose
// it is. locked, when given, runs once the write lock is held and before anything is written. Failures
// throw StoreError.
class WriteTransaction
{
public:
    WriteTransaction(Connection &connection, const char *what, const std::function<void()> &locked = {});
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    void Commit();
    // The identity the transaction wrote into the file's header.
    quint32 FileId() const { return m_fileId; }

private:
    Connection &m_connection;
    const char *m_what;
    bool m_open = false;
    quint32 m_fileId = 0;
};

// Gives the file a new identity of its own (a copy or a rescue just made), in one write.
void GiveNewIdentity(Connection &connection, const char *what);
