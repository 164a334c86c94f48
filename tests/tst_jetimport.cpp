/*
 * Tests reading an Access file through a separate reader program and replacing it with the
 * program's own database. A test that takes a file over puts a Controle.mdb in a fresh temporary
 * folder and runs TakeOverJetFile on it, with the real reader on a fixture or a fake reader on
 * generated rows. What it then finds is compared with a fixture's CSV, the generator's rows, or
 * hashes of the folder's files made beforehand. Other tests feed the stream parser directly, or
 * throw out of the step callback to stop halfway and let RecoverTakeOver put the folder right.
 */
#include "takeover/takeover.h"

#include "store/controlstore.h"
#include "store/dbfile.h"
#include "takeover/accesscolumns.h"
#include "takeover/jetstream.h"

#include "generatedrows.h"
#include "testsupport.h"

#include <QLockFile>
#include <QRandomGenerator>
#include <QSqlQueryModel>
#include <QtTest>
#include <filesystem>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#else
#include <windows.h>
#endif

using testsupport::queryTexts;

// Taking over an older program's Access file, against real Jet 4 files and their expected rows.
class tst_JetImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void detect_data();
    void detect();
    void fixtures_data();
    void fixtures();
    void takeOver_data();
    void takeOver();
    void oddRingCodes_data();
    void oddRingCodes();
    void backupNameTaken();
    void crashingReaderLeavesAllAsItWas();
    void parser_data();
    void parser();
    void formsTheAccessTableLacks_data();
    void formsTheAccessTableLacks();
    void damagedStream_data();
    void damagedStream();
    void damagedFile_data();
    void damagedFile();
    void takeOverFaults_data();
    void takeOverFaults();
    void readerMisbehaves_data();
    void readerMisbehaves();
    void mutatedFiles_data();
    void mutatedFiles();
    void stopAtEachStep_data();
    void stopAtEachStep();
    void intentWriteFails();
    void unreadableIntent_data();
    void unreadableIntent();

private:
    static QString fixture(const QString &name)
    {
        return testsupport::jetFixtures() + QLatin1Char('/') + name;
    }
    // The real reader is used with the Access fixtures and the fake one with files from writeFake.
    // They are not interchangeable: the fake one sends generated rows or goes wrong on demand,
    // which lets a test set the number of rows or the kind of failure.
    static QString reader() { return testsupport::helperProgram(QStringLiteral("tessaro-jetreader")); }
    static QString fakeReader() { return testsupport::helperProgram(QStringLiteral("fakejetreader")); }
    // The mode, such as "rows 40" or "crash", goes into a file named Controle.mdb that the program
    // still takes for an Access file, so the take-over follows its usual path up to the reader. An
    // empty return value means failure, and callers check for it.
    QString writeFake(const QByteArray &mode) const
    {
        return testsupport::writeFakeAccessFile(m_dir->filePath(QStringLiteral("Controle.mdb")), mode);
    }
    // Every row of the table, all five columns, in order.
    static QList<QStringList> storedRows(const QString &db);
    // Row i as the generator makes it. generatedrows::stream, which the parser tests feed, comes
    // from the same generator, so the expected rows need no list of their own and a mismatch
    // points to what lies between the stream and the result.
    static QStringList generatedRow(long i)
    {
        QStringList row;
        for (const std::string &field : generatedrows::row(i))
            row << QString::fromStdString(field);
        return row;
    }
    static QList<QStringList> expectedRows(const QString &csvPath);
    QMap<QString, QByteArray> folderState() const;
    // A take-over (of the fake reader's rows) stopped at a step, as a kill would stop it, but in this
    // process.
    bool stopTakeOverAt(const QString &step);
    // The folder after a take-over of those rows: the backup is the original, Controle.mdb holds them.
    void verifyTakenOver(const QByteArray &originalHash);
    // The Access files are part of the repository (tests/fixtures/jet): each one missing is named.
    static QString missingFixtures()
    {
        // The damaged fixture is listed without a CSV because no row of it is ever expected. The
        // result serves twice in each QVERIFY2: empty lets the test go on, and otherwise it is the
        // message that names each absent file with its path.
        QStringList missing;
        for (const char *name :
             {"Controle-2000.mdb", "Controle-2000.mdb.csv", "Controle-2003.mdb", "Controle-2003.mdb.csv",
              "Controle-erased.mdb", "Controle-erased.mdb.csv", "Controle-corrupt.mdb"}) {
            if (!QFileInfo::exists(fixture(QLatin1String(name))))
                missing << fixture(QLatin1String(name));
        }
        return missing.isEmpty() ? QString()
                                 : QStringLiteral("missing: ") + missing.join(QStringLiteral(", "));
    }
    static bool underWine()
    {
#ifdef Q_OS_WIN
        // Wine's own ntdll exports this function and that of Windows does not, so finding it tells
        // the two apart while running. Tests that rest on something wine does not do are skipped
        // by it.
        return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
        return false;
#endif
    }

    // Replaced in init(), which Qt Test calls before every test function and every data row. The
    // old folder is deleted with the old object, so no row sees files left by an earlier one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_JetImport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

// The rows of a fixture's CSV: quoted values with doubled quotes, NULL unquoted for a missing value
// (which arrives as the empty text).
QList<QStringList> tst_JetImport::expectedRows(const QString &csvPath)
{
    // A small state machine over the whole text. For the line "a ""b""",NULL the first quote opens
    // the field, each doubled quote adds one quote mark, the last quote closes it and the comma
    // stores a "b" as the first field. NULL, which never had quotes, is then stored as the empty
    // text.
    const QString text = QString::fromUtf8(testsupport::readFile(csvPath));
    QList<QStringList> rows;
    QStringList row;
    QString field;
    // inQuotes holds only between the quotes, while quoted stays set until the field ends. Both
    // are needed: at the comma the quotes are closed already, and only quoted still tells a text
    // that reads "NULL" from a missing value.
    bool quoted = false, inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            // This test must come before the one for a single quote. Otherwise the first of two
            // doubled quotes would end the field, and a comma or newline later in the value would
            // be taken for a separator.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            inQuotes = quoted = true;
        } else if (c == u',' || c == u'\n') {
            row << (!quoted && field == QLatin1String("NULL") ? QString() : field);
            field.clear();
            quoted = false;
            if (c == u'\n') {
                rows << row;
                row.clear();
            }
        } else if (c != u'\r') {
            // A carriage return outside quotes is dropped, so lines ending in CR LF and in LF give
            // the same rows. Inside quotes it is part of the value and is kept by the branch
            // above.
            field += c;
        }
    }
    // Stores a last row that has no newline after it. If the text ends in a newline, both row and
    // field are empty here and no extra row appears. The header must be present, since it is
    // removed without a look at what it holds.
    if (!row.isEmpty() || !field.isEmpty())
        rows << (row << field);
    rows.removeFirst(); // the header line
    return rows;
}

// The callback throws a type of its own, which no handler for ImportError matches, and it is
// caught only here. The result is false when the take-over ran to its end without meeting the
// step, so a step renamed in the program fails the test instead of leaving it to check a finished
// take-over. An ImportError is passed on to the caller.
bool tst_JetImport::stopTakeOverAt(const QString &step)
{
    struct Stopped
    {
    };
    TakeOverOptions options;
    options.step = [&](const char *name) {
        if (step == QLatin1String(name))
            throw Stopped();
    };
    try {
        TakeOverJetFile(m_dir->path(), fakeReader(), options);
    } catch (const Stopped &) {
        return true;
    }
    return false;
}

