#pragma once

#include <QString>
#include <atomic>

class Connection;

// One committed state of a file copied page for page (damage and all) into another connection's file,
// in short steps: the file is read-locked only during a step, so that another desk's commit, which needs
// it free of readers, hardly waits; a commit between two steps makes SQLite begin the copy again.
struct StepCopy
{
    enum class Outcome { Made, Stopped, Failed };
    Outcome outcome = Outcome::Failed;
    QString problem; // the engine's words when it failed
};

StepCopy CopyInSteps(Connection &from, Connection &to, const std::atomic<bool> *stop);
