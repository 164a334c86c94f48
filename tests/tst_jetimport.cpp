#include "store/jetimport.h"

#include "testsupport.h"

#include <QSqlQueryModel>
#include <QtTest>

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
    void takeOver();
    void backupNameTaken();
    void crashingReaderLeavesAllAsItWas();

private:
    static QString fixture(const QString &name)
    {
        return testsupport::jetFixtures() + QLatin1Char('/') + name;
    }
    static QString reader() { return testsupport::helperProgram(QStringLiteral("tessaro-jetreader")); }
    static QList<QStringList> expectedRows(const QString &csvPath);
    QMap<QString, QByteArray> folderState() const;
    bool haveFixtures() const { return QFileInfo::exists(fixture(QStringLiteral("README.md"))); }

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
    const QString text = QString::fromUtf8(testsupport::readFile(csvPath));
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false, inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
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
            field += c;
        }
    }
    if (!row.isEmpty() || !field.isEmpty())
        rows << (row << field);
    rows.removeFirst(); // the header line
    return rows;
}

QMap<QString, QByteArray> tst_JetImport::folderState() const
{
    QMap<QString, QByteArray> state;
    for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden))
        state.insert(name, testsupport::fileHash(m_dir->filePath(name)));
    return state;
}

void tst_JetImport::detect_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("version");
    const QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    QTest::newRow("Jet 4") << (jet + '\x01' + QByteArray(100, 'x')) << int(JetVersion::Jet4);
    QTest::newRow("Jet 3") << (jet + '\x00' + QByteArray(100, 'x')) << int(JetVersion::Jet3);
    QTest::newRow("ACE") << (QByteArray("\x00\x01\x00\x00Standard ACE DB\x00", 20) + '\x02')
                         << int(JetVersion::None);
    QTest::newRow("SQLite") << QByteArray("SQLite format 3\0", 16) << int(JetVersion::None);
    QTest::newRow("too short") << jet << int(JetVersion::None);
    QTest::newRow("empty") << QByteArray() << int(JetVersion::None);
}

void tst_JetImport::detect()
{
    QFETCH(QByteArray, head);
    QFETCH(int, version);
    const QString path = testsupport::writeFile(m_dir->filePath(QStringLiteral("x.mdb")), head);
    QCOMPARE(int(DetectJetFile(path)), version);
    if (haveFixtures())
        QCOMPARE(DetectJetFile(fixture(QStringLiteral("Controle-2003.mdb"))), JetVersion::Jet4);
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
    if (!haveFixtures())
        QSKIP("the Access fixtures are not there (../shared/fixtures/jet)");
    const QList<QStringList> expected = expectedRows(fixture(name + QStringLiteral(".csv")));
    QVERIFY(!expected.isEmpty());
    const QList<ControlRow> rows = ReadJetControls(reader(), fixture(name));
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ControlRow &r = rows[i];
        QCOMPARE((QStringList{r.chipring, r.tauris, r.tipes, r.club, r.datum}), expected[i]);
    }
}

void tst_JetImport::takeOver()
{
    if (!haveFixtures())
        QSKIP("the Access fixtures are not there (../shared/fixtures/jet)");
    const QString original = fixture(QStringLiteral("Controle-2000.mdb"));
    QVERIFY(QFile::copy(original, m_dir->filePath(QStringLiteral("Controle.mdb"))));
    const TakeOverResult result = TakeOverJetFile(m_dir->path(), reader());
    const QList<QStringList> expected = expectedRows(original + QStringLiteral(".csv"));
    QCOMPARE(result.controls, int(expected.size()));
    QCOMPARE(result.backupPath, m_dir->filePath(QStringLiteral("Controle-access.mdb")));
    QCOMPARE(testsupport::fileHash(result.backupPath), testsupport::fileHash(original));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"Controle-access.mdb", "Controle.mdb"}));

    // the new file is ours: the controls as written, counted and listed as any other
    ControlStore store;
    store.OpenControlDatabase(m_dir->path());
    const QString db = m_dir->filePath(QStringLiteral("Controle.mdb"));
    const QStringList clubs = queryTexts(db, QStringLiteral("SELECT club FROM controle ORDER BY rowid"));
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(clubs[i], expected[i][3]);
    QVERIFY(clubs.contains(QString::fromUtf8("Liège")) ||
            clubs.join(QString()).contains(QString::fromUtf8("€")));
    QSqlQueryModel model;
    store.LoadDateGroups(model);
    QVERIFY(model.rowCount() > 1);
    QCOMPARE(model.index(model.rowCount() - 1, 0).data().toString(), QStringLiteral("00-00-00"));
    int total = 0;
    for (const QString &club : queryTexts(db, QStringLiteral("SELECT DISTINCT club FROM controle")))
        total += store.CountControls(store.OpenClubControls(club));
    QCOMPARE(total, result.controls);
}

void tst_JetImport::backupNameTaken()
{
    if (!haveFixtures())
        QSKIP("the Access fixtures are not there (../shared/fixtures/jet)");
    QVERIFY(QFile::copy(fixture(QStringLiteral("Controle-erased.mdb")),
                        m_dir->filePath(QStringLiteral("Controle.mdb"))));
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
    if (!haveFixtures())
        QSKIP("the Access fixtures are not there (../shared/fixtures/jet)");
    QVERIFY(QFile::copy(fixture(QStringLiteral("Controle-corrupt.mdb")),
                        m_dir->filePath(QStringLiteral("Controle.mdb"))));
    const auto before = folderState();
    try {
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

QTEST_GUILESS_MAIN(tst_JetImport)
#include "tst_jetimport.moc"
