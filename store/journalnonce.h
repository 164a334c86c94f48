#pragma once

class Connection;
class QSqlError;

// Writes the nonce of the open write transaction's rollback journal into the file's header
// (dbfile::JournalNonceOffset), so that the file, once its writer has begun to write it, names the journal
// that can undo that write (dbfile::HotJournalFit). Made right after the transaction's first write, to
// page 1, which opened the journal. A nonce that cannot be read leaves the header as it is, as an older
// build's writes do (told on standard error). False, with SQLite's error, when the write failed.
bool StampJournalNonce(Connection &connection, QSqlError *error);