void tst_JetImport::verifyTakenOver(const QByteArray &originalHash)
{
    // Hidden and system files are listed too, so a lock, an intent or a half-made database left
    // behind makes the lists differ. QDir sorts by name, and the hyphen sorts before the dot,
    // which is why the backup comes first.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"Controle-access.mdb", "Controle.mdb"}));
    QCOMPARE(testsupport::fileHash(m_dir->filePath(QStringLiteral("Controle-access.mdb"))), originalHash);
    const QList<QStringList> rows = storedRows(m_dir->filePath(QStringLiteral("Controle.mdb")));
    // Both callers write the fake file with the mode "rows 40", and this number has to follow that
    // mode. The count is checked before the loop so that the loop does not index past the end of a
    // shorter list.
    QCOMPARE(rows.size(), 40);
    for (int i = 0; i < 40; ++i)
        QCOMPARE(rows[i], generatedRow(i));
}

QMap<QString, QByteArray> tst_JetImport::folderState() const
{
    // Maps each file name to the hash of its contents. Two states are equal only when the same
    // names hold the same bytes, so one comparison notices a file added, removed, renamed or
    // changed. Subfolders and file times are not part of it.
    QMap<QString, QByteArray> state;
    for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden))
        state.insert(name, testsupport::fileHash(m_dir->filePath(name)));
    return state;
}

void tst_JetImport::detect_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("version");
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // Four bytes, the 15 characters of the name and a closing zero make 20, so the version is the
    // byte at offset 20: 1 for Jet 4 and 0 for Jet 3. The row "too short" is this head without
    // that byte.
    const QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    QTest::addColumn<int>("offered"); // what the window is told is there to take over
    QTest::newRow("Jet 4") << (jet + '\x01' + QByteArray(100, 'x')) << int(dbfile::JetVersion::Jet4) << 4;
    QTest::newRow("Jet 3") << (jet + '\x00' + QByteArray(100, 'x')) << int(dbfile::JetVersion::Jet3) << 3;
    QTest::newRow("ACE") << (QByteArray("\x00\x01\x00\x00Standard ACE DB\x00", 20) + '\x02')
                         << int(dbfile::JetVersion::None) << 0;
    QTest::newRow("SQLite") << QByteArray("SQLite format 3\0", 16) << int(dbfile::JetVersion::None) << 0;
    QTest::newRow("too short") << jet << int(dbfile::JetVersion::None) << 0;
    QTest::newRow("empty") << QByteArray() << int(dbfile::JetVersion::None) << 0;
}

void tst_JetImport::detect()
{
    QFETCH(QByteArray, head);
    QFETCH(int, version);
    QFETCH(int, offered);
    // The same bytes are tried under two names. DetectJetFile goes by the contents and is given
    // x.mdb, while AccessVersionToTakeOver looks in the folder for Controle.mdb and must find
    // nothing until the file has that name.
    const QString path = testsupport::writeFile(m_dir->filePath(QStringLiteral("x.mdb")), head);
    QCOMPARE(int(dbfile::DetectJetFile(path)), version);
    QCOMPARE(AccessVersionToTakeOver(m_dir->path()), 0); // no Controle.mdb yet
    testsupport::writeFile(m_dir->filePath(QStringLiteral("Controle.mdb")), head);
    QCOMPARE(AccessVersionToTakeOver(m_dir->path()), offered);
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    // The heads above are made by hand. This one comes from a real file, so the test does not rest
    // on those bytes alone.
    QCOMPARE(dbfile::DetectJetFile(fixture(QStringLiteral("Controle-2003.mdb"))), dbfile::JetVersion::Jet4);
}

void tst_JetImport::fixtures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Access 2000") << "Controle-2000.mdb";
    QTest::newRow("Access 2003") << "Controle-2003.mdb";
    QTest::newRow("deleted rows stay deleted") << "Controle-erased.mdb";
}

void tst_JetImport::fixtures()
{
    QFETCH(QString, name);
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    const QList<QStringList> expected = expectedRows(fixture(name + QStringLiteral(".csv")));
    // Without this, an empty CSV and a reader that returns nothing would agree, and the test would
    // pass with no row compared.
    QVERIFY(!expected.isEmpty());
    // Reads straight through the reader, with no folder or database involved. A failure here lies
    // in the reading, while one that shows only in takeOver() lies in the storing or the swap.
    const QList<Control> rows = ReadJetControls(reader(), fixture(name));
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Control &r = rows[i];
        QCOMPARE((QStringList{r.chipring, r.tauris, r.tipes, r.club, r.datum}), expected[i]);
    }
}

void tst_JetImport::takeOver_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("a plain folder") << QString();
    // Windows hands a program's arguments over in the PC's code page, which has no room for most of these.
    QTest::newRow("a folder named in other scripts") << QString::fromUtf8("Duivenclub Ωμέγα 鸽子 Łódź");
}

void tst_JetImport::takeOver()
{
    QFETCH(QString, folder);
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    // With no folder name the temporary folder itself is used, which "." stands for. Otherwise the
    // named folder is made inside it, and its path in other scripts has to reach the reader
    // program unharmed.
    QVERIFY(QDir(m_dir->path()).mkpath(folder.isEmpty() ? QStringLiteral(".") : folder));
    const QDir dir(m_dir->filePath(folder));
    const QString original = fixture(QStringLiteral("Controle-2000.mdb"));
    // The take-over works on a copy, so the fixture keeps its bytes and can be hashed afterwards
    // as the original that the backup has to match.
    QVERIFY(QFile::copy(original, dir.filePath(QStringLiteral("Controle.mdb"))));
    const TakeOverResult result = TakeOverJetFile(dir.path(), reader());
    const QList<QStringList> expected = expectedRows(original + QStringLiteral(".csv"));
    QCOMPARE(result.controls, int(expected.size()));
    QCOMPARE(result.backupPath, dir.filePath(QStringLiteral("Controle-access.mdb")));
    QCOMPARE(testsupport::fileHash(result.backupPath), testsupport::fileHash(original));
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden), (QStringList{"Controle-access.mdb", "Controle.mdb"}));

    // the new file is ours: the controls as written, counted and listed as any other
    ControlStore store;
    store.OpenControlDatabase(dir.path());
    const QString db = dir.filePath(QStringLiteral("Controle.mdb"));
    // Ordering by rowid gives the rows in the order they were stored, which has to be the order of
    // the CSV. Index 3 of an expected row is the club, after the three code columns.
    const QStringList clubs = queryTexts(db, QStringLiteral("SELECT club FROM controle ORDER BY rowid"));
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(clubs[i], expected[i][3]);
    // Makes sure the fixture still holds text beyond ASCII. With plain names alone, the comparison
    // above would pass even if the characters were converted wrongly on the way.
    QVERIFY(clubs.contains(QString::fromUtf8("Liège")) ||
            clubs.join(QString()).contains(QString::fromUtf8("€")));
    QSqlQueryModel model;
    store.LoadDateGroups(model);
    QVERIFY(model.rowCount() > 1);
    QCOMPARE(model.index(model.rowCount() - 1, 0).data().toString(), QStringLiteral("00-00-00"));
    // Each row belongs to exactly one club, so the counts over the distinct clubs must add up to
    // the number taken over. A club whose name was stored in a form the store cannot look up again
    // would make the total fall short.
    int total = 0;
    for (const QString &club : queryTexts(db, QStringLiteral("SELECT DISTINCT club FROM controle")))
        total += store.CountControls(store.OpenClubControls(club));
    QCOMPARE(total, result.controls);
}

void tst_JetImport::oddRingCodes_data()
{
    QTest::addColumn<int>("damaged");
    QTest::newRow("every code a hex code") << 0;
    QTest::newRow("one code damaged into no hex code") << 1;
    // The result and the notice name five codes at most. With seven damaged, all seven are
    // counted, the first five are shown, and the sixth and seventh must not appear in the notice.
    QTest::newRow("more than the notice shows") << 7;
}

