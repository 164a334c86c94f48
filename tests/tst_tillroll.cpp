/*
 * Checks the till roll end to end: records go in through TillRoll::Append, come back through Read,
 * and Pending works out from that reading which controls of one file are still open. Between those
 * steps some tests damage the file by hand, prune it or open a second TillRoll on the same folder.
 * The fixture gives each test function, and each of its data rows, a new temporary folder, so a
 * test starts with no roll at all. Controls and marks are built by two helpers on a fixed clock.
 */
#include "store/storeerror.h"
#include "store/tillroll.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tillroll;

// The till roll on a real file in a temporary folder (never the user's own application data folder).
class tst_TillRoll : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordsReadBackAsWritten();
    void damagedLastRecordIsPassedOver_data();
    void damagedLastRecordIsPassedOver();
    void appendAfterATornRecordStartsALine();
    void pendingIsPerFile();
    void laterRecordOfARingReplacesTheEarlier();
    void wissenAndSettlementEndWhatCameBefore_data();
    void wissenAndSettlementEndWhatCameBefore();
    void oneSyncPerRecord();
    void pruningDropsOnlyOldRecords();
    void pruningWithNothingOldLeavesTheFile();
    void appendIntoAnUnwritableFolderFails();
    void appendAfterAnotherWindowPruned();

private:
    Record control(const QString &file, const QString &ring, const QString &club, const QString &datum,
                   qint64 daysAgo = 0) const;
    Record mark(Kind kind, const QString &file) const;
    QByteArray rollBytes() const;

    // Held by pointer so that init and cleanup can swap the folder between tests.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_a, m_b;
    // A fixed moment, so ages and cut-offs come out the same on whatever day the tests run. It is
    // in UTC, where addDays meets no change to summer time.
    QDateTime m_now = QDateTime(QDate(2027, 1, 4), QTime(10, 0), Qt::UTC);
};

// Qt Test runs this before each test function and each data row; when a check in here fails, the
// test itself is not run.
void tst_TillRoll::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Two files of the same name in different folders, so telling them apart takes the whole path.
    // No test creates them: a record needs only the path.
    m_a = m_dir->filePath(QStringLiteral("club/Controle.mdb"));
    m_b = m_dir->filePath(QStringLiteral("other/Controle.mdb"));
}

// Runs when the locals of the test, its TillRoll among them, are already gone, so the folder is
// not removed from under a roll still in use.
void tst_TillRoll::cleanup()
{
    m_dir.reset();
}

// Builds a control for one ring and club. Only written moves back with daysAgo; datum is the
// caller's text, so a test about age passes both. With daysAgo 395, written becomes 5 December
// 2025.
Record tst_TillRoll::control(const QString &file, const QString &ring, const QString &club,
                             const QString &datum, qint64 daysAgo) const
{
    Record record;
    record.kind = Kind::Control;
    record.written = m_now.addDays(-daysAgo);
    record.file = file;
    record.identity = QStringLiteral("1:2:3");
    record.control = ControlOf(ring, club);
    record.control.datum = datum;
    return record;
}

// Carries only a kind, a time and a file; identity and control keep their defaults, since a mark
// speaks of a whole file and not of one ring.
Record tst_TillRoll::mark(Kind kind, const QString &file) const
{
    Record record;
    record.kind = kind;
    record.written = m_now;
    record.file = file;
    return record;
}

