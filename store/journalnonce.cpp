#include "store/journalnonce.h"

#include "store/connection.h"
#include "store/storeerror.h"

#include <QtEndian>
#include <sqlite3.h>

bool StampJournalNonce(Connection &connection, QSqlError *error)
{
    // Through SQLite's own handle of the journal: a descriptor of the program's own, closed again, would
    // end the POSIX locks this process holds on the database file.
    sqlite3_file *journal = nullptr;
    unsigned char bytes[4] = {};
    constexpr int NonceOffset = 12;
    quint32 nonce = 0;
    if (sqlite3_file_control(connection.Handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) ==
            SQLITE_OK &&
        journal && journal->pMethods &&
        journal->pMethods->xRead(journal, bytes, sizeof bytes, NonceOffset) == SQLITE_OK)
        nonce = qFromBigEndian<quint32>(bytes);
    if (nonce == 0) {
        qCWarning(lcStore) << connection.Path()
                           << "the journal's nonce cannot be read; the file keeps the last";
        return true;
    }
    QSqlQuery stamp(connection.Db());
    if (!stamp.exec(QStringLiteral("PRAGMA user_version = %1").arg(qint32(nonce)))) {
        *error = stamp.lastError();
        return false;
    }
    return true;
}