// A code's bytes are changed in a copy of a fixture, as a damaged page or a hand-typed code would leave
// them: the row is still taken over, and counted and named in the notice.
void tst_JetImport::oddRingCodes()
{
    QFETCH(int, damaged);
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    const QString original = fixture(QStringLiteral("Controle-2000.mdb"));
    const QList<QStringList> expected = expectedRows(original + QStringLiteral(".csv"));
    QVERIFY(expected.size() > damaged);
    const QString db = m_dir->filePath(QStringLiteral("Controle.mdb"));
    const QStringList odd = testsupport::writeJetFileWithOddCodes(original, db, damaged);
    QCOMPARE(odd.size(), damaged);
    QVERIFY(QFile::exists(db));
    // Checks the helper before the take-over is judged: each code really changed and kept its
    // eight characters. If a code had stayed as it was, the count of odd codes would be wrong for
    // a reason that has nothing to do with the program.
    for (int i = 0; i < damaged; ++i)
        QVERIFY2(odd[i] != expected[i][0] && odd[i].size() == 8, qPrintable(odd[i]));

    const TakeOverResult result = TakeOverJetFile(m_dir->path(), reader());
    QCOMPARE(result.controls, int(expected.size()));
    QCOMPARE(result.oddCodes, damaged);
    QCOMPARE(result.firstOddCodes, odd.mid(0, 5));
    const QString notice = OddCodesNotice(result);
    QCOMPARE(notice.isEmpty(), damaged == 0);
    if (damaged > 0) {
        // The words are cut after "controle" so that they match the singular and the plural, "1
        // controle" as well as "7 controles".
        QVERIFY2(notice.contains(QStringLiteral("%1 controle").arg(damaged)), qPrintable(notice));
        for (const QString &code : odd.mid(0, 5))
            QVERIFY2(notice.contains(code), qPrintable(notice));
        for (const QString &code : odd.mid(5))
            QVERIFY2(!notice.contains(code), qPrintable(notice));
    }
    const QStringList codes = queryTexts(db, QStringLiteral("SELECT chipring FROM controle ORDER BY rowid"));
    QCOMPARE(codes.size(), expected.size());
    // The changed codes belong to the first rows of the table. Those must be stored as damaged,
    // not repaired or left out, and the rows from this index on must still match the CSV.
    for (int i = 0; i < damaged; ++i)
        QCOMPARE(codes[i], odd[i]);
    for (qsizetype i = damaged; i < codes.size(); ++i)
        QCOMPARE(codes[i], expected[i][0]);
}

void tst_JetImport::backupNameTaken()
{
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    QVERIFY(QFile::copy(fixture(QStringLiteral("Controle-erased.mdb")),
                        m_dir->filePath(QStringLiteral("Controle.mdb"))));
    // With the plain backup name and number 2 both taken, the next free name is number 3. The
    // contents of the two older files are compared afterwards, because a rename onto either of
    // them would destroy an earlier backup without any error.
    testsupport::writeFile(m_dir->filePath(QStringLiteral("Controle-access.mdb")), "earlier backup");
    testsupport::writeFile(m_dir->filePath(QStringLiteral("Controle-access-2.mdb")), "another one");
    const TakeOverResult result = TakeOverJetFile(m_dir->path(), reader());
    QCOMPARE(result.controls, 3);
    QCOMPARE(result.backupPath, m_dir->filePath(QStringLiteral("Controle-access-3.mdb")));
    QCOMPARE(testsupport::readFile(m_dir->filePath(QStringLiteral("Controle-access.mdb"))),
             QByteArray("earlier backup"));
    QCOMPARE(testsupport::readFile(m_dir->filePath(QStringLiteral("Controle-access-2.mdb"))),
             QByteArray("another one"));
}

void tst_JetImport::crashingReaderLeavesAllAsItWas()
{
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    QVERIFY(QFile::copy(fixture(QStringLiteral("Controle-corrupt.mdb")),
                        m_dir->filePath(QStringLiteral("Controle.mdb"))));
    const auto before = folderState();
    try {
        // If this returns, QFAIL ends the test at once. Only an ImportError leads on to the check
        // of the message, which must say that the file cannot be read and also name it.
        TakeOverJetFile(m_dir->path(), reader());
        QFAIL("a damaged file cannot be taken over");
    } catch (const ImportError &e) {
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.contains(QStringLiteral("kan niet worden gelezen")) &&
                     text.contains(QStringLiteral("Controle.mdb")),
                 qPrintable(text));
    }
    QCOMPARE(folderState(), before); // no half-made database, the original untouched
}

QList<QStringList> tst_JetImport::storedRows(const QString &db)
{
    // A file that cannot be opened or queried gives an empty list, not an error, so callers have
    // to compare the rows or their number. The connection name is fixed, so one call must be over
    // before the next begins.
    QList<QStringList> rows;
    const QString name = QStringLiteral("storedRows");
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        connection.setDatabaseName(db);
        if (connection.open()) {
            QSqlQuery q(connection);
            if (q.exec(QStringLiteral(
                    "SELECT chipring, Tauris, tipes, club, datum FROM controle ORDER BY rowid"))) {
                while (q.next())
                    rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                        q.value(3).toString(), q.value(4).toString()};
            }
        }
    }
    // The inner block has ended by now, so the query and the connection object are gone. Removing
    // a connection that is still in use makes Qt warn and leaves the query invalid.
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// The reader's output however it is cut into pieces, and what is not a whole stream.
void tst_JetImport::parser_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("piece"); // bytes per feed; 0: random sizes, -1: all at once
    QTest::addColumn<int>("rows");  // -1: malformed, -2: cut short
    // A stream is a first line, then rows of five fields written as length, colon and bytes, with
    // a newline after each row, and a last line with the number of rows. The length counts the
    // bytes, so a field may itself hold a newline or a colon.
    const QByteArray whole = QByteArray::fromStdString(generatedrows::stream(500));
    QTest::newRow("all at once") << whole << -1 << 500;
    QTest::newRow("byte by byte") << whole << 1 << 500;
    QTest::newRow("pieces of 7") << whole << 7 << 500;
    QTest::newRow("random pieces") << whole << 0 << 500;
    QTest::newRow("no rows") << QByteArray("TESSARO-JET 1\nEND 0\n") << 1 << 0;
    // The fields read 0: as empty, 3: as a, newline, b, then 1: as x, 0: as empty and 1: as one
    // space. A parser that looked for the newline to end the row would cut the second field in
    // two, and one that trimmed would lose the last.
    QTest::newRow("an empty field and a field with a newline")
        << QByteArray("TESSARO-JET 1\n0:3:a\nb1:x0:1: \nEND 1\n") << 1 << 1;
    QTest::newRow("other first line") << QByteArray("TESSARO-JET 2\nEND 0\n") << -1 << -1;
    QTest::newRow("end count wrong") << QByteArray(whole).replace("END 500", "END 499") << 0 << -1;
    QTest::newRow("bytes after the end") << whole + "x" << -1 << -1;
    // Cut just before the last line, the bytes are all well formed and feed() accepts them. Only
    // complete() tells that the reader stopped too early, which is the difference between -2 and
    // -1 in the last column.
    QTest::newRow("no end line") << whole.left(whole.lastIndexOf("END")) << 0 << -2;
    QTest::newRow("cut inside a row") << whole.left(whole.size() / 2) << 0 << -2;
    QTest::newRow("length without colon") << QByteArray("TESSARO-JET 1\n3x\nEND 0\n") << 1 << -1;
    QTest::newRow("row without newline") << QByteArray("TESSARO-JET 1\n1:a1:b1:c1:d1:eEND 1\n") << -1 << -1;
    // The data announced never comes, yet the expected result is malformed, not cut short. The
    // length itself has to be refused, before the parser waits for that many bytes or stores them.
    QTest::newRow("absurd length") << QByteArray("TESSARO-JET 1\n99999999:") << -1 << -1;
}