// Reads the roll straight from disk, past Read, so a test can count lines or compare bytes. Gives
// an empty array when the file cannot be opened, as when there is no roll yet.
QByteArray tst_TillRoll::rollBytes() const
{
    QFile file(QDir(m_dir->path()).filePath(FileName()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_TillRoll::recordsReadBackAsWritten()
{
    TillRoll roll(m_dir->path());
    // The club holds a tab, a newline and a percent sign, and the note a letter outside ASCII:
    // characters that could upset a record kept on one line.
    Record odd = control(m_a, QStringLiteral("01239AEF"), QStringLiteral("a\tb\nc %"),
                         QStringLiteral("04/01/2027 10:00:01"));
    odd.note = QStringLiteral("é");
    roll.Append(odd);
    roll.Append(mark(Kind::Settled, m_b));
    const Reading reading = Read(m_dir->path());
    QCOMPARE(reading.bad, 0);
    QCOMPARE(reading.records.size(), std::size_t(2));
    const Record &back = reading.records[0];
    QCOMPARE(back.kind, Kind::Control);
    QCOMPARE(back.written, odd.written);
    // The path comes back in its cleaned form, so the expected one is cleaned too.
    QCOMPARE(back.file, QDir::cleanPath(m_a));
    QCOMPARE(back.identity, odd.identity);
    // Goes through the column table instead of naming fields, so a column added to ControlColumns
    // is compared here without a change to the test.
    for (const ControlColumn &column : ControlColumns)
        QCOMPARE(back.control.*column.field, odd.control.*column.field);
    QCOMPARE(back.note, odd.note);
    QCOMPARE(reading.records[1].kind, Kind::Settled);
    // One line per record, whatever the texts hold.
    QCOMPARE(rollBytes().count('\n'), 2);
}

// Each row damages the last of two records in one way. Losing just the newline counts as damage
// too: a record is whole only once its line is ended.
void tst_TillRoll::damagedLastRecordIsPassedOver_data()
{
    QTest::addColumn<int>("cut");  // bytes cut from the end
    QTest::addColumn<int>("flip"); // a byte changed this far from the end (0: none)
    QTest::newRow("torn in its checksum") << 5 << 0;
    QTest::newRow("torn in the middle") << 40 << 0;
    QTest::newRow("only its newline lost") << 1 << 0;
    QTest::newRow("a changed ring") << 0 << 60;
    QTest::newRow("a changed checksum") << 0 << 3;
}

void tst_TillRoll::damagedLastRecordIsPassedOver()
{
    QFETCH(int, cut);
    QFETCH(int, flip);
    {
        // The roll goes out of scope with this block, before the file is rewritten from outside.
        TillRoll roll(m_dir->path());
        roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                            QStringLiteral("04/01/2027 10:00:01")));
        roll.Append(control(m_a, QStringLiteral("22222222"), QStringLiteral("4127"),
                            QStringLiteral("04/01/2027 10:00:02")));
    }
    QByteArray bytes = rollBytes();
    bytes.chop(cut);
    // flip counts from the end with the newline included: 3 means size - 3, two places before the
    // final newline. A byte that is already x becomes y, so the value changes in either case.
    if (flip > 0)
        bytes[bytes.size() - flip] = bytes[bytes.size() - flip] == 'x' ? 'y' : 'x';
    testsupport::writeFile(QDir(m_dir->path()).filePath(FileName()), bytes);

    const Reading reading = Read(m_dir->path());
    // The damaged record is counted in bad and the one before it still reads: damage at the end
    // costs that one record.
    QCOMPARE(reading.bad, 1);
    QCOMPARE(reading.records.size(), std::size_t(1));
    QCOMPARE(reading.records[0].control.chipring, QStringLiteral("11111111"));
}

void tst_TillRoll::appendAfterATornRecordStartsALine()
{
    {
        TillRoll roll(m_dir->path());
        roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                            QStringLiteral("04/01/2027 10:00:01")));
    }
    QByteArray bytes = rollBytes();
    // Leaves the first 30 bytes of a record behind the whole one, without a newline, as a write
    // that stopped halfway would.
    testsupport::writeFile(QDir(m_dir->path()).filePath(FileName()), bytes + bytes.left(30));
    TillRoll roll(m_dir->path());
    // Append has to end the torn line first. Put straight behind it, the new record would be part
    // of a damaged line and be lost with it.
    roll.Append(control(m_a, QStringLiteral("33333333"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:03")));
    const Reading reading = Read(m_dir->path());
    QCOMPARE(reading.bad, 1);
    QCOMPARE(reading.records.size(), std::size_t(2));
    QCOMPARE(reading.records[1].control.chipring, QStringLiteral("33333333"));
}

void tst_TillRoll::pendingIsPerFile()
{
    TillRoll roll(m_dir->path());
    roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:01")));
    roll.Append(control(m_b, QStringLiteral("22222222"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:02")));
    roll.Append(mark(Kind::Wissen, m_b));
    roll.Append(control(m_a, QStringLiteral("33333333"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:03")));
    const Reading reading = Read(m_dir->path());
    // Another file's Wissen ends nothing of this one; the same file named another way is the same file.
    const std::vector<Control> a =
        Pending(reading, m_dir->filePath(QStringLiteral("club/../club/Controle.mdb")));
    QCOMPARE(a.size(), std::size_t(2));
    QCOMPARE(a[0].chipring, QStringLiteral("11111111"));
    QCOMPARE(a[1].chipring, QStringLiteral("33333333"));
    // The only control of m_b was written before its Wissen, so nothing of that file is left.
    QVERIFY(Pending(reading, m_b).empty());
    // Same file name in another folder, with no record of its own: the answer is an empty list,
    // not a match on the name.
    QVERIFY(Pending(reading, m_dir->filePath(QStringLiteral("Controle.mdb"))).empty());
}

// A ring with its club counts once, clubs are compared without regard to case, and the later
// record takes its place at the end. In go 1/abc, 2/abc, 1/ABC and 1/xyz. The third replaces the
// first, which leaves 2/abc, 1/ABC and 1/xyz in that order; xyz is another club and stands beside
// ABC.
void tst_TillRoll::laterRecordOfARingReplacesTheEarlier()
{
    TillRoll roll(m_dir->path());
    roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("abc"),
                        QStringLiteral("04/01/2027 10:00:01")));
    roll.Append(control(m_a, QStringLiteral("22222222"), QStringLiteral("abc"),
                        QStringLiteral("04/01/2027 10:00:02")));
    roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("ABC"),
                        QStringLiteral("04/01/2027 10:00:03")));
    roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("xyz"),
                        QStringLiteral("04/01/2027 10:00:04")));
    const std::vector<Control> pending = Pending(Read(m_dir->path()), m_a);
    QCOMPARE(pending.size(), std::size_t(3));
    QCOMPARE(pending[0].chipring, QStringLiteral("22222222"));
    QCOMPARE(pending[1].datum, QStringLiteral("04/01/2027 10:00:03"));
    QCOMPARE(pending[1].club, QStringLiteral("ABC"));
    QCOMPARE(pending[2].club, QStringLiteral("xyz"));
}

// Both kinds must have the same effect on Pending, so one test body runs for each.
void tst_TillRoll::wissenAndSettlementEndWhatCameBefore_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("Wissen") << Kind::Wissen;
    QTest::newRow("settled in a rescue") << Kind::Settled;
}

void tst_TillRoll::wissenAndSettlementEndWhatCameBefore()
{
    QFETCH(Kind, kind);
    TillRoll roll(m_dir->path());
    roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:01")));
    roll.Append(control(m_a, QStringLiteral("22222222"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:02")));
    roll.Append(mark(kind, m_a));
    QVERIFY(Pending(Read(m_dir->path()), m_a).empty());
    // Same ring and club as before the mark. A mark ends only what lies before it, so this record
    // is pending again, with its own datum.
    roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:05")));
    const std::vector<Control> pending = Pending(Read(m_dir->path()), m_a);
    QCOMPARE(pending.size(), std::size_t(1));
    QCOMPARE(pending[0].datum, QStringLiteral("04/01/2027 10:00:05"));
}

// Each Append must sync by itself. Appends that shared a sync would give a count below five, and a
// power cut could then take records whose Append had already returned.
void tst_TillRoll::oneSyncPerRecord()
{
    TillRoll roll(m_dir->path());
    for (int i = 0; i < 5; ++i)
        roll.Append(control(m_a, QStringLiteral("1111111%1").arg(i), QStringLiteral("4127"),
                            QStringLiteral("04/01/2027 10:00:01")));
    QCOMPARE(roll.Syncs(), 5);
}

void tst_TillRoll::pruningDropsOnlyOldRecords()
{
    {
        TillRoll roll(m_dir->path());
        roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                            QStringLiteral("01/11/2025 10:00:01"), 430));
        roll.Append(control(m_a, QStringLiteral("22222222"), QStringLiteral("4127"),
                            QStringLiteral("30/11/2025 10:00:01"), 401));
        roll.Append(control(m_a, QStringLiteral("33333333"), QStringLiteral("4127"),
                            QStringLiteral("05/12/2025 10:00:01"), 395));
        roll.Append(control(m_a, QStringLiteral("44444444"), QStringLiteral("4127"),
                            QStringLiteral("04/01/2027 10:00:01")));
    }
    // Adds a torn tail without a newline, for Prune to clear away along with the old records.
    testsupport::writeFile(QDir(m_dir->path()).filePath(FileName()), rollBytes() + "torn");
    TillRoll roll(m_dir->path());
    // The records of 430 and 401 days and the torn tail make the 3. The one of 395 days stays, so
    // the limit in KeptDays lies between 395 and 401 days.
    QCOMPARE(roll.Prune(m_now.addDays(-KeptDays)), 3);
    const Reading reading = Read(m_dir->path());
    QCOMPARE(reading.bad, 0);
    QCOMPARE(reading.records.size(), std::size_t(2));
    QCOMPARE(reading.records[0].control.chipring, QStringLiteral("33333333"));
    QCOMPARE(reading.records[1].control.chipring, QStringLiteral("44444444"));
    // The roll goes on after its rewrite, and nothing is left beside it.
    roll.Append(control(m_a, QStringLiteral("55555555"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:05")));
    QCOMPARE(Read(m_dir->path()).records.size(), std::size_t(3));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{FileName()});
}

void tst_TillRoll::pruningWithNothingOldLeavesTheFile()
{
    TillRoll roll(m_dir->path());
    QCOMPARE(roll.Prune(m_now.addDays(-KeptDays)), 0); // no roll yet: none is made
    QVERIFY(!QFile::exists(roll.Path()));
    roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                        QStringLiteral("04/01/2027 10:00:01")));
    // The only record is as new as m_now, so Prune has nothing to drop and the file must stay the
    // same byte for byte.
    const QByteArray before = rollBytes();
    QCOMPARE(roll.Prune(m_now.addDays(-KeptDays)), 0);
    QCOMPARE(rollBytes(), before);
}

void tst_TillRoll::appendIntoAnUnwritableFolderFails()
{
    // A file where the roll's folder should be: nothing can be made there.
    const QString blocked = m_dir->filePath(QStringLiteral("blocked"));
    testsupport::writeFile(blocked, "x");
    // Stands outside the try: making a TillRoll on an impossible folder must not throw, the
    // failure belongs to the first Append.
    TillRoll roll(blocked + QStringLiteral("/Tessaro"));
    try {
        roll.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                            QStringLiteral("04/01/2027 10:00:01")));
        QFAIL("the append did not fail");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("kasrol")), qPrintable(e.message()));
    }
}

