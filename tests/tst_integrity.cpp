#include "store/controlstore.h"
#include "store/integrity.h"
#include "store/snapshot.h"

#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtEndian>
#include <QtTest>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

// The check of the whole file: what it finds, and that a desk starting with it never holds up a desk
// that registers on the same file.
class tst_Integrity : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void findsWhatSqliteFinds_data();
    void findsWhatSqliteFinds();
    void oneStateWhileAnotherDeskSaves_data();
    void oneStateWhileAnotherDeskSaves();
    void saveGoesOnWhileAnotherProcessChecks_data();
    void saveGoesOnWhileAnotherProcessChecks();
    void lockOfAnotherProgramIsNotDamage();
    void copyGivesUpWhileTheFileKeepsChanging();

private:
    QString dbPath() const { return m_dir->filePath(QStringLiteral("Controle.mdb")); }
    // A file of count controls, made and closed by the program.
    void makeFile(int count);
    void save(ControlStore &store, const QString &code);

    std::unique_ptr<QTemporaryDir> m_dir;
    // The variables that name the temporary folder (TMPDIR on Unix, TMP and TEMP on Windows), as they were.
    QList<std::pair<const char *, std::optional<QByteArray>>> m_temporaryFolder;
};

namespace {

constexpr const char *TemporaryFolderVariables[] = {"TMPDIR", "TMP", "TEMP"};

QString ringCode(int n)
{
    return QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

// The whole-file check in a process of its own, started and waited for until it has begun.
class Checker
{
public:
    // With a folder, the copy into Reservekopie there rather than the check.
    explicit Checker(const QString &path, const QString &copyFolder = QString())
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(testsupport::helperProgram(QStringLiteral("wholechecker")),
                        copyFolder.isEmpty() ? QStringList{path} : QStringList{path, copyFolder});
        if (m_process.waitForStarted() && m_process.waitForReadyRead())
            m_begun = m_process.readLine().trimmed() == "begun";
    }
    ~Checker()
    {
#ifdef Q_OS_UNIX
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), SIGCONT);
#endif
        m_process.kill();
        m_process.waitForFinished();
    }
    bool Begun() const
    {
        return m_begun;
    }
    bool Running() const
    {
        return m_process.state() == QProcess::Running;
    }
    // Whether it has given its answer: the check itself is over.
    bool Answered()
    {
        return m_process.bytesAvailable() > 0 || m_process.waitForReadyRead(0);
    }
    qint64 Pid() const
    {
        return m_process.processId();
    }
    // What the check said, once it has ended.
    QString Answer()
    {
        m_process.waitForFinished(120000);
        return QString::fromUtf8(m_process.readAllStandardOutput()).trimmed();
    }

private:
    QProcess m_process;
    bool m_begun = false;
};

#ifdef Q_OS_UNIX
// Whether another process holds a read or write lock of SQLite's on the file (the range from the
// pending byte on, where SQLite's unix locks lie). fd stays open for the whole test: closing a
// descriptor of the file would end the locks this process's own connection holds on it.
bool lockedByAnother(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000;
    lock.l_len = 512;
    return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() ? line[close + 2] : char(0);
}
#endif

} // namespace