void tst_JetImport::parser()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, piece);
    QFETCH(int, rows);
    JetStreamParser parser;
    // The seed is fixed, so the random pieces are cut at the same places in every run and a
    // failure can be repeated.
    QRandomGenerator random(7);
    bool ok = true;
    for (qsizetype at = 0; at < stream.size() && ok;) {
        // A negative piece feeds the whole stream, zero draws a size from 1 to 300, and any other
        // value is the size itself. The last piece is cut to what is left, and although at may
        // then pass the end, that only ends the loop.
        const qsizetype n = piece < 0 ? stream.size() : piece == 0 ? 1 + random.bounded(300) : piece;
        ok = parser.feed(QByteArrayView(stream.constData() + at, std::min(n, stream.size() - at)));
        at += n;
    }
    if (rows == -1) {
        QVERIFY(!ok);
        QVERIFY(!parser.error().isEmpty());
        return;
    }
    QVERIFY2(ok, qPrintable(parser.error()));
    // Here every byte was accepted. The stream is complete only when rows are expected: for -2
    // feed() found nothing wrong, and the missing end has to show in complete() instead.
    QCOMPARE(parser.complete(), rows >= 0);
    if (rows < 0)
        return;
    const QList<Control> parsed = parser.takeRows();
    QCOMPARE(parsed.size(), rows);
    if (stream.startsWith("TESSARO-JET 1\n0:3:a")) {
        QCOMPARE(parsed[0].chipring, QString());
        QCOMPARE(parsed[0].tauris, QStringLiteral("a\nb"));
        QCOMPARE(parsed[0].datum, QStringLiteral(" "));
        return;
    }
    for (int i = 0; i < rows; ++i) {
        const Control &r = parsed[i];
        QCOMPARE((QStringList{r.chipring, r.tauris, r.tipes, r.club, r.datum}), generatedRow(i));
    }
}

// The reader's last line when it could not read the table whole.
void tst_JetImport::formsTheAccessTableLacks_data()
{
    QTest::addColumn<QByteArray>("column"); // where the form table's third form is stored
    QTest::addColumn<QString>("third");     // its field after the row is completed
    QTest::addColumn<QString>("tauris");
    QTest::newRow("every form in the Access table") << QByteArray("tipes") << "uit Access"
                                                    << "ook uit Access";
    QTest::newRow("a form the Access table lacks")
        << QByteArray("extra") << TipesForm(QStringLiteral("0123ABCD")) << "ook uit Access";
    QTest::newRow("the ring code's own form, lacking") << QByteArray("ascii2") << "0123ABCD"
                                                       << "ook uit Access";
}

void tst_JetImport::formsTheAccessTableLacks()
{
    QFETCH(QByteArray, column);
    QFETCH(QString, third);
    QFETCH(QString, tauris);
    const bool ascii = column == "ascii2";
    // Each entry joins a stored column with the field of Control that holds it and the function
    // that makes that form from the ring code. Only the third entry varies. Its column name is a
    // pointer into column, which stays unchanged until the test ends.
    const std::array<CodeForm, 3> forms = {{
        {"ASCII", "chipring", &Control::chipring, AsciiForm},
        {"Tauris", "Tauris", &Control::tauris, TaurisForm},
        {"Derde", column.constData(), &Control::tipes, ascii ? AsciiForm : TipesForm},
    }};
    QCOMPARE(InAccessTable(column.constData()), column == "tipes");
    Control row{.chipring = QStringLiteral("0123ABCD"),
                .tauris = QStringLiteral("ook uit Access"),
                .tipes = QStringLiteral("uit Access"),
                .club = QStringLiteral("12"),
                .datum = QStringLiteral("21/12/2020 20:00:00")};
    // A form is worked out from the ring code only where its column is not in the Access table.
    // With "tipes" the text read from Access stays, with "extra" it is replaced by TipesForm of
    // 0123ABCD, and with "ascii2" by the code itself. The Tauris text differs on purpose from what
    // the code would give, so overwriting it would show.
    CompleteForms(row, forms);
    QCOMPARE(row.tipes, third);
    QCOMPARE(row.tauris, tauris);
    QCOMPARE(row.chipring, QStringLiteral("0123ABCD"));
    QCOMPARE(row.club, QStringLiteral("12"));
    QCOMPARE(row.datum, QStringLiteral("21/12/2020 20:00:00"));
}

void tst_JetImport::damagedStream_data()
{
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("held");
    // The line gives the rows sent and then the rows the table says it holds. The stream before it
    // carries two rows, so the first number must be 2, while the second may be larger. When both
    // are 2, every row arrived but the reading met errors, and the stream still counts as damaged.
    QTest::newRow("fewer rows than the table holds") << QByteArray("DAMAGED 2 40\n") << true << 40;
    QTest::newRow("all rows, with read errors") << QByteArray("DAMAGED 2 2\n") << true << 2;
    QTest::newRow("count not the rows sent") << QByteArray("DAMAGED 3 40\n") << false << -1;
    QTest::newRow("no table count") << QByteArray("DAMAGED 2\n") << false << -1;
    QTest::newRow("bytes after it") << QByteArray("DAMAGED 2 40\nEND 2\n") << false << -1;
    // The length 15 counts the 11 characters up to the 9, three zero bytes and the newline. Code
    // that treated the line as a C string would stop at the first zero and accept 9 as the table
    // count.
    QTest::newRow("a table count with other bytes after it")
        << QByteArray("DAMAGED 2 9\0\0\0\n", 15) << false << -1;
    QTest::newRow("a line longer than any last line")
        << QByteArray("DAMAGED 2 9") + QByteArray(60, '\0') + QByteArray("\n") << false << -1;
}

void tst_JetImport::damagedStream()
{
    QFETCH(QByteArray, last);
    QFETCH(bool, valid);
    QFETCH(int, held);
    const QByteArray stream = QByteArray::fromStdString(generatedrows::stream(2));
    // Takes the generated stream up to its END line and puts the line under test in its place, so
    // the rows before it are always the same two valid ones.
    const QByteArray whole = stream.left(stream.lastIndexOf("END")) + last;
    // In one piece, and byte by byte so that the last line arrives in pieces: the same either way.
    for (const qsizetype piece : {whole.size(), qsizetype(1)}) {
        JetStreamParser parser;
        bool ok = true;
        for (qsizetype at = 0; at < whole.size() && ok; at += piece)
            ok = parser.feed(QByteArrayView(whole.constData() + at, std::min(piece, whole.size() - at)));
        QCOMPARE(ok, valid);
        // Holds for valid and invalid lines alike. A caller that looks at complete() alone never
        // takes a damaged table for a whole one, even when all its rows were sent.
        QVERIFY(!parser.complete());
        if (!valid)
            continue;
        QVERIFY(parser.damaged());
        QCOMPARE(parser.rowCount(), 2);
        QCOMPARE(parser.rowsHeld(), held);
    }
}

