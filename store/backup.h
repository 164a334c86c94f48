#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>

// The club's safety net: consistent copies of Controle.mdb, made by SQLite itself (VACUUM INTO), in the
// folder Reservekopie beside the program, named by date and time ("Controle 2026-12-24 21.38.18.mdb");
// the newest Kept are kept.
namespace backup {

constexpr int Kept = 10;

QString FolderOf(const QString &programDir);

// Whether the file changed since the last copy was made of it (or no copy was made yet).
bool ChangedSinceLastCopy(const QString &dbPath, const QString &folder);

struct Result
{
    QString path;    // the copy made; empty when none was made
    QString problem; // the engine's or the system's words when it failed
    bool stopped = false;
    // The file changed under the copy at every beginning (another desk saving fast): none was made this
    // time, which is no failure; the next copy is made at the next chance.
    bool keptChanging = false;
    // Set when the copy's time is earlier than that of a copy made before (the clock was set back): the
    // time of the newest of those. The copy is made and kept all the same.
    QDateTime clockBehind;
};

// Copies dbPath through a read-only connection of its own; may run in any thread. A copy asked to stop
// (stop set) ends soon, leaving nothing. Older copies beyond Kept are removed.
Result MakeCopy(const QString &dbPath, const QString &folder, const QDateTime &when,
                const std::atomic<bool> *stop = nullptr);

// The notice for a copy whose time is earlier than the newest copy made before.
QString ClockBehindText(const Result &result);

// "Er kon geen reservekopie worden gemaakt ..." for a failed copy.
QString FailureText(const QString &folder);

} // namespace backup