// Two windows of one user share the roll: one that prunes puts a new file in its place, and the other's
// next record goes into that file, not into the one it had open.
void tst_TillRoll::appendAfterAnotherWindowPruned()
{
    TillRoll first(m_dir->path());
    // Makes first open the roll before second prunes it, and supplies the one record old enough to
    // go.
    first.Append(control(m_a, QStringLiteral("11111111"), QStringLiteral("4127"),
                         QStringLiteral("01/11/2025 10:00:01"), 430));
    first.Append(control(m_a, QStringLiteral("22222222"), QStringLiteral("4127"),
                         QStringLiteral("04/01/2027 10:00:01")));
    TillRoll second(m_dir->path());
    const int pruned = second.Prune(m_now.addDays(-KeptDays));
#ifdef Q_OS_WIN
    QCOMPARE(pruned, 0); // Windows replaces no file another window has open: pruned at a later start
#else
    QCOMPARE(pruned, 1);
#endif
    first.Append(control(m_a, QStringLiteral("33333333"), QStringLiteral("4127"),
                         QStringLiteral("04/01/2027 10:00:02")));
    const Reading reading = Read(m_dir->path());
    // Three appends less what was pruned: 3 on Windows, 2 elsewhere. With 33333333 as the last
    // record, first has written to the file that now stands at the roll's path.
    QCOMPARE(reading.records.size(), std::size_t(3 - pruned));
    QCOMPARE(reading.records.back().control.chipring, QStringLiteral("33333333"));
}

// The moc include below has to stay, because the class with Q_OBJECT is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_TillRoll)
#include "tst_tillroll.moc"