// Copies of the fixtures, cut short or with a bit flipped: the library stops at a page it cannot read as
// if the table ended there, or complains and goes on. Nothing is taken over from such a file.
void tst_JetImport::damagedFile_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("cutAt");    // bytes kept, or -1
    QTest::addColumn<qint64>("flipAt");   // offset of the byte whose bit 3 is flipped, or -1
    QTest::addColumn<QString>("words");   // of the Dutch main text
    QTest::addColumn<QString>("details"); // of the details: the library's or the reader's own words

    const QString access2000 = QStringLiteral("Controle-2000.mdb");
    // The offsets belong to these exact fixture files and must be found anew if a fixture is
    // replaced. With pages of 4096 bytes, 103281 lies 881 bytes into page 25, counted from 0, so
    // that page is there only in part.
    QTest::newRow("cut inside the table's last page")
        << access2000 << qint64(103281) << qint64(-1) << "Tessaro kon er 0 van de 40 controles uit lezen"
        << "0 of the 40 rows";
    // The reading ends at the library's first complaint: the row it complained about and every row after
    // it are not read.
    QTest::newRow("a bit flipped in a row")
        << access2000 << qint64(-1) << qint64(109027) << "Tessaro kon er 19 van de 40 controles uit lezen"
        << "mdb_crack_row";
    QTest::newRow("a bit flipped in the table's page map")
        << access2000 << qint64(-1) << qint64(110682)
        << "Tessaro kon de 40 controles erin wel lezen, maar niet zonder leesfouten"
        << "reading page 691 failed";
    QTest::newRow("a bit flipped in the list of tables")
        << access2000 << qint64(-1) << qint64(57391) << "Tessaro kon er 0 van de 40 controles uit lezen"
        << "Table:MSysObjects";
    QTest::newRow("Access 2003, a bit flipped in the page map")
        << QStringLiteral("Controle-2003.mdb") << qint64(-1) << qint64(217458)
        << "Tessaro kon de 25 controles erin wel lezen, maar niet zonder leesfouten"
        << "reading page 2931 failed";
    // These cuts fall on a page boundary, for example 26 times 4096 is 106496 bytes. Every page
    // left is whole, and the damage shows only when the library asks for a page past the new end.
    for (int pages : {26, 20, 12})
        QTest::addRow("cut after page %d", pages)
            << access2000 << qint64(pages) * 4096 << qint64(-1) << "is beschadigd"
            << "beyond EOF";
}

void tst_JetImport::damagedFile()
{
    QFETCH(QString, source);
    QFETCH(qint64, cutAt);
    QFETCH(qint64, flipAt);
    QFETCH(QString, words);
    QFETCH(QString, details);
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    QByteArray bytes = testsupport::readFile(fixture(source));
    // Both offsets must lie inside the file, or the truncation would change nothing and the flip
    // would write out of range. The value -1, for a damage not used, passes as well and is skipped
    // below.
    QVERIFY(cutAt < bytes.size() && flipAt < bytes.size());
    if (cutAt >= 0)
        bytes.truncate(cutAt);
    if (flipAt >= 0)
        bytes[flipAt] = char(bytes[flipAt] ^ 0x08);
    const QString db = testsupport::writeFile(m_dir->filePath(QStringLiteral("Controle.mdb")), bytes);
    const auto before = folderState();
    try {
        TakeOverJetFile(m_dir->path(), reader());
        QFAIL("a damaged file is not taken over");
    } catch (const ImportCancelled &) {
        QFAIL("not cancelled");
    } catch (const ImportError &e) {
        const QString text = e.message();
        QVERIFY2(
            text.contains(QStringLiteral("is beschadigd")) && text.contains(words) &&
                text.contains(QDir::toNativeSeparators(db)) &&
                text.contains(QStringLiteral("Er is niets overgenomen en het bestand is niet gewijzigd.")),
            qPrintable(text));
        // The two texts serve different readers. The main one tells the user in Dutch how many
        // rows could be read and that nothing was changed. The technical words must be in the
        // details and nowhere else.
        QVERIFY2(e.details().contains(details), qPrintable(e.details()));
        QVERIFY2(!text.contains(details), qPrintable(text)); // the library's words stay in the details
    }
    QCOMPARE(folderState(), before);
}

// What can go wrong while taking over, and what the folder holds afterwards.
void tst_JetImport::takeOverFaults_data()
{
    QTest::addColumn<QString>("source"); // a fixture, or "fake MODE" for the fake reader
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("outcome"); // "taken", "refused" or "cancelled"
    QTest::addColumn<QString>("words");   // of the Dutch main text, or the backup's name when taken

    QTest::newRow("another program holds the lock") << "Controle-2000.mdb"
                                                    << "lock"
                                                    << "refused"
                                                    << "Een ander programma is nu bezig";
    // A lock file left empty by a kill as it was made: held by nobody.
    QTest::newRow("an empty lock left behind") << "Controle-2000.mdb"
                                               << "empty-lock"
                                               << "taken"
                                               << "Controle-access.mdb";
    // The new file has the same bytes as the old one, so comparing contents alone would not notice
    // it. The next row is the opposite case, the same file with a byte added. Both have to stop
    // the swap.
    QTest::newRow("file replaced between read and swap") << "Controle-2000.mdb"
                                                         << "replace"
                                                         << "refused"
                                                         << "is veranderd terwijl Tessaro het las";
    QTest::newRow("file rewritten in place between read and swap") << "Controle-2000.mdb"
                                                                   << "rewrite"
                                                                   << "refused"
                                                                   << "is veranderd terwijl Tessaro het las";
    // A check that follows links reports that nothing exists at a dangling link, so the name would
    // look free. The link itself has to count as taken, which is why the backup gets number 2
    // here.
    QTest::newRow("dangling symlink at the backup name") << "Controle-2000.mdb"
                                                         << "dangling"
                                                         << "taken"
                                                         << "Controle-access-2.mdb";
    QTest::newRow("live symlink at the backup name") << "Controle-2000.mdb"
                                                     << "live"
                                                     << "taken"
                                                     << "Controle-access-2.mdb";
    // libmdb crashes on this file on Linux; built for Windows it stops at the bad page and says so.
#ifdef Q_OS_WIN
    QTest::newRow("reader refuses a damaged file") << "Controle-corrupt.mdb"
                                                   << ""
                                                   << "refused"
                                                   << "is beschadigd, of het is niet het bestand";
#else
    QTest::newRow("reader crashes on a damaged file") << "Controle-corrupt.mdb"
                                                      << ""
                                                      << "refused"
                                                      << "is beschadigd (het lezen brak af)";
#endif
    QTest::newRow("reader crashes midway") << "fake crash"
                                           << ""
                                           << "refused"
                                           << "is beschadigd (het lezen brak af)";
    // The seconds in the message come from the limit set for the row: 300 milliseconds read as 0.3
    // here, and 1500 as 1.5 in the row of the waiting reader. If a limit is changed below, these
    // words must follow.
    QTest::newRow("reader hangs") << "fake hang"
                                  << "silence"
                                  << "refused"
                                  << "stond 0.3 seconden stil";
    // Neither a row nor the end: a reader busy in a loop is stopped after the busy limit, one that waits
    // (as on a slow disk) only after the silence limit.
    QTest::newRow("reader loops") << "fake spin"
                                  << "busy"
                                  << "refused"
                                  << "is beschadigd (het lezen kwam niet meer verder)";
    QTest::newRow("reader waits without working") << "fake hang"
                                                  << "busy"
                                                  << "refused"
                                                  << "stond 1.5 seconden stil";
    QTest::newRow("reading cancelled") << "fake hang"
                                       << "cancel"
                                       << "cancelled"
                                       << "is afgebroken";
    QTest::newRow("reader's own error") << "fake fail"
                                        << ""
                                        << "refused"
                                        << "niet het bestand van het oude programma";
    QTest::newRow("reader writes no rows") << "fake garbage"
                                           << ""
                                           << "refused"
                                           << "onverwachte uitvoer";
    QTest::newRow("reader missing") << "fake rows 1"
                                    << "no-reader"
                                    << "refused"
                                    << "ontbreekt of start niet";
    QTest::newRow("one row") << "fake rows 1"
                             << ""
                             << "taken"
                             << "Controle-access.mdb";
    QTest::newRow("200000 rows, every one") << "fake rows 200000"
                                            << ""
                                            << "taken"
                                            << "Controle-access.mdb";
}

