#pragma once

#include "antenna/driverchoice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cstdint>
#include <vector>

namespace testsupport {

inline QString buildDir()
{
    return QStringLiteral(TESSARO_BUILD_DIR);
}

inline QString jetFixtures()
{
    return QStringLiteral(TESSARO_FIXTURES "/jet");
}

// The antenna driver library's file name on this platform, as the build writes the simulator.
inline QString driverFile()
{
#ifdef Q_OS_WIN
    return QStringLiteral("velkor.dll");
#else
    return QStringLiteral("libvelkor.so");
#endif
}

// A program the build writes beside the tests (deskhost, dblocker, tessaro-jetreader ...).
inline QString helperProgram(const QString &name)
{
#ifdef Q_OS_WIN
    return QDir(buildDir()).filePath(name + QStringLiteral(".exe"));
#else
    return QDir(buildDir()).filePath(name);
#endif
}

// A shared library the build writes beside the tests (noreadant ...), by the platform's naming.
inline QString helperLibrary(const QString &name)
{
#ifdef Q_OS_WIN
    return QDir(buildDir()).filePath(QStringLiteral("lib") + name + QStringLiteral(".dll"));
#else
    return QDir(buildDir()).filePath(QStringLiteral("lib") + name + QStringLiteral(".so"));
#endif
}

// Copies the simulated antenna driver into a program folder, as the vendor's would lie beside the program.
// The simulated antenna driver as the build writes it (on Windows in a folder of its own, where the
// programs that load it do not find it by themselves).
inline QString simulatorFile()
{
#ifdef Q_OS_WIN
    return QDir(buildDir()).filePath(QStringLiteral("antenna-sim/") + driverFile());
#else
    return QDir(buildDir()).filePath(driverFile());
#endif
}

inline bool installSimulator(const QString &programDir, const QString &fileName = driverFile())
{
    return QFile::copy(simulatorFile(), QDir(programDir).filePath(fileName));
}

// Puts the Windows bridges into a program folder, where they lie beside tessaro.exe and velkor.dll (the
// native bridge is found beside the program that runs it: nothing to do elsewhere).
inline bool installBridges(const QString &programDir)
{
#ifdef Q_OS_WIN
    for (const QString &bridge :
         {BridgeProgramFileName(BridgeKind::Windows32), BridgeProgramFileName(BridgeKind::Windows64)}) {
        const QString built = QDir(buildDir()).filePath(bridge);
        if (QFile::exists(built) && !QFile::copy(built, QDir(programDir).filePath(bridge)))
            return false;
    }
#else
    Q_UNUSED(programDir);
#endif
    return true;
}

inline QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return path;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray fileHash(const QString &path)
{
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
}

// A simulator script of COUNT distinct ring codes, one per line, spread over the code space from SEED.
inline QByteArray ringScript(int count, uint32_t seed)
{
    QByteArray script;
    for (int i = 0; i < count; ++i)
        script += QByteArray::number(seed + uint32_t(i) * 2654435761u, 16)
                      .rightJustified(8, '0')
                      .right(8)
                      .toUpper() +
                  '\n';
    return script;
}

// A copy at `to` of an Access fixture whose first `count` ring codes (as its CSV lists them) are damaged into
// no hex code, as a damaged page or a code typed by hand in Access leaves them: the second letter becomes
// an I (BAB057EB becomes BIB057EB). Returns the damaged codes in file order; none when a code does
// not stand exactly once in the file's bytes, or the copy cannot be written.
inline QStringList writeJetFileWithOddCodes(const QString &fixture, const QString &to, int count)
{
    QByteArray bytes = readFile(fixture);
    const QList<QByteArray> lines = readFile(fixture + QStringLiteral(".csv")).split('\n');
    QStringList odd;
    for (qsizetype i = 1; i < lines.size() && odd.size() < count; ++i) {
        const QByteArray code = lines[i].mid(1, 8);
        if (!lines[i].startsWith('"') || bytes.count(code) != 1)
            return {};
        QByteArray changed = code;
        changed[1] = 'I';
        bytes.replace(code, changed);
        odd.append(QString::fromLatin1(changed));
    }
    if (odd.size() < count || writeFile(to, bytes).isEmpty())
        return {};
    return odd;
}

// A file the program takes for an Access file (by its header) that tells tests/fakejetreader what to write.
inline QString writeFakeAccessFile(const QString &path, const QByteArray &mode)
{
    return writeFile(path, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00\x01", 21) + QByteArray(100, '\0') +
                               "\nfake " + mode + '\n');
}

} // namespace testsupport

