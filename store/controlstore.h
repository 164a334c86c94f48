#pragma once

#include "codes/control.h"
#include "store/accounting.h"
#include "store/connection.h"
#include "store/dbfile.h"
#include "store/integrity.h"
#include "store/opening.h"
#include "store/reconciliation.h"
#include "store/reportcontrols.h"
#include "store/rescue.h"
#include "store/storeerror.h"
#include "store/tillroll.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSqlQueryModel;

// The records of one club on which a registration works: the club whose records SaveControl searches
// and CountControls counts. Its rows stay in the table, reached through the club index, so opening one
// costs nothing; a set is open from OpenClubControls to Close.
struct ClubSet
{
    QString club; // normalised club ID
    bool open = false;
    // The club's controls as the save just before the set's opening committed them; -1 when it must be read.
    int32_t counted = -1;
    void Close() { open = false; }
};

// Controle.mdb, the table controle and every operation the program runs on it. Every value from
// outside is bound; statement texts are constants.
class ControlStore
{
public:
    using Clock = std::function<QDateTime()>;

    explicit ControlStore(Clock clock = {});
    ~ControlStore();
    ControlStore(const ControlStore &) = delete;
    ControlStore &operator=(const ControlStore &) = delete;

    static QString FileName() { return QStringLiteral("Controle.mdb"); }
    QString FilePath() const { return m_path; }

    // When the whole file is read and checked: while it opens, or, for a file larger than
    // SmallFileBytes, later (CheckWhole in a thread of the caller's, handed to AcceptWholeCheck), so
    // that a large file does not hold up the window. Until the check is accepted, controls may be saved
    // (a registration goes on beside the check), but nothing else is written: no erase, no take-over,
    // nothing put back from the roll.
    using WholeCheckAt = opening::WholeCheckAt;
    static constexpr qint64 SmallFileBytes = opening::SmallFileBytes;
    void OpenControlDatabase(const QString &programDir, WholeCheckAt check = WholeCheckAt::Open);
    // The same for a database file of any name (a new one is created).
    void OpenDatabaseFile(const QString &path, WholeCheckAt check = WholeCheckAt::Open);
    bool CheckedWhole() const { return m_checkedWhole; }
    // Throws StoreError for a damaged file, which is then never written into. A check that finds damage
    // once something was written (controls saved before it ended, or after an earlier check) sends the
    // session's controls into a rescue first, as AccountForSession does, and says where. A check that found
    // the file in use by another program changes nothing.
    void AcceptWholeCheck(const WholeCheck &check);
    // What the opening found and set right that the user must be told, though the file opened.
    const QStringList &Notices() const { return m_notices; }
    void LoadDateGroups(QSqlQueryModel &data1);
    // Reloads the list and returns its first date group.
    QString RefreshDateList(QSqlQueryModel &data1);
    // The Datering of the list's first row, the newest day; empty for an empty list.
    static QString FirstDateGroup(const QSqlQueryModel &data1);
    // Whether the set of date groups may differ from what LoadDateGroups last read: a save that began
    // a group or emptied one, an erase or a take-over, or a commit of another program since.
    bool DateGroupsChanged();
    // Right after a save of the same club, the set carries the count the save read inside its own
    // transaction, so that counting it needs no read of its own.
    ClubSet OpenClubControls(const QString &club);
    int32_t CountControls(const ClubSet &set);
    int32_t CountControls(const ReportControls &set) const { return set.RecordCount(); }
    // Stores the control (its datum is the clock's now), or updates the earlier control of the same
    // ring in the club's set, which must be open and the control's club; on disk when it returns.
    // ControlOf makes one from a ring code.
    void SaveControl(ClubSet &set, const Control &control);
    std::unique_ptr<ReportControls> OpenReportControls(const QString &dateGroup,
                                                       const std::optional<QString> &club, CodeFormat format);
    void EraseAllControls();

    // Adds the rows in one transaction, as they are.
    void AddControls(const QList<Control> &rows);
    // Folds the journal into the file, so that the file alone holds the database (before it is moved).
    void MakeSelfContained();

    // At Stoppen and at Einde: every control of this session is read back from the file (with a quick
    // check of its pages first when asked; the window checks the whole file beside it instead). Any that is
    // missing, a file found damaged or one replaced sends the whole session into a rescue
    // (Controle-gered.mdb) written from what the program holds; then throws StoreError, which says what was
    // saved where, and nothing more is written into the file.
    void AccountForSession(accounting::Reading reading);

