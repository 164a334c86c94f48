/*
 * Reads earlier saved controls back from the database file, taking them from the till roll or from
 * this session, and settles those the file lacks. FindMissingFromRoll returns a Finding, whose
 * missing controls can go back into the file through PutBack or into a separate file through
 * SettleInRescue; the free functions put the outcomes into words for the volunteer.
 * AccountForSession does the reading back for m_session and asks nothing: missing controls or
 * damage lead to RescueSession, which writes a rescue and throws. m_checkedWhole and
 * m_foundDamaged carry the state of the file from one method to the next.
 */
#include "store/reconciliation.h"

#include "store/controlstore.h"
#include "store/tillroll.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace reconciliation {

// Controls that share a date give one entry. The sort is on QDate because the text begins with the
// day: in a descending sort of texts "31/01/2024" would come before "01/02/2024", though February
// is newer.
QStringList DatesOf(const std::vector<Control> &controls)
{
    std::vector<QDate> dates;
    QSet<QString> seen;
    for (const Control &control : controls) {
        const QString group = control.datum.left(10);
        if (seen.contains(group))
            continue;
        seen.insert(group);
        dates.push_back(QDate::fromString(group, QStringLiteral("dd/MM/yyyy")));
    }
    std::sort(dates.begin(), dates.end(), [](const QDate &a, const QDate &b) { return a > b; });
    QStringList texts;
    for (const QDate &date : dates)
        texts << date.toString(QStringLiteral("dd/MM/yyyy"));
    return texts;
}

QString PutBackQuestion(const QString &file, const Finding &finding)
{
    return QStringLiteral(
               "In %1 ontbreken %2 van de %3 controles die deze computer erin heeft bewaard (van %4), "
               "bijvoorbeeld omdat er een oudere kopie is teruggezet. Ze staan in de kasrol van "
               "deze computer.\nWil je ze terugzetten in Controle.mdb? Bij \"Nee\" komen ze in een "
               "apart bestand Controle-gered.")
        .arg(QDir::toNativeSeparators(file))
        .arg(finding.missing.size())
        .arg(finding.controls)
        .arg(DatesOf(finding.missing).join(QLatin1String(", ")));
}

QString RescuedText(const QString &file, const Finding &finding, const rescue::Made &made)
{
    // An empty path means that no rescue was made, so the second text lists the rings themselves.
    // In both texts the two strings go in with one call, so that a percent sign with a digit in a
    // path is not taken for a place marker.
    if (!made.path.isEmpty())
        return QStringLiteral("De %1 controles die in %2 ontbraken staan nu in %3. Controle.mdb is niet "
                              "veranderd.")
            .arg(finding.missing.size())
            .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(made.path));
    QStringList codes;
    for (const Control &control : finding.missing)
        codes << control.chipring;
    return QStringLiteral("De %1 controles die in %2 ontbraken konden niet in een apart bestand worden "
                          "bewaard (is de schijf vol?). Ze blijven in de kasrol van deze computer; Tessaro "
                          "vraagt er bij de volgende start weer naar. De ringen: %3.")
        .arg(finding.missing.size())
        .arg(QDir::toNativeSeparators(file), codes.join(QLatin1String(", ")));
}

QString NightLine(const QString &file, int night, int missing, const QString &where)
{
    const QString name = QFileInfo(file).fileName();
    if (missing == 0)
        return QStringLiteral("Alle %1 controles van deze avond staan in %2.").arg(night).arg(name);
    if (where.isEmpty())
        return QStringLiteral("%1 controles staan niet in %2, alleen in de kasrol.").arg(missing).arg(name);
    return QStringLiteral("%1 controles staan niet in %2 maar in %3.")
        .arg(missing)
        .arg(name, QFileInfo(where).fileName());
}

QString InUseLine(const QString &file)
{
    return QStringLiteral("%1 is in gebruik door een ander programma; de controles zijn nog niet nagelezen.")
        .arg(QFileInfo(file).fileName());
}

QString PutBackLine(const QString &file, int putBack)
{
    return QStringLiteral("%1 controles uit de kasrol zijn teruggezet in %2.")
        .arg(putBack)
        .arg(QFileInfo(file).fileName());
}

} // namespace reconciliation

// ---- the store's side: the roll it writes, and the file reconciled with it

void ControlStore::UseTillRoll(const QString &folder)
{
    // An empty folder leaves m_roll null, which turns the roll off: AppendToRoll then does
    // nothing, FindMissingFromRoll returns an empty Finding and SettleInRescue records nothing.
    m_roll = folder.isEmpty() ? nullptr : std::make_unique<tillroll::TillRoll>(folder);
    if (!m_roll)
        return;
    m_roll->Prune(m_clock().toUTC().addDays(-tillroll::KeptDays));
    // A failure is logged and not thrown, so the store works on without a usable roll. m_roll
    // stays set, and later appends are still tried.
    if (QString why; !m_roll->Prepare(&why))
        qCWarning(lcStore) << "the till roll cannot be made:" << why;
}

