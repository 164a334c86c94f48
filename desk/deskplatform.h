#pragma once

#include "antenna/poller.h"
#include "store/controlstore.h"

#include <QPrinter>
#include <QSettings>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

// A "save as" question: the dialog's title, its object name (tests find it by that), the file kind and
// the name it suggests in the user's documents folder.
struct SavePathRequest
{
    QString Title, ObjectName, Filter, DefaultSuffix, SuggestedName;
};

// What the window needs of the machine it runs on. The program passes the real parts; a test passes
// ones that record.
struct DeskPlatform
{
    QString ProgramDir;                    // where Controle.mdb and the driver library lie
    std::unique_ptr<AntennaDriver> Driver; // the antenna driver, loaded at its first call
    std::function<void()> Beep;            // the system's default beep
    std::function<void(const QString &, const QString &)> ShowFailure; // a failure nothing handled:
                                                                       // Dutch text, technical details
    std::function<void(int)> EndProgram;                       // ends the program at once with this exit code
    ControlStore::Clock Clock;                                 // local date and time
    std::function<std::unique_ptr<QPrinter>()> DefaultPrinter; // the system's default printer, or none
    std::function<QString(QWidget *, const SavePathRequest &)> AskSavePath; // the chosen path, or empty
    std::function<bool(const QString &)> OpenFile; // shows a file in the system's program for it; false
                                                   // when there is none
    std::function<std::unique_ptr<QSettings>()> Settings; // the user's own settings; none: nothing is kept
    QString JetReader;                  // the helper that reads an older program's Access file
    std::function<void()> WaitForEvent; // the empty queue's wait: dispatch the next events, blocking
    std::function<void(const char *)> TakeOverStep; // each step of a take-over as it is reached (tests)
    QString TillRollDir;                            // the desk's till roll; none when empty
    std::function<void(const char *)> SaveStep;     // each step of a save as it is reached (tests)
    std::function<void(const std::atomic<bool> &stop)>
        WholeCheckBegins; // in the check's thread, as each check of the whole file begins
                          // (tests hold it there)
};

DeskPlatform SystemPlatform();

// The system's file dialog for a path to save to; empty when the user cancels.
QString AskSavePathWithDialog(QWidget *parent, const SavePathRequest &request);

// The helper that reads an older program's Access file, beside the program.
QString JetReaderProgram(const QString &programDir);

// What to tell the user of a failure: a Dutch text, and the technical words for the details.
struct FailureReport
{
    QString text, details;
};
FailureReport DescribeFailure(const std::exception &e);

// The one place where a failure that no procedure handled reaches the user: a Dutch message box titled
// "Tessaro" with the technical words in its details, and both on standard error.
void ShowFailureMessage(const QString &text, const QString &details);

// Ends the process at once. Every control is committed when it is stored, so nothing is pending.
[[noreturn]] void EndProgramNow(int exitCode);