    // The desk's till roll in folder (none when empty): from then on every control SaveControl stores is
    // appended to it and synced before SaveControl returns, and every Wissen is a record of it. Records
    // older than a season are dropped here.
    void UseTillRoll(const QString &folder);
    bool HasTillRoll() const { return m_roll != nullptr; }
    // While a statement of the store waits for another program's lock (up to 5 s, then it fails as in use),
    // whileWaiting(milliseconds waited) runs every few tens of milliseconds, so that the window goes on. It
    // must not use the store; whatever it lets run asks WaitingForLock() and waits until the store is free.
    void WhileWaitingForLock(std::function<void(int waitedMs)> whileWaiting);
    bool WaitingForLock() const { return (m_connection && m_connection->InLockWait()) || m_waitingAside > 0; }
    // Runs at each step of a save ("committed", "rolled"), for tests that stop the program there.
    void OnSaveStep(std::function<void(const char *step)> step) { m_step = std::move(step); }
    // The different controls (a ring of a club) stored since the file was opened.
    int NightControls() const;
    // The controls on the roll for this file that the file lacks; a file found damaged goes on as
    // AccountForSession does, replaced as SaveControl does.
    reconciliation::Finding FindMissingFromRoll(accounting::Reading reading);
    // Puts controls back into the file as they were stored, in one write.
    void PutBack(const std::vector<Control> &controls);
    // Writes controls into a rescue beside the file; once it is made, the roll no longer counts them missing.
    rescue::Made SettleInRescue(const std::vector<Control> &controls);
    // Removes what rescues cut short left beside the file; returns the names.
    QStringList RemoveRescueLeftovers();

    // "dd/mm/yyyy hh:mm:ss", the stored form of datum.
    static QString StoredDateTime(const QDateTime &when);

private:
    // the watch on the file while the program works with it
    // Whether the path no longer names the file as the program left it: nullopt when it does, true for
    // a file written over it, false for one deleted, moved or linked.
    std::optional<bool> Replaced();
    void RequireSameFile(rescue::Moment moment);
    std::unique_ptr<WriteTransaction> BeginWrite(const char *what);
    void RequireOwnCommit(quint32 fileId);
    void RequireCheckedWhole() const; // a control may be saved
    void RequireCheckEnded() const;   // anything else may be written
    [[noreturn]] void RescueSession(int missing, int controls, const QString &problems);
    void NoteSeen();
    dbfile::Seen SeenNow();
    [[noreturn]] void FileGoneAway(bool replacedInPlace, rescue::Moment moment);
    bool ReadsAsItself();
    static int AddControlsTo(Connection &connection, const std::vector<Control> &controls, const char *what);
    int AddSessionControls(Connection &rescue);
    void TellCodes(rescue::Made &made) const;

    // the till roll
    tillroll::Record RollRecord(tillroll::Kind kind, const Control &control, const QString &note);
    void AppendToRoll(tillroll::Kind kind, const Control &control);
    void Step(const char *step) const
    {
        if (m_step)
            m_step(step);
    }

    void PrepareStatements();
    void CloseConnection();
    void NoteDateGroups(const QString &datum, const std::optional<QString> &oldGroup);
    QString RowGroup(const QVariant &row);
    std::pair<QString, int> DateGroup(const QString &datum);
    qint64 DataVersion();
    int32_t CountClub(const QString &club);
    QString DateGroupsText();

    Clock m_clock;
    QString m_path;
    std::unique_ptr<Connection> m_connection;
    dbfile::Identity m_identity;
    dbfile::Seen m_seen;
    bool m_checkedWhole = false;
    bool m_savesBeforeCheck = false; // controls are saved while the check goes on beside the window
    bool m_foundDamaged = false;     // nothing more is written into the file
    // The opening undid an interrupted save from its journal: the file is not as it lay there.
    bool m_undidSave = false;
    QStringList m_notices;
    // Every control this program stored since it opened the file, as stored: what a copy put back over
    // the file under the program lacks.
    std::vector<Control> m_session;
    std::unique_ptr<tillroll::TillRoll> m_roll;
    std::function<void(const char *)> m_step;
    std::function<void(int)> m_whileWaiting;
    // The same wait for the read-back's connection of its own, counted so that WaitingForLock says it.
    std::function<void(int)> WhileWaitingAside();
    int m_waitingAside = 0;
    std::optional<QSqlQuery> m_find, m_insert, m_update, m_count;
    // What LoadDateGroups last read is still the set of groups while this stays false and the file's
    // data version (another program's commits) stays the same, or the groups read as the same text.
    bool m_dateGroupsChanged = true;
    qint64 m_dataVersion = -1;
    // What the last save read inside its transaction, for the set and the date list asked right after it:
    // the club's count, and the data version (which the save's own commit leaves as it was).
    std::optional<std::pair<QString, int32_t>> m_countAtSave;
    std::optional<qint64> m_versionAtSave;
    // The day of the last save's control while nothing else was written since: its group holds a control,
    // so the next control of that day begins none.
    QString m_lastSaveDay;
    QString m_dateGroupsText;
    std::optional<QSqlQuery> m_rowGroup, m_groupSize, m_version, m_groupsText;
};
