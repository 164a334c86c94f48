/*
 * Opens an SQLite file through Qt's driver, runs statements on it and turns engine errors into
 * exceptions with a Dutch text. Opening does not throw but records its outcome in m_opened; the
 * statement helpers pass their failures to Fail, which picks the exception's type.
 * WriteTransaction runs on the cached statements: it takes the write lock, stamps the file and,
 * once built, rolls back when destroyed unless Commit succeeded.
 */
#include "store/connection.h"

#include "store/dbfile.h"
#include "store/journalnonce.h"
#include "store/storeerror.h"

#include <QAtomicInt>
#include <QDir>
#include <QSqlDriver>
#include <QUrl>
#include <sqlite3.h>

namespace {

// Qt finds connections by name across the whole process, and adding a name in use replaces that
// connection. The shared counter keeps names apart, also between threads: "tessaro-copy-0", then
// "tessaro-backup-1".
QString nextConnectionName(const char *kind)
{
    static QAtomicInt counter;
    return QStringLiteral("tessaro-%1-%2").arg(QLatin1String(kind)).arg(counter.fetchAndAddRelaxed(1));
}

sqlite3 *handleOf(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.driver()->handle().isValid())
        return nullptr;
    // The driver's QVariant holds the sqlite3 pointer itself, so its data is a pointer to that
    // pointer.
    return *static_cast<sqlite3 *const *>(db.driver()->handle().constData());
}

// A result other than 0 makes SQLite interrupt the running statement, which then fails like any
// other.
int stopRequested(void *stop)
{
    return static_cast<const std::atomic<bool> *>(stop)->load() ? 1 : 0;
}

} // namespace

Connection::Connection(const QString &path, Mode mode, const char *kind)
    : m_path(path), m_name(nextConnectionName(kind))
{
    Open(mode, nullptr);
}

Connection::Connection(const QString &path, const std::atomic<bool> *stop, const char *kind)
    : m_path(path), m_name(nextConnectionName(kind))
{
    Open(Mode::ReadOnly, stop);
}

void Connection::Open(Mode mode, const std::atomic<bool> *stop)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    // Encoding keeps a '?' or '#' in a folder name from being read as the start of the URI's
    // parameters.
    const QString uri = QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded);
    switch (mode) {
    case Mode::ReadWrite:
        // With rw a missing file is an error; only rwc makes a new one.
        m_db.setDatabaseName(uri + QStringLiteral("?mode=rw"));
        break;
    case Mode::ReadWriteCreate:
        m_db.setDatabaseName(uri + QStringLiteral("?mode=rwc"));
        break;
    case Mode::ReadOnly:
        m_db.setDatabaseName(uri + QStringLiteral("?mode=ro"));
        break;
    }
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    // Success does not prove that the file is a database: SQLite reads its header only at the
    // first statement that needs it.
    m_opened = m_db.open();
    if (m_opened && stop)
        StopWhen(stop);
}

sqlite3 *Connection::Handle() const
{
    return handleOf(m_db);
}

// The flag is read about every 10000 steps of SQLite's virtual machine, so stop must not be null
// and must outlive the statements run here.
void Connection::StopWhen(const std::atomic<bool> *stop)
{
    sqlite3_progress_handler(handleOf(m_db), 10000, stopRequested, const_cast<std::atomic<bool> *>(stop));
}

Connection::~Connection()
{
    // Cached statements go before the close, and m_db lets go of the connection before its name is
    // removed; Qt warns of a connection still in use otherwise.
    m_cached.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

// Never returns: each path ends in a throw, so callers need no code for what follows a failure.
void Connection::Fail(const char *what, const QSqlError &error) const
{
    // A read or write that another program's lock refused: the engine says only "disk I/O error".
    sqlite3 *handle = handleOf(m_db);
    const int systemError = handle ? sqlite3_system_errno(handle) : 0;
    qCWarning(lcStore) << what << m_path << error.text() << "system error" << systemError;
    QString cause = dbfile::IsSharingViolation(systemError) ? InUseByAnotherProgram() : DutchCause(error);
    if (cause.isEmpty())
        cause = UnknownExtension(error.text());
    if (cause.isEmpty())
        cause = QStringLiteral("Start Tessaro opnieuw; lukt het dan nog niet, zet een reservekopie van "
                               "Controle.mdb terug.");
    const QString text = QStringLiteral("%1 (%2) is mislukt.\n%3")
                             .arg(QString::fromUtf8(what), QDir::toNativeSeparators(m_path), cause);
    const int code = error.nativeErrorCode().toInt();
    if (InUse(error))
        throw InUseError(text, error.text());
    // The low byte of an extended result code is the primary one: 267 & 0xFF = 11, a corrupt
    // database; 26 means not a database.
    if ((code & 0xFF) == 11 || (code & 0xFF) == 26)
        throw DamagedFileError(text, error.text());
    throw StoreError(text, error.text());
}

QSqlQuery Connection::Prepared(const QString &statement, Rows rows)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(rows == Rows::ForwardOnly);
    if (!query.prepare(statement))
        Fail("Het voorbereiden van een opdracht voor de database", query.lastError());
    return query;
}

