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

class QSqlQueryModel;

// The records of one club on which a registration works: the club whose records SaveControl searches
// and CountControls counts. Its rows stay in the table, reached through the club index, so opening one
// costs nothing; a set is open from OpenClubControls to Close.
struct ClubSet
{
    QString club; // normalised club ID
    bool open = false;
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
    // that a large file does not hold up the window. Until the check is accepted, nothing is written.
    using WholeCheckAt = opening::WholeCheckAt;
    static constexpr qint64 SmallFileBytes = opening::SmallFileBytes;
    void OpenControlDatabase(const QString &programDir, WholeCheckAt check = WholeCheckAt::Open);
    // The same for a database file of any name (a new one is created).
    void OpenDatabaseFile(const QString &path, WholeCheckAt check = WholeCheckAt::Open);
    bool CheckedWhole() const { return m_checkedWhole; }
    // Throws StoreError for a damaged file, which is then never written into.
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

    // At Stoppen (with a quick check of the file's pages) and at Einde: every control of this session is
    // read back from the file. Any that is missing, a file found damaged or one replaced sends the whole
    // session into a rescue (Controle-gered.mdb) written from what the program holds; then throws
    // StoreError, which says what was saved where, and nothing more is written into the file.
    void AccountForSession(accounting::Reading reading);

    // The desk's till roll in folder (none when empty): from then on every control SaveControl stores is
    // appended to it and synced before SaveControl returns, and every Wissen is a record of it. Records
    // older than a season are dropped here.
    void UseTillRoll(const QString &folder);
    bool HasTillRoll() const { return m_roll != nullptr; }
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
    void RequireCheckedWhole() const;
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
    QString DateGroupsText();

    Clock m_clock;
    QString m_path;
    std::unique_ptr<Connection> m_connection;
    dbfile::Identity m_identity;
    dbfile::Seen m_seen;
    bool m_checkedWhole = false;
    // The opening undid an interrupted save from its journal: the file is not as it lay there.
    bool m_undidSave = false;
    QStringList m_notices;
    // Every control this program stored since it opened the file, as stored: what a copy put back over
    // the file under the program lacks.
    std::vector<Control> m_session;
    std::unique_ptr<tillroll::TillRoll> m_roll;
    std::function<void(const char *)> m_step;
    std::optional<QSqlQuery> m_find, m_insert, m_update, m_count;
    // What LoadDateGroups last read is still the set of groups while this stays false and the file's
    // data version (another program's commits) stays the same, or the groups read as the same text.
    bool m_dateGroupsChanged = true;
    qint64 m_dataVersion = -1;
    QString m_dateGroupsText;
    std::optional<QSqlQuery> m_rowGroup, m_groupSize, m_version, m_groupsText;
};