void tst_JetImport::takeOverFaults()
{
    QFETCH(QString, source);
    QFETCH(QString, setup);
    QFETCH(QString, outcome);
    QFETCH(QString, words);
    const QString db = m_dir->filePath(QStringLiteral("Controle.mdb"));
    const bool fake = source.startsWith(QLatin1String("fake "));
    if (fake) {
        // The first five characters are the word "fake" and a space, so "fake rows 200000" becomes
        // the mode "rows 200000".
        QVERIFY(!writeFake(source.mid(5).toLatin1()).isEmpty());
    } else {
        QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
        QVERIFY(QFile::copy(fixture(source), db));
    }
    const QByteArray original = testsupport::readFile(db);

    TakeOverOptions options;
    // Declared out here so that the lock is held until the test ends, through the take-over and
    // the checks of the folder. The second folder keeps the target of the links outside the folder
    // whose files are compared.
    std::unique_ptr<QLockFile> otherProgram;
    QTemporaryDir elsewhere;
    const QString linkTarget = elsewhere.filePath(QStringLiteral("somewhere.mdb"));
    const QString backupLink = m_dir->filePath(QStringLiteral("Controle-access.mdb"));
    if (setup == QLatin1String("lock")) {
        otherProgram = std::make_unique<QLockFile>(takeover::LockFile(m_dir->path()));
        QVERIFY(otherProgram->tryLock(0));
    } else if (setup == QLatin1String("empty-lock")) {
        testsupport::writeFile(takeover::LockFile(m_dir->path()), QByteArray());
    } else if (setup == QLatin1String("replace")) {
        // The swap is done at the step "read", when the rows have been read but the original has
        // not been moved. The callback returns at once for other steps. A failed QVERIFY2 in it
        // leaves only the callback, though the test is still marked as failed.
        options.step = [&](const char *step) {
            if (qstrcmp(step, "read") != 0)
                return;
            // as another program would: a new file put in place of the old one
            const QString fresh = m_dir->filePath(QStringLiteral("other.tmp"));
            testsupport::writeFile(fresh, original);
            std::error_code error;
            // This rename puts the new file over the one already there. QFile::rename refuses when
            // the target exists, so the file would first have to be removed.
            std::filesystem::rename(QFile::encodeName(fresh).toStdString(),
                                    QFile::encodeName(db).toStdString(), error);
            QVERIFY2(!error, error.message().c_str());
        };
    } else if (setup == QLatin1String("rewrite")) {
        options.step = [&](const char *step) {
            QFile file(db);
            if (qstrcmp(step, "read") == 0 && file.open(QIODevice::ReadWrite | QIODevice::Append))
                file.write("x");
        };
    } else if (setup == QLatin1String("dangling") || setup == QLatin1String("live")) {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need extra rights on Windows");
#endif
        if (setup == QLatin1String("live"))
            testsupport::writeFile(linkTarget, "another file");
        QVERIFY(QFile::link(linkTarget, backupLink));
    } else if (setup == QLatin1String("silence")) {
        options.read.silenceLimit = std::chrono::milliseconds(300);
    } else if (setup == QLatin1String("busy")) {
        // wine tells no processor time of another process (zero): there the silence limit alone holds.
        if (source == QLatin1String("fake spin") && underWine())
            QSKIP("wine does not tell the processor time of another process");
        options.read.busyLimit = std::chrono::milliseconds(300);
        options.read.silenceLimit = std::chrono::milliseconds(1500);
    } else if (setup == QLatin1String("cancel")) {
        // The count lives inside the lambda: two calls answer true and the third false, which
        // cancels. The reader in this row sends nothing, so progress has to be asked while waiting
        // too, not only when rows arrive.
        int calls = 0;
        options.read.progress = [calls](qsizetype) mutable { return ++calls < 3; };
    }
    const QString readerProgram = setup == QLatin1String("no-reader")
                                      ? m_dir->filePath(QStringLiteral("missing-reader"))
                                  : fake ? fakeReader()
                                         : reader();
    // Taken after the setup, so whatever that put in the folder, such as another program's lock,
    // belongs to the state that must be found again.
    const auto before = folderState();

    QString text, details;
    TakeOverResult result;
    bool cancelled = false;
    try {
        result = TakeOverJetFile(m_dir->path(), readerProgram, options);
    } catch (const ImportCancelled &e) {
        cancelled = true;
        text = e.message();
    } catch (const ImportError &e) {
        text = e.message();
        details = e.details();
    }

    if (outcome == QLatin1String("taken")) {
        QVERIFY2(text.isEmpty(), qPrintable(text + QLatin1Char('\n') + details));
        QCOMPARE(result.backupPath, m_dir->filePath(words));
        QCOMPARE(testsupport::readFile(result.backupPath), original);
        QCOMPARE(dbfile::DetectJetFile(db), dbfile::JetVersion::None);
        const QList<QStringList> rows = storedRows(db);
        if (fake) {
            const int count = source.section(QLatin1Char(' '), 2).toInt();
            QCOMPARE(result.controls, count);
            QCOMPARE(rows.size(), count);
            for (int i = 0; i < count; ++i) {
                // The rows are compared plainly first, and QCOMPARE is used only on a difference,
                // to report both sides. This keeps the loop over 200000 rows quick.
                if (rows[i] != generatedRow(i))
                    QCOMPARE(rows[i], generatedRow(i));
            }
        } else {
            QCOMPARE(rows, expectedRows(fixture(source) + QStringLiteral(".csv")));
        }
        // System files are asked for because Qt lists a dangling link only with that filter. Once
        // the link has been checked, its name is taken out, and the list must be just the new
        // backup and the database.
        QStringList names = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (setup == QLatin1String("dangling") || setup == QLatin1String("live")) {
            // the link is as it was, and nothing went where it points
            QVERIFY(QFileInfo(backupLink).isSymLink());
            QCOMPARE(QFileInfo(backupLink).symLinkTarget(), linkTarget);
            QCOMPARE(testsupport::readFile(linkTarget),
                     setup == QLatin1String("live") ? QByteArray("another file") : QByteArray());
            QCOMPARE(QFileInfo::exists(linkTarget), setup == QLatin1String("live"));
            names.removeOne(QStringLiteral("Controle-access.mdb"));
        }
        QCOMPARE(names, (QStringList{QFileInfo(words).fileName(), QStringLiteral("Controle.mdb")}));
        return;
    }

    QCOMPARE(cancelled, outcome == QLatin1String("cancelled"));
    QVERIFY2(text.contains(words) && text.contains(QDir::toNativeSeparators(db)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Er is niets")), qPrintable(text)); // and what to do
    // the main text is Dutch; the reader's own words are in the details
    QVERIFY2(!text.contains(QStringLiteral("Couldn't")), qPrintable(text));
    if (source == QLatin1String("fake fail"))
        QVERIFY2(details.contains(QStringLiteral("Couldn't read table controle")), qPrintable(details));
    // A refusal must carry technical details for whoever helps the user. The lock is the
    // exception: the message that another program is busy says enough, and no details are asked
    // for.
    if (outcome == QLatin1String("refused") && setup != QLatin1String("lock"))
        QVERIFY2(!details.isEmpty(), qPrintable(text));

    if (setup == QLatin1String("replace") || setup == QLatin1String("rewrite")) {
        // the other program's file is left as that program wrote it; nothing of ours stays
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Controle.mdb"});
        // In the row "replace" the other program wrote the same bytes, so a difference can be
        // asked for only after the rewrite, which added one.
        QVERIFY(testsupport::readFile(db) != original || setup == QLatin1String("replace"));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("Controle-access.mdb"))));
        return;
    }
    QCOMPARE(folderState(), before);                     // byte for byte as it was
    QCOMPARE(AccessVersionToTakeOver(m_dir->path()), 4); // and offered again at the next start
}

