#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class Connection;

// Controle-gered.mdb: a file of its own, beside the file it rescues, that holds what the program
// itself knows to be stored. It is made under a name of its own and takes its numbered name only when
// it is whole (checked by SQLite) and holds what it should, so a rescue is never empty or damaged.
namespace rescue {

struct Made
{
    bool tried = false;
    int controls = 0;    // the different controls (a ring of a club) the program held
    QString path;        // the rescue; empty when none could be made
    QString details;     // the engine's or the system's words when it failed
    QStringList codes;   // the ring codes of the controls, told when no rescue could be made
    bool onRoll = false; // the controls are on the desk's till roll as well
};

// Folders that a rescue cut short (a kill, a power cut) left its part in: what is older than this is removed.
constexpr int LeftoverMinutes = 10;
// Removes the parts of rescues cut short in folder; returns the names removed.
QStringList RemoveLeftovers(const QString &folder, const QDateTime &now);

// Makes a rescue in folder. from, when given, is copied first (the open file's own pages, when its name
// no longer reaches it); fill then adds the controls the program holds, in one write transaction, and
// returns how many controls the rescue must hold at least.
Made Write(const QString &folder, Connection *from, const std::function<int(Connection &)> &fill);

// When the file was found gone or replaced: before a save wrote anything, after its commit (before its
// beep), or while the session was read back.
enum class Moment { BeforeWriting, AfterCommit, Reading };

// What the user is told: what happened to file and where the controls are.
QString GoneText(const QString &file, bool replacedInPlace, Moment moment, const Made &made);
QString AccountText(const QString &file, int missing, int controls, const Made &made);

} // namespace rescue