void tst_Integrity::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_temporaryFolder.clear();
    for (const char *name : TemporaryFolderVariables)
        m_temporaryFolder.append(
            {name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
}

void tst_Integrity::cleanup()
{
    for (const auto &[name, value] : m_temporaryFolder) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    m_dir.reset();
}

void tst_Integrity::makeFile(int count)
{
    ControlStore store;
    store.OpenDatabaseFile(dbPath());
    QList<Control> rows;
    for (int i = 0; i < count; ++i) {
        const QString code = ringCode(i);
        rows.append(
            {.chipring = code,
             .tauris = code,
             .tipes = code,
             .club = QStringLiteral("club %1").arg(i % 40),
             .datum = QStringLiteral("%1/12/2026 10:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'))});
    }
    store.AddControls(rows);
}

void tst_Integrity::save(ControlStore &store, const QString &code)
{
    ClubSet set = store.OpenClubControls(QStringLiteral("12"));
    store.SaveControl(set, {.chipring = code, .tauris = code, .tipes = code, .club = QStringLiteral("12")});
}

void tst_Integrity::findsWhatSqliteFinds_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("temporaryFolder");
    for (const bool folder : {true, false}) {
        const char *where = folder ? "" : ", no temporary folder";
        for (const char *damage : {"none", "index", "root", "freelist"})
            QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(QLatin1String(damage), QLatin1String(where))))
                << QString::fromLatin1(damage) << folder;
    }
}

// The snapshot is checked, or (without a temporary folder to make it in) the file itself: either way
// the findings are SQLite's own on the file, and no copy is left behind.
void tst_Integrity::findsWhatSqliteFinds()
{
    QFETCH(QString, damage);
    QFETCH(bool, temporaryFolder);
    makeFile(3000);
    QByteArray bytes = testsupport::readFile(dbPath());
    const int pageSize = qFromBigEndian<quint16>(bytes.constData() + 16);
    const auto sqliteFinds = [&] {
        testsupport::writeFile(dbPath(), bytes);
        return testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check(20)"));
    };
    if (damage == QLatin1String("index")) {
        // A ring code changed where it no longer matches an index entry (the code stands in three
        // columns and in their indexes: the first place where SQLite sees it).
        const QByteArray code = ringCode(2000).toLatin1();
        qsizetype at = -1;
        while ((at = bytes.indexOf(code, at + 1)) >= 0) {
            bytes[at + 7] = 'X';
            if (sqliteFinds() != QStringList{QStringLiteral("ok")})
                break;
            bytes[at + 7] = code[7];
        }
        QVERIFY(at >= 0);
    } else if (damage == QLatin1String("root")) {
        const int root =
            testsupport::queryColumn(
                dbPath(), QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'controle'"))
                .value(0)
                .toInt();
        QVERIFY(root > 1);
        bytes.replace(qsizetype(root - 1) * pageSize, pageSize, QByteArray(pageSize, '\0'));
    } else if (damage == QLatin1String("freelist")) {
        qToBigEndian<quint32>(7, bytes.data() + 36);
    }
    const QStringList sqlite = sqliteFinds();
    QVERIFY(!sqlite.isEmpty());
    QCOMPARE(sqlite == QStringList{QStringLiteral("ok")}, damage == QLatin1String("none"));

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // A file where the temporary folder should be: no folder can be made in it.
    const QString notAFolder = testsupport::writeFile(temporary.filePath(QStringLiteral("file")), "x");
    for (const char *name : TemporaryFolderVariables)
        qputenv(name,
                QFile::encodeName(QDir::toNativeSeparators(temporaryFolder ? temporary.path() : notAFolder)));
    const WholeCheck check = CheckWhole(dbPath());
    QCOMPARE(check.whole, damage == QLatin1String("none"));
    QVERIFY(!check.stopped);
    QCOMPARE(check.problems, sqlite.join(QLatin1Char('\n')));
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("file")});
    QCOMPARE(testsupport::readFile(dbPath()), bytes);
}

// Saves of another desk while the check copies the file begin its copy again: what it checks is one
// state of the file, which it finds whole, and each save is stored.
// What a starting desk reads of the whole file: its check, and the copy into Reservekopie it makes next.
static void startingDeskReads()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("the check of the whole file") << false;
    QTest::newRow("the copy into Reservekopie") << true;
}

void tst_Integrity::oneStateWhileAnotherDeskSaves_data()
{
    startingDeskReads();
}

void tst_Integrity::oneStateWhileAnotherDeskSaves()
{
    QFETCH(bool, copy);
    makeFile(50000);
    const QString folder = m_dir->filePath(QStringLiteral("Reservekopie"));
    ControlStore store;
    store.OpenDatabaseFile(dbPath());
    // Back to back until the check answers: a save takes less than copying the file, so the copy begins
    // anew at nearly every save and gives up after a few beginnings rather than hold the file's read lock
    // for the whole copy, which the next save would wait for. Without the saves it is made.
    constexpr int MostSaves = 2000;
    int saves = 0;
    {
        Checker checker(dbPath(), copy ? folder : QString());
        QVERIFY(checker.Begun());
        for (; saves < MostSaves && !checker.Answered(); ++saves)
            save(store, ringCode(0x7000000 + saves));
        QVERIFY2(saves > 0, "the check ended before the first save: nothing was saved beside it");
        const QString answer = checker.Answer();
        QVERIFY2(answer == QLatin1String("whole") || answer.startsWith(QLatin1String("changing ")),
                 qPrintable(answer));
        if (answer != QLatin1String("whole")) {
            // Nothing half made is left; once the desk pauses, the copy or check is made.
            QCOMPARE(QDir(folder).entryList({QStringLiteral("*.deel")}, QDir::Files), QStringList());
            Checker again(dbPath(), copy ? folder : QString());
            QVERIFY(again.Begun());
            QTRY_VERIFY_WITH_TIMEOUT(again.Answered(), 60000);
            QCOMPARE(again.Answer(), QStringLiteral("whole"));
        }
    }
    QCOMPARE(
        testsupport::queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle WHERE club = '12'")),
        QStringList{QString::number(saves)});
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    if (copy) {
        // The copy is one state the file had: whole, with every control made before and some of the saves.
        const QStringList made = QDir(folder).entryList({QStringLiteral("Controle 2*.mdb")}, QDir::Files);
        QCOMPARE(made.size(), 1);
        const QString copied = QDir(folder).filePath(made.first());
        QCOMPARE(testsupport::queryTexts(copied, QStringLiteral("PRAGMA integrity_check")),
                 QStringList{"ok"});
        const int held =
            testsupport::queryTexts(copied, QStringLiteral("SELECT count(*) FROM controle")).value(0).toInt();
        QVERIFY2(held >= 50000 && held <= 50000 + saves, qPrintable(QString::number(held)));
    }
}