void tst_JetImport::readerMisbehaves_data()
{
    QTest::addColumn<QByteArray>("misbehaviour"); // of tests/readermisbehaves.cpp, at the first row
    QTest::addColumn<QString>("words");           // of the Dutch main text
    QTest::addColumn<QString>("details");
    // The library stuck in a loop of complaints inside one call: the watch ends the reader.
    QTest::newRow("the library complains in a loop")
        << QByteArray("complain-loop") << "Tessaro kon er 0 van de 40 controles uit lezen"
        << "unsupported data type 0";
#ifdef Q_OS_LINUX
    // Once its file is open the reader may open nothing else: the system ends it.
    QTest::newRow("the reader opens another file")
        << QByteArray("open-file") << "is beschadigd (het lezen brak af)"
        << "afgebroken";
#endif
    // Nor may it start a program (on Windows its job refuses, and the reader crashes).
    QTest::newRow("the reader starts another program")
        << QByteArray("run-program") << "is beschadigd (het lezen brak af)"
        << "afgebroken";
}

void tst_JetImport::readerMisbehaves()
{
    QFETCH(QByteArray, misbehaviour);
    QFETCH(QString, words);
    QFETCH(QString, details);
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    // wine keeps no job to its limit on processes: only Windows itself refuses the reader's second one.
    if (misbehaviour == "run-program" && underWine())
        QSKIP("wine does not hold a job object to its limit on processes");
    const QString db = m_dir->filePath(QStringLiteral("Controle.mdb"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("Controle-2000.mdb")), db));
    // What the misbehaving reader opens: there to be read, were it allowed.
    testsupport::writeFile(m_dir->filePath(QStringLiteral("Controle.mdb.csv")), "chipring\n");
    const auto before = folderState();
    // The reader is a child process and inherits the environment, so the variable tells it what to
    // do without changing how the take-over starts it.
    qputenv("TESSARO_READER_MISBEHAVE", misbehaviour);
    QString text, technical;
    try {
        TakeOverJetFile(m_dir->path(), testsupport::helperProgram(QStringLiteral("misbehavingjetreader")));
    } catch (const ImportError &e) {
        text = e.message();
        technical = e.details();
    }
    // Unset before the first check, because a failing check leaves the function and the variable
    // would then reach the readers of later tests. If the take-over had succeeded, text would
    // still be empty and the next check would fail.
    qunsetenv("TESSARO_READER_MISBEHAVE");
    QVERIFY2(text.contains(words) && text.contains(QStringLiteral("Er is niets overgenomen")),
             qPrintable(text + QLatin1Char('\n') + technical));
    QVERIFY2(technical.contains(details), qPrintable(technical));
    // Either sentence would mean that the forbidden act went through. The refusal alone is not
    // enough, because a reader could be refused for its output after it had already opened the
    // file or started the program.
    QVERIFY2(!technical.contains(QStringLiteral("opened another file")) &&
                 !technical.contains(QStringLiteral("started another program")),
             qPrintable(technical));
    QCOMPARE(folderState(), before);
    QCOMPARE(AccessVersionToTakeOver(m_dir->path()), 4);
}

void tst_JetImport::mutatedFiles_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint32>("seed");
    // As a club's damaged files would be met: per fixture and kind this many copies, each mutated by its
    // own seed (TESSARO_MUTATIONS for a longer campaign).
    const int perKind = qEnvironmentVariableIsSet("TESSARO_MUTATIONS")
                            ? qEnvironmentVariableIntValue("TESSARO_MUTATIONS")
                            : 30;
    // Two fixtures, seven kinds and 30 copies make 420 rows by default. The seed follows from i
    // alone, giving 13, 7932, 15851 and so on, so a row's name is enough to repeat it and a longer
    // campaign begins with the same copies. A variable that is set but holds no number reads as 0
    // and adds no rows.
    for (const char *source : {"Controle-2000.mdb", "Controle-2003.mdb"}) {
        for (const char *kind : {"bits", "block", "cut", "insert", "repeat", "zero-page", "swap-pages"}) {
            for (int i = 0; i < perKind; ++i)
                QTest::addRow("%s, %s %d", source, kind, i)
                    << QString::fromLatin1(source) << QString::fromLatin1(kind) << quint32(i * 7919 + 13);
        }
    }
}

void tst_JetImport::mutatedFiles()
{
    QFETCH(QString, source);
    QFETCH(QString, kind);
    QFETCH(quint32, seed);
    QVERIFY2(missingFixtures().isEmpty(), qPrintable(missingFixtures()));
    QByteArray bytes = testsupport::readFile(fixture(source));
    // The test cannot know whether a mutation hits anything the reader uses, so it accepts two
    // outcomes: taken over whole, or refused with nothing changed. Anything between the two fails.
    QRandomGenerator random(seed);
    constexpr qsizetype Page = 4096;
    const qsizetype pages = bytes.size() / Page;
    // Never the first 21 bytes: the program must still take the file for an Access file.
    auto offset = [&] { return 21 + qsizetype(random.bounded(quint32(bytes.size() - 21))); };
    if (kind == QLatin1String("bits")) {
        // Flips one to six bits at places drawn separately. Two draws may hit the same bit and
        // undo each other, which does no harm since an unchanged file is also a case the test
        // accepts.
        for (int n = 1 + int(random.bounded(6)); n > 0; --n) {
            const qsizetype at = offset();
            bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
        }
    } else if (kind == QLatin1String("block")) {
        // The block is 1 to 256 bytes long, cut where it would run past the end. The length is
        // worked out from at, so the order of the two declarations matters.
        const qsizetype at = offset(),
                        length = std::min<qsizetype>(1 + random.bounded(256), bytes.size() - at);
        for (qsizetype i = 0; i < length; ++i)
            bytes[at + i] = char(random.bounded(256));
    } else if (kind == QLatin1String("cut")) {
        bytes.truncate(offset());
    } else if (kind == QLatin1String("insert")) {
        QByteArray chunk(1 + qsizetype(random.bounded(512)), Qt::Uninitialized);
        for (char &c : chunk)
            c = char(random.bounded(256));
        bytes.insert(offset(), chunk);
    } else if (kind == QLatin1String("repeat")) {
        const qsizetype at = offset(),
                        length = std::min<qsizetype>(1 + random.bounded(4096), bytes.size() - at);
        // Puts a second copy of the stretch in front of the first. In "abcdef" with offset 2 and
        // length 3 the result is "abcdecdef". Everything behind it moves, so unless the length is
        // a whole page the pages no longer start where the library looks for them.
        bytes.insert(at, bytes.mid(at, length));
    } else if (kind == QLatin1String("zero-page")) {
        // Draws from page 1 to the last whole one. Page 0 is spared because it holds the head by
        // which the program knows an Access file. The swap below draws its two pages in the same
        // way, and may draw the same page twice.
        const qsizetype page = 1 + qsizetype(random.bounded(quint32(pages - 1)));
        bytes.replace(page * Page, Page, QByteArray(Page, '\0'));
    } else {
        const qsizetype a = 1 + qsizetype(random.bounded(quint32(pages - 1)));
        const qsizetype b = 1 + qsizetype(random.bounded(quint32(pages - 1)));
        const QByteArray first = bytes.mid(a * Page, Page);
        bytes.replace(a * Page, Page, bytes.mid(b * Page, Page));
        bytes.replace(b * Page, Page, first);
    }
    const QString db = testsupport::writeFile(m_dir->filePath(QStringLiteral("Controle.mdb")), bytes);
    const auto before = folderState();
    TakeOverOptions options;
    // A mutated page can send the library round in a loop. This limit ends such a reader after a
    // second of work, so that hundreds of copies can be tried in one run.
    options.read.busyLimit = std::chrono::milliseconds(1000);
    try {
        const TakeOverResult result = TakeOverJetFile(m_dir->path(), reader(), options);
        // Taken over whole: the original kept as it was, a store of ours in its place.
        QCOMPARE(testsupport::readFile(result.backupPath), bytes);
        QCOMPARE(storedRows(db).size(), result.controls);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("Controle-access.mdb"), QStringLiteral("Controle.mdb")}));
    } catch (const ImportError &e) {
        // Refused in Dutch, nothing changed, offered again at the next start.
        QVERIFY2(e.message().contains(QStringLiteral("Er is niets overgenomen")), qPrintable(e.message()));
        QCOMPARE(folderState(), before);
        QCOMPARE(AccessVersionToTakeOver(m_dir->path()), 4);
    }
}