// Takes the path and identity the store holds at this moment, so call it while they still belong
// to the file concerned. The note is empty for AppendToRoll and is the rescue's path for a Settled
// record.
tillroll::Record ControlStore::RollRecord(tillroll::Kind kind, const Control &control, const QString &note)
{
    tillroll::Record record;
    record.kind = kind;
    record.written = m_clock().toUTC();
    record.file = m_path;
    record.identity = tillroll::IdentityText(m_identity, m_seen.fileId);
    record.control = control;
    record.note = note;
    return record;
}

void ControlStore::AppendToRoll(tillroll::Kind kind, const Control &control)
{
    if (m_roll)
        m_roll->Append(RollRecord(kind, control, QString()));
}

// Counts rings, not registrations: a ring stored twice for one club counts once, whatever the
// letter case of the club. The newline keeps the parts apart; without it club "12" with ring "34"
// and club "123" with ring "4" would both give "1234".
int ControlStore::NightControls() const
{
    QSet<QString> different;
    for (const Control &control : m_session)
        different.insert(control.club.toUpper() + QLatin1Char('\n') + control.chipring);
    return int(different.size());
}

reconciliation::Finding ControlStore::FindMissingFromRoll(accounting::Reading reading)
{
    reconciliation::Finding finding;
    if (!m_connection || !m_checkedWhole || !m_roll)
        return finding;
    RequireSameFile(rescue::Moment::Reading);
    const std::vector<Control> pending = tillroll::Pending(tillroll::Read(m_roll->Folder()), m_path);
    const accounting::Count count = accounting::ReadBack(m_path, pending, reading, WhileWaitingAside());
    // AccountForSession ends in a throw when it finds the session's controls missing or the file
    // damaged. If it returns, the empty Finding keeps the roll's controls from being offered for
    // this file.
    if (count.damaged) {
        // Never written into again: what this session stored goes into a rescue, as without a roll.
        AccountForSession(reading);
        return finding;
    }
    finding.controls = count.controls;
    finding.missing = count.missingOnes;
    finding.inUse = count.inUse;
    finding.problems = count.problems;
    return finding;
}

void ControlStore::PutBack(const std::vector<Control> &controls)
{
    RequireCheckEnded();
    // Set before the write, so that it holds even when a later step throws.
    m_dateGroupsChanged = true;
    const char *what = "Het terugzetten van de controles uit de kasrol";
    // The controls share one transaction, and Commit is reached only after AddControlsTo has
    // returned. tx is still needed after the commit, because RequireOwnCommit gets the file id
    // from it.
    const auto tx = BeginWrite(what);
    AddControlsTo(*m_connection, controls, what);
    tx->Commit();
    RequireOwnCommit(tx->FileId());
}

rescue::Made ControlStore::SettleInRescue(const std::vector<Control> &controls)
{
    // Without a source connection the rescue starts empty, so it holds these controls and not the
    // rest of the file.
    rescue::Made made = rescue::Write(QFileInfo(m_path).absolutePath(), nullptr, [&](Connection &connection) {
        return AddControlsTo(connection, controls, "Het bewaren van de ontbrekende controles");
    });
    // Settled goes on the roll after the rescue has its final name. Recorded sooner, a failed
    // rescue would leave controls marked as settled in a file that does not exist.
    if (!made.path.isEmpty() && m_roll) {
        std::vector<tillroll::Record> settled;
        for (const Control &control : controls)
            settled.push_back(RollRecord(tillroll::Kind::Settled, control, made.path));
        m_roll->Append(settled);
    }
    return made;
}

QStringList ControlStore::RemoveRescueLeftovers()
{
    // File times are the system clock's.
    return rescue::RemoveLeftovers(QFileInfo(m_path).absolutePath(), QDateTime::currentDateTime());
}

// ---- the night reconciled

void ControlStore::AccountForSession(accounting::Reading reading)
{
    // Before the check of a large file has ended, what was saved meanwhile is read back all the same.
    if (!m_connection || m_foundDamaged || (!m_checkedWhole && m_session.empty()))
        return;
    RequireSameFile(rescue::Moment::Reading);
    const accounting::Count count = accounting::ReadBack(m_path, m_session, reading, WhileWaitingAside());
    // Damage alone is enough: RescueSession then runs with missing at 0, and AccountText speaks of
    // a damaged file instead of missing controls.
    if (count.missing == 0 && !count.damaged)
        return;
    RescueSession(count.missing, count.controls, count.problems);
}

// The session's controls into a rescue, from what the program holds; nothing more is written into the file.
void ControlStore::RescueSession(int missing, int controls, const QString &problems)
{
    // Both flags change before the rescue is tried, so they hold however it ends:
    // FindMissingFromRoll returns an empty Finding from now on, and AccountForSession returns at
    // once instead of making a second rescue.
    m_checkedWhole = false;
    m_foundDamaged = true;
    rescue::Made made =
        controls == 0
            ? rescue::Made{}
            : rescue::Write(QFileInfo(m_path).absolutePath(), nullptr,
                            [this](Connection &connection) { return AddSessionControls(connection); });
    // Must come before AccountText, which reads the codes and onRoll from made when there is no
    // rescue; rescue::Write does not fill them.
    TellCodes(made);
    const QString text = rescue::AccountText(m_path, missing, controls, made);
    qCWarning(lcStore) << text << problems << made.details;
    // Thrown after a successful rescue too, so AccountForSession never returns normally from this
    // path.
    throw StoreError(text, problems + QLatin1Char('\n') + made.details);
}
