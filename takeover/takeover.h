#pragma once

#include "takeover/jetimport.h"

#include <QString>
#include <QStringList>
#include <functional>

// Taking over the Controle.mdb that an older, Access-based program left in the program's folder: under
// the folder's lock a new database is made beside it and swapped in, so that a kill at any moment leaves
// a state the next start finishes or undoes.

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
    // Rows whose ring code is no eight-character hex code (damaged, or typed by hand in Access): taken
    // over as they were, counted, and the first few of them named for the volunteer to look at.
    int oddCodes = 0;
    QStringList firstOddCodes;
};

// How many ring codes in a take-over's rows are no eight-character hex code, and the first few of them.
void CountOddCodes(const QList<Control> &rows, TakeOverResult &result);

// The notice for the volunteer about those ring codes, or empty when every code is a hex code.
QString OddCodesNotice(const TakeOverResult &result);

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

// Is there something to take over here? The Jet version (3 or 4) of an older, Access-based program's
// Controle.mdb in the program's folder, or 0 when there is none.
int AccessVersionToTakeOver(const QString &programDir);

enum class Recovery { Nothing, Finished, Undone };

// At start-up, before anything opens Controle.mdb: a take-over that was cut off is finished when its
// new database was complete (the intent is there), else undone; nothing hidden stays behind. Throws
// ImportError when another program is taking over right now, or a step fails. When it finished one,
// backupPath (if given) gets where the original is kept.
Recovery RecoverTakeOver(const QString &programDir, QString *backupPath = nullptr);