// A starting desk that gets no processor time in the middle of its check (a slow PC) holds no lock on
// the file there: the registering desk's saves go on, without "in gebruik door een ander programma".
void tst_Integrity::saveGoesOnWhileAnotherProcessChecks_data()
{
    startingDeskReads();
}

void tst_Integrity::saveGoesOnWhileAnotherProcessChecks()
{
    QFETCH(bool, copy);
#ifndef Q_OS_UNIX
    QSKIP("stops the checking process with a POSIX signal and looks at its locks with fcntl");
#else
    makeFile(50000);
    const int fd = ::open(QFile::encodeName(dbPath()).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    ControlStore store;
    store.OpenDatabaseFile(dbPath());
    Checker checker(dbPath(), copy ? m_dir->filePath(QStringLiteral("Reservekopie")) : QString());
    QVERIFY(checker.Begun());
    const pid_t pid = pid_t(checker.Pid());
    // Stopped at moment after moment; wherever it stands still holding no lock, once it has begun to
    // read the file and before it has answered, a ring is saved. Checking the file in place, it holds
    // its lock from the first page read to the answer: no such moment but by chance at its very end.
    constexpr int Saves = 10;
    bool read = false;
    int saved = 0;
    while (saved < Saves && checker.Running()) {
        ::kill(pid, SIGSTOP);
        char state = processState(pid);
        while (state != 'T' && state != 'Z' && state != 0) {
            ::usleep(100);
            state = processState(pid);
        }
        if (state != 'T')
            break;
        const bool locked = lockedByAnother(fd);
        read = read || locked;
        if (read && !locked && !checker.Answered()) {
            try {
                save(store, ringCode(0x7100000 + saved));
            } catch (const StoreError &error) {
                QFAIL(qPrintable(error.message()));
            }
            ++saved;
        }
        ::kill(pid, SIGCONT);
        ::usleep(500);
    }
    QVERIFY2(read, "the check was never seen reading the file");
    QVERIFY2(saved == Saves, qPrintable(QStringLiteral("only %1 saves beside the check, which held its lock "
                                                       "on the file until it answered")
                                            .arg(saved)));
    QCOMPARE(checker.Answer(), QStringLiteral("whole"));
    QCOMPARE(
        testsupport::queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle WHERE club = '12'")),
        QStringList{QString::number(Saves)});
#endif
}

// A check that could not read the file for another program's lock knows nothing: the store saves on and
// is checked again later, and no rescue is made.
void tst_Integrity::lockOfAnotherProgramIsNotDamage()
{
    makeFile(3000);
    ControlStore store;
    store.OpenDatabaseFile(dbPath(), ControlStore::WholeCheckAt::LaterWhenLarge);
    QVERIFY(!store.CheckedWhole());
    save(store, QStringLiteral("0123ABCD"));
    WholeCheck check;
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(dbPath());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        check = CheckWhole(dbPath());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QVERIFY(!check.whole);
    QVERIFY2(check.inUse, qPrintable(check.problems));
    store.AcceptWholeCheck(check);
    QVERIFY(!store.CheckedWhole());
    save(store, QStringLiteral("BBBBBBBB"));
    store.AcceptWholeCheck(CheckWhole(dbPath()));
    QVERIFY(store.CheckedWhole());
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("Controle-gered*")}), QStringList());
}

QTEST_GUILESS_MAIN(tst_Integrity)
// Another desk that saves between every two steps of the copy makes it begin anew each time: it gives up
// after a few beginnings instead of copying the rest under one long read lock, and is made once the file
// stays as it is.
void tst_Integrity::copyGivesUpWhileTheFileKeepsChanging()
{
    makeFile(5000);
    ControlStore desk;
    desk.OpenDatabaseFile(dbPath());
    Connection from(dbPath(), Connection::Mode::ReadOnly, "test-from");
    QVERIFY(from.Opened());
    QTemporaryDir aside;
    int saves = 0;
    {
        Connection to(aside.filePath(QStringLiteral("copy.mdb")), Connection::Mode::ReadWriteCreate,
                      "test-to");
        QVERIFY(to.Opened());
        const StepCopy copy =
            CopyInSteps(from, to, nullptr, [&] { save(desk, ringCode(0x6000000 + saves++)); });
        QCOMPARE(int(copy.outcome), int(StepCopy::Outcome::KeptChanging));
        QVERIFY2(saves >= 10 && saves < 100, qPrintable(QString::number(saves)));
    }
    Connection to(aside.filePath(QStringLiteral("copy2.mdb")), Connection::Mode::ReadWriteCreate, "test-to");
    QVERIFY(to.Opened());
    QCOMPARE(int(CopyInSteps(from, to, nullptr).outcome), int(StepCopy::Outcome::Made));
    QCOMPARE(testsupport::queryTexts(to.Path(), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{QString::number(5000 + saves)});
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

#include "tst_integrity.moc"