void Connection::Exec(QSqlQuery &query, const char *what)
{
    if (!query.exec())
        Fail(what, query.lastError());
}

void Connection::ExecText(const QString &statement, const char *what)
{
    QSqlQuery query(m_db);
    if (!query.exec(statement))
        Fail(what, query.lastError());
}

// The text is the key and each different text stays prepared until the connection ends, so this
// suits texts that recur. A statement that fails to prepare leaves no entry.
QSqlQuery &Connection::Cached(const QString &statement)
{
    const auto found = m_cached.find(statement);
    if (found != m_cached.end())
        return found->second;
    return m_cached.emplace(statement, Prepared(statement)).first->second;
}

void Connection::ExecCached(const QString &statement, const char *what)
{
    QSqlQuery &query = Cached(statement);
    Exec(query, what);
    // Resets the statement, as an unfinished read would keep its lock on the file.
    query.finish();
}

QVariant Connection::ScalarCached(const QString &statement, const char *what)
{
    QSqlQuery &query = Cached(statement);
    Exec(query, what);
    // A statement that gives no row counts as a failure too.
    if (!query.next())
        Fail(what, query.lastError());
    const QVariant value = query.value(0);
    query.finish();
    return value;
}

QVariant Connection::Scalar(const QString &statement, const char *what)
{
    QSqlQuery query(m_db);
    if (!query.exec(statement) || !query.next())
        Fail(what, query.lastError());
    return query.value(0);
}

// Always throws. The message promises an unchanged file, so call it before anything is written.
void RefuseFile(const QString &path, const QString &why, const QString &details)
{
    qCWarning(lcStore) << path << why << details;
    throw ForeignFileError(QStringLiteral("Het bestand %1 kan niet als database worden gebruikt.\n%2\n"
                                          "Het bestand is niet gewijzigd.")
                               .arg(QDir::toNativeSeparators(path), why),
                           details);
}

// ---- the write transaction

WriteTransaction::WriteTransaction(Connection &connection, const char *what,
                                   const std::function<void()> &locked)
    : m_connection(connection), m_what(what)
{
    // IMMEDIATE: what the transaction reads and writes forms one unit against a second program.
    m_connection.ExecCached(QStringLiteral("BEGIN IMMEDIATE"), m_what);
    m_open = true;
    if (locked) {
        // No destructor runs for an object whose constructor throws, so the lock is given back
        // here.
        try {
            locked();
        } catch (...) {
            QSqlQuery(m_connection.Db()).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
    }
    const qint64 id = m_connection.ScalarCached(QStringLiteral("PRAGMA application_id"), m_what).toLongLong();
    m_fileId = id != 0 ? quint32(id) : dbfile::NewFileId();
    // A file keeps its identity, so this text is the same save after save.
    m_connection.ExecCached(QStringLiteral("PRAGMA application_id = %1").arg(qint32(m_fileId)), m_what);
    if (QSqlError error; !StampJournalNonce(m_connection, &error))
        m_connection.Fail(m_what, error);
}

// Only logs a failed rollback, since an exception leaving a destructor would end the program.
WriteTransaction::~WriteTransaction()
{
    if (m_open) {
        QSqlQuery rollback(m_connection.Db());
        if (!rollback.exec(QStringLiteral("ROLLBACK")))
            qCWarning(lcStore) << "rollback" << m_connection.Path() << rollback.lastError().text();
    }
}

void WriteTransaction::Commit()
{
    m_connection.ExecCached(QStringLiteral("COMMIT"), m_what);
    // Reached only when COMMIT succeeded; after a failed one m_open stays true and the destructor
    // rolls back.
    m_open = false;
}

// Sets a new id even where the file has one, which WriteTransaction would keep.
void GiveNewIdentity(Connection &connection, const char *what)
{
    connection.ExecText(QStringLiteral("BEGIN IMMEDIATE"), what);
    QSqlQuery set(connection.Db());
    QSqlError stampError;
    // The chain stops at the first failure, so COMMIT runs only after both stamps succeeded.
    if (!set.exec(QStringLiteral("PRAGMA application_id = %1").arg(qint32(dbfile::NewFileId()))) ||
        !StampJournalNonce(connection, &stampError) || !set.exec(QStringLiteral("COMMIT"))) {
        const QSqlError error = stampError.isValid() ? stampError : set.lastError();
        QSqlQuery(connection.Db()).exec(QStringLiteral("ROLLBACK"));
        connection.Fail(what, error);
    }
}

// Reads from the file's start without taking an SQLite lock. The result is all the bytes asked for
// or an empty array: asking 100 of a 40-byte file gives an empty one.
QByteArray Connection::FileHead(int bytes)
{
    sqlite3 *handle = handleOf(m_db);
    sqlite3_file *file = nullptr;
    if (!handle || sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        return QByteArray();
    QByteArray head(bytes, '\0');
    // A short read (a file shorter than asked) fills the rest with zeros and says so.
    if (file->pMethods->xRead(file, head.data(), bytes, 0) != SQLITE_OK)
        return QByteArray();
    return head;
}
