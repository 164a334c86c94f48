#pragma once

#include "store/controlstore.h"
#include "store/storeerror.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>

// Taking over the Controle.mdb that an older, Access-based program left in the program's folder.

// The Access file could not be taken over; nothing was changed.
class ImportError : public StoreError
{
public:
    using StoreError::StoreError;
};

// The user stopped the reading; nothing was changed.
class ImportCancelled : public ImportError
{
public:
    using ImportError::ImportError;
};

// The reader's output ("TESSARO-JET 1", rows of five "<length>:<bytes>" fields, "END <rows>"), taken
// as it arrives. Each byte is looked at once, however the stream is cut into pieces.
class JetStreamParser
{
public:
    // False once the stream is malformed; error() then says where.
    bool feed(QByteArrayView bytes);
    // The whole stream was there: the end line with the right count and nothing after it.
    bool complete() const { return m_state == State::Ended && m_pending.isEmpty(); }
    qsizetype rowCount() const { return m_rows.size(); }
    QList<Control> takeRows() { return std::move(m_rows); }
    QString error() const { return m_error; }

    static QByteArray header() { return QByteArrayLiteral("TESSARO-JET 1\n"); }

private:
    enum class State { Header, Rows, Ended, Broken };
    enum class Step { Done, NeedMore, Broken };
    Step parseOne(const char *&p, const char *end);
    bool broken(const QString &why);

    State m_state = State::Header;
    QByteArray m_pending; // an unfinished line from the previous piece
    QList<Control> m_rows;
    QString m_error;
    qint64 m_consumed = 0;
};

struct JetReadOptions
{
    // Called about ten times a second with the rows read so far (and once before the first); false stops
    // the reading. It must not throw.
    std::function<bool(qsizetype rowsRead)> progress;
    // A reader that writes nothing for this long is taken to hang.
    std::chrono::milliseconds silenceLimit{120000};
};

// The rows of its table controle, read by the helper program in a process of its own (a damaged
// file can crash the library that reads it), under a local event loop. Throws ImportError, or
// ImportCancelled when progress said stop.
QList<Control> ReadJetControls(const QString &readerProgram, const QString &jetPath,
                                  const JetReadOptions &options = {});

struct TakeOverOptions
{
    JetReadOptions read;
    // Called with the name of each step as it is reached: "locked", "read", "building", "built", "intent",
    // "original-moved", "new-in-place", "done". For tests that stop the program there.
    std::function<void(const char *step)> step;
};

struct TakeOverResult
{
    int controls = 0;
    QString backupPath; // where the original is kept
};

// The names the take-over uses beside Controle.mdb; all are hidden and start alike.
namespace takeover {
QString LockFile(const QString &programDir);    // held by the program taking over (QLockFile)
QString NewDatabase(const QString &programDir); // the new database while it is made
QString IntentFile(const QString &programDir);  // written once the new database is complete
} // namespace takeover

// Under the folder's lock: reads the rows, writes them into the new database, and only when that is
// complete and committed records the intent (the backup name), renames the original to a free backup name
// (Controle-access.mdb, Controle-access-2.mdb, ...) and the new file to Controle.mdb. A kill at any moment
// leaves a state that RecoverTakeOver() finishes or undoes. Throws ImportError, ImportCancelled or
// StoreError; then nothing is changed.
TakeOverResult TakeOverJetFile(const QString &programDir, const QString &readerProgram,
                               const TakeOverOptions &options = {});

enum class Recovery { Nothing, Finished, Undone };

// At start-up, before anything opens Controle.mdb: a take-over that was cut off is finished when its
// new database was complete (the intent is there), else undone; nothing hidden stays behind. Throws
// ImportError when another program is taking over right now, or a step fails. When it finished one,
// backupPath (if given) gets where the original is kept.
Recovery RecoverTakeOver(const QString &programDir, QString *backupPath = nullptr);