#include "antenna/codequeue.h"
#include "antenna/poller.h"

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace testsupport {

// One call as the window makes it: the request goes out, and the event loop runs until its end. The call's
// failure is thrown.
inline DriverReply callAndWait(AntennaDriver &driver, uint8_t port, int16_t busy, int timeoutMs = 120000)
{
    struct End
    {
        bool done = false;
        DriverReply reply;
        std::exception_ptr failure;
    };
    auto end = std::make_shared<End>();
    driver.Request(port, busy, [end](const DriverReply &reply, std::exception_ptr failure) {
        end->done = true;
        end->reply = reply;
        end->failure = failure;
    });
    if (!QTest::qWaitFor([&] { return end->done; }, timeoutMs))
        throw std::runtime_error("the driver's call never ended");
    if (end->failure)
        std::rethrow_exception(end->failure);
    return end->reply;
}

// One tick as the window's timer makes it (the call beside the window), and the wait until its reply is
// queued or its failure known; the failure is thrown.
inline void tickAndWait(ModTestCom &com, AntennaDriver &driver, int timeoutMs = 120000)
{
    auto failure = std::make_shared<std::exception_ptr>();
    StartTick(com, driver, [failure](std::exception_ptr e) { *failure = e; });
    if (!QTest::qWaitFor([&] { return com.PollBusy == 0; }, timeoutMs))
        throw std::runtime_error("the driver's call never ended");
    if (*failure)
        std::rethrow_exception(*failure);
}

// A driver that answers each call with the next scripted reply; with none left, no ring.
class ScriptedDriver : public AntennaDriver
{
public:
    struct Reply
    {
        int16_t result = 0;
        int16_t length = 0;
        std::array<uint8_t, ReplyCells> bytes{};
    };
    struct Call
    {
        uint8_t port;
        int16_t busy;
        int16_t lengthOnEntry;
        bool bufferZeroOnEntry;
    };

    static Reply ring(const QString &code)
    {
        Reply r;
        r.length = 12;
        for (int i = 0; i < 8; ++i)
            r.bytes[1 + i] = uint8_t(QString(code[i]).toInt(nullptr, 16) << 1);
        return r;
    }
    void addRing(const QString &code) { replies.push_back(ring(code)); }

    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) override
    {
        bool zero = true;
        for (int i = 0; i < ReplyCells; ++i)
            zero = zero && reply[i] == 0;
        calls.push_back({port, busy, *replyLength, zero});
        if (replies.empty())
            return 0;
        const Reply r = replies.front();
        replies.pop_front();
        *replyLength = r.length;
        std::copy(r.bytes.begin(), r.bytes.end(), reply);
        return r.result;
    }

    std::deque<Reply> replies;
    std::vector<Call> calls;
};

// The reader's view of the window: each yield or wait runs the next scripted action. A wait with
// nothing left to do requests a stop, so that a test can never hang.
class ScriptedHost : public QueueHost
{
public:
    void Yield() override
    {
        ++yields;
        runNext();
    }
    void WaitForCell() override
    {
        ++waits;
        if (actions.empty()) {
            ++idleWaits;
            stop = true;
            return;
        }
        runNext();
    }
    bool StopRequested() const override { return stop; }
    void ClearRingDisplay() override { ++clears; }

    std::deque<std::function<void()>> actions;
    int yields = 0, waits = 0, idleWaits = 0, clears = 0;
    bool stop = false;

private:
    void runNext()
    {
        if (actions.empty())
            return;
        auto action = std::move(actions.front());
        actions.pop_front();
        if (action)
            action();
    }
};

} // namespace testsupport

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace testsupport {

// The first column of a statement's rows, read through a connection of the test's own.
inline QVariantList queryColumn(const QString &dbPath, const QString &statement)
{
    QVariantList values;
    const QString name = QStringLiteral("testsupport-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        if (db.open()) {
            QSqlQuery q(db);
            if (!q.exec(statement))
                qWarning() << statement << q.lastError().text();
            while (q.next())
                values << q.value(0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

inline QStringList queryTexts(const QString &dbPath, const QString &statement)
{
    QStringList texts;
    for (const QVariant &v : queryColumn(dbPath, statement))
        texts << v.toString();
    return texts;
}

// Runs one statement on the file as another program would, through a connection of its own; the
// error's text, empty when it ran.
inline QString execAsAnotherProgram(const QString &dbPath, const QString &statement)
{
    const QString name = QStringLiteral("testsupport-other");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        QSqlQuery q(db);
        if (!db.open())
            error = db.lastError().text();
        else if (!q.exec(statement))
            error = q.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

} // namespace testsupport

#include "codes/control.h"

namespace testsupport {

// The columns of controle as the program declares them ("chipring TEXT, Tauris TEXT, ..."), for a
// table a test writes as another program or an earlier run would.
inline QString controlColumns()
{
    QStringList columns;
    for (const ControlColumn &column : ControlColumns)
        columns << QLatin1String(column.name) + QLatin1String(" TEXT");
    return columns.join(QLatin1String(", "));
}

// "CREATE TABLE controle (<the columns><more>)"; more adds columns or constraints after a comma.
inline QString controlTable(const QString &more = QString())
{
    return QStringLiteral("CREATE TABLE controle (%1%2)")
        .arg(controlColumns(), more.isEmpty() ? QString() : QStringLiteral(", ") + more);
}

// "INSERT INTO controle (<every column>) VALUES (...)" of one row, as another program or an earlier run
// writes it: each column by name from ControlColumns, its value from the control's field, a null field as
// NULL; then the columns of a table with more than the program's, each with its SQL value.
inline QString controlInsert(const Control &row, const QList<std::pair<QString, QString>> &more = {})
{
    QStringList names, values;
    for (const ControlColumn &column : ControlColumns) {
        const QString &value = row.*column.field;
        names << QLatin1String(column.name);
        values << (value.isNull()
                       ? QStringLiteral("NULL")
                       : QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QLatin1String("''")) +
                             QLatin1Char('\''));
    }
    for (const auto &[name, value] : more) {
        names << name;
        values << value;
    }
    return QStringLiteral("INSERT INTO controle (%1) VALUES (%2)")
        .arg(names.join(QLatin1String(", ")), values.join(QLatin1String(", ")));
}

} // namespace testsupport
