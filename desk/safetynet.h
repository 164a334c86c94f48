#pragma once

#include "store/integrity.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

// What the window is told about a copy into Reservekopie: that none could be made, or that one was made at a
// time earlier than a copy made before (the clock was set back).
struct CopyNotice
{
    bool failed = false;
    QString text;
    QString details;
};

// The file's safety net beside the window: the check of the whole file and the copies into Reservekopie,
// each in a thread of Qt's own (a connection's driver is a QObject, which a thread unknown to Qt would leave
// to Qt's clean-up of adopted threads). What they find is handed to the context object's thread; work still
// running when the net goes is asked to stop and waited for.
class SafetyNet
{
public:
    // checkBegins, when given, runs in the check's thread as each check begins (tests hold it there).
    SafetyNet(QObject *context, QString programDir,
              std::function<void(const std::atomic<bool> &)> checkBegins = {});
    ~SafetyNet();
    SafetyNet(const SafetyNet &) = delete;
    SafetyNet &operator=(const SafetyNet &) = delete;

    // done(check) unless stopped; one check at a time.
    void CheckWhole(const QString &dbPath, std::function<void(const WholeCheck &)> done);
    bool Checking() const { return m_checking; }
    // Stops a check still running and waits for it: done is not called.
    void StopCheck();
    // A copy of dbPath when it changed since the last copy; tell(notice) when there is something to say.
    void CopyIfChanged(const QString &dbPath, const QDateTime &when,
                       std::function<void(const CopyNotice &)> tell);

private:
    QObject *m_context;
    QString m_folder;
    std::function<void(const std::atomic<bool> &)> m_checkBegins;
    std::atomic<bool> m_stopCheck{false};
    std::atomic<bool> m_checking{false};
    std::unique_ptr<QThread> m_check;
    std::atomic<bool> m_stopCopy{false};
    std::atomic<bool> m_copying{false};
    std::unique_ptr<QThread> m_copy;
};
