#pragma once

#include <QString>
#include <atomic>
#include <functional>

class Connection;

// One committed state of a file copied page for page (damage and all) into another connection's file,
// in short steps: the file is read-locked only during a step, so that another desk's commit, which needs
// it free of readers, hardly waits; a commit between two steps makes SQLite begin the copy again.
struct StepCopy
{
    // KeptChanging: another connection committed again and again while the copy was made, so that it
    // began anew each time; given up without any long lock, to be made again in a while.
    enum class Outcome { Made, Stopped, Failed, KeptChanging };
    Outcome outcome = Outcome::Failed;
    QString problem; // the engine's words when it failed
};

// betweenSteps, when given, runs after every step (for tests that change the file there).
StepCopy CopyInSteps(Connection &from, Connection &to, const std::atomic<bool> *stop,
                     const std::function<void()> &betweenSteps = {});
