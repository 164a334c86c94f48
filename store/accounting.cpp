#include "store/accounting.h"

#include "store/connection.h"
#include "store/storeerror.h"

#include <QDateTime>
#include <QSet>

namespace accounting {

namespace {

constexpr std::size_t ControlsPerReadLock = 200;

QString selectStatement()
{
    // The columns come in the order of ControlColumns, so an index into that table is also the
    // column's index in the row; holds depends on this.
    QStringList names;
    for (const ControlColumn &column : ControlColumns)
        names << QLatin1String(column.name);
    return QStringLiteral(
               "SELECT %1 FROM controle WHERE club = :club COLLATE NOCASE AND chipring = :chipring")
        .arg(names.join(QLatin1String(", ")));
}

QDateTime storedTime(const QString &datum)
{
    return QDateTime::fromString(datum, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// The control is in the file when its row holds the same forms and, as its time, this control's or a later
// one: another desk on the same file may have registered the ring again since (and typed the club in other
// letter case), while an older copy put back holds an earlier time, or no row at all.
bool holds(QSqlQuery &rows, const Control &control)
{
    // For a control of 24/12/2026 21:38:18, a row of 21:40:00 passes and one of 21:30:00 does not.
    // If this control's own time cannot be parsed, only identical text passes.
    const QDateTime saved = storedTime(control.datum);
    while (rows.next()) {
        bool same = true;
        for (std::size_t i = 0; i < ControlColumns.size() && same; ++i) {
            const QString held = rows.value(int(i)).toString();
            // A reference to the control's own field, so that comparing addresses tells which
            // column this is without looking at its name.
            const QString &own = control.*ControlColumns[i].field;
            if (&own == &control.club)
                same = held.compare(own, Qt::CaseInsensitive) == 0;
            else if (&own == &control.datum)
                same = held == own || (saved.isValid() && storedTime(held) > saved);
            else
                same = held == own;
        }
        if (same)
            return true;
    }
    return false;
}

// The last stored of each ring and club: a ring registered twice was updated in place.
std::vector<const Control *> lastOfEach(const std::vector<Control> &session)
{
    // The pointers lead into session, which must stay unchanged while they are used. Walking
    // backwards makes the first one met the last one stored.
    std::vector<const Control *> last;
    QSet<QString> seen;
    for (auto it = session.rbegin(); it != session.rend(); ++it) {
        // The newline keeps the two parts apart: without it club AB with ring 1 and club A with
        // ring B1 would share the key AB1.
        const QString key = it->club.toUpper() + QLatin1Char('\n') + it->chipring;
        if (!seen.contains(key)) {
            seen.insert(key);
            last.push_back(&*it);
        }
    }
    return last;
}

} // namespace

Count ReadBack(const QString &path, const std::vector<Control> &session, Reading reading,
               const std::function<void(int waitedMs)> &whileWaiting)
{
    const std::vector<const Control *> controls = lastOfEach(session);
    Count count;
    count.controls = int(controls.size());
    if (controls.empty() && reading == Reading::ReadBack)
        return count;
    try {
        Connection connection(path, Connection::Mode::ReadOnly, "account");
        if (whileWaiting)
            connection.WaitForLocksWith(whileWaiting);
        if (!connection.Opened())
            connection.Fail("Het nalezen van de controles", connection.LastError());
        if (reading == Reading::ReadBackAndQuickCheck) {
            QSqlQuery check(connection.Db());
            QStringList lines;
            if (check.exec(QStringLiteral("PRAGMA quick_check(20)"))) {
                while (check.next())
                    lines << check.value(0).toString();
            }
            if (const QSqlError error = check.lastError(); error.isValid()) {
                // Another program's lock, or another desk's journal this reader may not play back: in use,
                // not damage.
                if (connection.InUse(error))
                    connection.Fail("Het nakijken van het bestand", error);
                lines << error.text();
            }
            if (lines != QStringList{QStringLiteral("ok")}) {
                count.damaged = true;
                count.problems = lines.join(QLatin1Char('\n'));
            }
        }
        const char *what = "Het nalezen van de controles";
        QSqlQuery rows = connection.Prepared(selectStatement());
        rows.setForwardOnly(true);
        std::size_t read = 0;
        for (const Control *control : controls) {
            // A read transaction of a bounded number of controls: another desk's commit waits for a
            // moment at most, however long the session.
            if (read % ControlsPerReadLock == 0) {
                if (read > 0)
                    connection.ExecText(QStringLiteral("ROLLBACK"), what);
                connection.ExecText(QStringLiteral("BEGIN"), what);
            }
            ++read;
            rows.bindValue(QStringLiteral(":club"), control->club);
            rows.bindValue(QStringLiteral(":chipring"), control->chipring);
            connection.Exec(rows, what);
            if (!holds(rows, *control)) {
                ++count.missing;
                count.missingOnes.push_back(*control);
            }
            if (rows.lastError().isValid())
                connection.Fail(what, rows.lastError());
            rows.finish();
        }
        rows = QSqlQuery();
        if (read > 0)
            connection.ExecText(QStringLiteral("ROLLBACK"), what);
    } catch (const InUseError &e) {
        count.missing = 0;
        count.missingOnes.clear();
        count.inUse = true;
        count.problems = e.details();
        qCWarning(lcStore) << "read back" << path << "in use" << e.details();
        return count;
    } catch (const StoreError &e) {
        count.missing = count.controls;
        count.missingOnes.clear();
        for (const Control *control : controls)
            count.missingOnes.push_back(*control);
        count.damaged = true;
        count.problems += QLatin1Char('\n') + e.message() + QLatin1Char('\n') + e.details();
    }
    if (count.missing > 0 || count.damaged)
        qCWarning(lcStore) << "read back" << path << count.missing << "of" << count.controls << "missing"
                           << count.problems;
    return count;
}

} // namespace accounting