// Stopping at each step (as a kill would, but in this process) and starting again: the next start leaves
// the Access file as it was, or the complete new database with the backup, and nothing hidden.
void tst_JetImport::stopAtEachStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("finished");
    // The steps are in the order the take-over reaches them, split at the intent. Before it is
    // written, a restart goes back to the Access file. From then on the restart carries the swap
    // through to the end.
    for (const char *step : {"locked", "read", "building", "built"})
        QTest::newRow(step) << step << false;
    for (const char *step : {"intent", "original-moved", "new-in-place", "done"})
        QTest::newRow(step) << step << true;
}

void tst_JetImport::stopAtEachStep()
{
    QFETCH(QString, step);
    QFETCH(bool, finished);
    QVERIFY(!writeFake("rows 40").isEmpty());
    const auto before = folderState();
    QVERIFY(stopTakeOverAt(step));

    QString backup;
    const Recovery recovery = RecoverTakeOver(m_dir->path(), &backup);
    if (!finished) {
        QCOMPARE(folderState(), before);
        // before the new database is begun, only the lock was there, and it went with the program
        const bool begun = step != QLatin1String("locked") && step != QLatin1String("read");
        // Undone means there was something half made to clear away, so it is expected from
        // "building" on. At "locked" and "read" the folder already was as before, and the restart
        // has nothing to report.
        QCOMPARE(recovery, begun ? Recovery::Undone : Recovery::Nothing);
        return;
    }
    // At "done" every file was already in its place, so the restart finds no work and gives no
    // backup path. At the three steps before it, recovery finishes the swap and names the backup,
    // for the user to be told.
    QCOMPARE(recovery, step == QLatin1String("done") ? Recovery::Nothing : Recovery::Finished);
    QCOMPARE(backup, recovery == Recovery::Finished ? m_dir->filePath(QStringLiteral("Controle-access.mdb"))
                                                    : QString());
    verifyTakenOver(before.value(QStringLiteral("Controle.mdb")));
}

// The intent's write fails as on a full or failing disk (here: the file size limit, so the write fails
// with EFBIG): the take-over stops before the first rename, and nothing is changed. A buffered write
// fails only in the final flush, whose error QSaveFile::commit() drops.
void tst_JetImport::intentWriteFails()
{
#ifdef Q_OS_WIN
    QSKIP("the file size limit is a POSIX resource limit");
#else
    struct Stopped
    {
    };
    QVERIFY(!writeFake("rows 40").isEmpty());
    const auto before = folderState();
    rlimit unlimited{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &unlimited) == 0);
    // Puts the limit and the signal handler back however the test ends, also when a check returns
    // early. The signal must be ignored because its default action ends the process, and only then
    // does the write fail with an error the program can handle.
    struct Restore
    {
        rlimit limit;
        void (*handler)(int);
        ~Restore()
        {
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, handler);
        }
    } restore{unlimited, std::signal(SIGXFSZ, SIG_IGN)};

    TakeOverOptions options;
    options.step = [&](const char *name) {
        // The limit drops to zero at the last step before the intent is written. Only the soft
        // limit is lowered, since a process without special rights cannot raise its hard limit
        // again. Any later step lifts it, so a program that overlooked the failed write would go
        // on to "original-moved", where the throw gives it away.
        if (qstrcmp(name, "built") == 0) {
            rlimit none = unlimited;
            none.rlim_cur = 0;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &none) == 0);
        } else {
            setrlimit(RLIMIT_FSIZE, &unlimited);
        }
        if (qstrcmp(name, "original-moved") == 0)
            throw Stopped(); // as a kill would
    };
    QString text;
    try {
        TakeOverJetFile(m_dir->path(), fakeReader(), options);
    } catch (const Stopped &) {
        text = QStringLiteral("the original was moved although the intent could not be written");
    } catch (const ImportError &e) {
        text = e.message();
    }
    // The exception skipped the steps that would have lifted the limit. It must be gone before the
    // checks, because recovery and the test's own log may have to write files too.
    setrlimit(RLIMIT_FSIZE, &unlimited);
    QVERIFY2(text.contains(QStringLiteral("kan niet worden geschreven")), qPrintable(text));
    QCOMPARE(folderState(), before);
    QCOMPARE(RecoverTakeOver(m_dir->path()), Recovery::Nothing);
#endif
}

// A kill after the intent was written, and the intent then empty or unreadable (a write lost on the way
// to the disk): the next start goes by what the files show, and refuses only where they do not.
void tst_JetImport::unreadableIntent_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("intent");
    QTest::addColumn<bool>("removeBackup");
    QTest::addColumn<int>("outcome"); // Recovery, or -1: refused
    // Without a readable intent, the files themselves decide. At "intent" the original is still in
    // its place, so the new database is dropped. At the later two steps the original already has
    // its backup name, so the swap is finished. The unreadable text names a backup outside the
    // folder, which must not be followed.
    for (const char *step : {"intent", "original-moved", "new-in-place"}) {
        const int outcome = qstrcmp(step, "intent") == 0 ? int(Recovery::Undone) : int(Recovery::Finished);
        QTest::addRow("%s, intent empty", step) << step << QByteArray() << false << outcome;
        QTest::addRow("%s, intent unreadable", step)
            << step << QByteArray("backup ../elsewhere.mdb\noriginal x\n") << false << outcome;
    }
    // The original has been moved away and its backup is gone as well, so there is nothing to go
    // back to and no proof that the swap may be finished. This is the one row where recovery must
    // refuse.
    QTest::newRow("original moved, backup gone") << "original-moved" << QByteArray() << true << -1;
}

void tst_JetImport::unreadableIntent()
{
    QFETCH(QString, step);
    QFETCH(QByteArray, intent);
    QFETCH(bool, removeBackup);
    QFETCH(int, outcome);
    QVERIFY(!writeFake("rows 40").isEmpty());
    const auto before = folderState();
    QVERIFY(stopTakeOverAt(step));
    testsupport::writeFile(takeover::IntentFile(m_dir->path()), intent);
    const QString backupFile = m_dir->filePath(QStringLiteral("Controle-access.mdb"));
    if (removeBackup)
        QVERIFY(QFile::remove(backupFile));
    // Noted after the intent was overwritten and the backup perhaps removed. A refusal is measured
    // against this state, while an undone take-over is measured against the state before it began.
    const auto stopped = folderState();

    QString backup, text;
    Recovery recovery = Recovery::Nothing;
    try {
        recovery = RecoverTakeOver(m_dir->path(), &backup);
    } catch (const ImportError &e) {
        text = e.message();
    }
    if (outcome < 0) {
        QVERIFY2(text.contains(QStringLiteral("vraag hulp")), qPrintable(text));
        QCOMPARE(folderState(), stopped); // left as it is for whoever helps
        return;
    }
    QVERIFY2(text.isEmpty(), qPrintable(text));
    QCOMPARE(int(recovery), outcome);
    if (recovery == Recovery::Undone) {
        QCOMPARE(folderState(), before);
        return;
    }
    QCOMPARE(backup, backupFile);
    // The backup must have the hash the Access file had at the start, and the database must hold
    // all forty rows, just as after a take-over that was never stopped.
    verifyTakenOver(before.value(QStringLiteral("Controle.mdb")));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// after the class because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_JetImport)
#include "tst_jetimport.moc"
