#pragma once

#include "codes/control.h"

#include <QString>
#include <functional>
#include <vector>

// The night reconciled like a till's day: the controls the program stored in this session, read back
// from the file through a connection of its own (so that nothing the program's own connection keeps
// in memory stands in for the file).
namespace accounting {

enum class Reading { ReadBack, ReadBackAndQuickCheck };

struct Count
{
    int controls = 0; // different controls (a ring of a club) of the session
    int missing = 0;  // of them, not in the file as stored
    bool damaged = false;
    bool inUse = false; // another program held the file: nothing could be read, nothing is known
    std::vector<Control> missingOnes; // the missing controls themselves
    QString problems;                 // SQLite's findings or the engine's words
};

// Reads every control of session (the last of each ring and club) back from path; with a quick check
// of the file's pages first. A file that cannot be read counts every control as missing; one held by
// another program is in use, and none is counted missing.
// whileWaiting, when given, runs while the read waits for another program's lock, as the store's own
// connection's wait does.
Count ReadBack(const QString &path, const std::vector<Control> &session, Reading reading,
               const std::function<void(int waitedMs)> &whileWaiting = {});

} // namespace accounting
