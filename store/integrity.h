#pragma once

#include <QString>
#include <atomic>

// The whole file read and checked by SQLite (PRAGMA integrity_check): a flipped bit in any page shows,
// where a quick check or the first rings would not see it.
struct WholeCheck
{
    bool whole = false;
    bool stopped = false;
    // Another program held the file past the busy timeout, or another desk saved so often that no
    // snapshot could be made: nothing is known.
    bool inUse = false;
    QString problems; // SQLite's first findings, or the engine's error
};

// Checks path through a read-only connection of its own; may run in any thread. What is checked is a
// snapshot of the file copied in short steps into the temporary folder, so that the file is read-locked
// only for moments and another desk's saves go on meanwhile. A check asked to stop (stop set) ends
// within a few milliseconds, as stopped.
WholeCheck CheckWhole(const QString &path, const std::atomic<bool> *stop = nullptr);

// Throws StoreError for a file the whole check found damaged (ForeignFileError for one that needs a module
// of another program).
void RequireWhole(const QString &path, const WholeCheck &check);
