#include "store/jetimport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int ReaderTimeoutMs = 120000;

[[noreturn]] void cannotRead(const QString &jetPath, const QString &why)
{
    throw ImportError(QStringLiteral("Het Access-bestand %1 kan niet worden gelezen: %2\n"
                                     "Er is niets overgenomen en het bestand is niet gewijzigd.")
                          .arg(QDir::toNativeSeparators(jetPath), why));
}

// One field "<length>:<bytes>" at pos; false when the stream does not hold one.
bool takeField(const QByteArray &data, qsizetype &pos, QString &value)
{
    const qsizetype colon = data.indexOf(':', pos);
    if (colon < 0 || colon == pos || colon - pos > 9)
        return false;
    bool ok = false;
    const qsizetype length = data.mid(pos, colon - pos).toLongLong(&ok);
    if (!ok || length < 0 || colon + 1 + length > data.size())
        return false;
    value = QString::fromUtf8(data.constData() + colon + 1, length);
    pos = colon + 1 + length;
    return true;
}

void syncFolder(const QString &dir)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(dir);
#endif
}

} // namespace

JetVersion DetectJetFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return JetVersion::None;
    const QByteArray head = file.read(21);
    static const QByteArray signature("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    if (head.size() < 21 || !head.startsWith(signature))
        return JetVersion::None;
    return head.at(20) == 0 ? JetVersion::Jet3 : JetVersion::Jet4;
}

QList<ControlRow> ReadJetControls(const QString &readerProgram, const QString &jetPath)
{
    QProcess reader;
    reader.setProgram(readerProgram);
    reader.setArguments({jetPath});
    reader.start(QIODevice::ReadOnly);
    if (!reader.waitForStarted())
        cannotRead(jetPath, QStringLiteral("het hulpprogramma %1 start niet (%2).")
                                .arg(QDir::toNativeSeparators(readerProgram), reader.errorString()));
    if (!reader.waitForFinished(ReaderTimeoutMs)) {
        reader.kill();
        reader.waitForFinished();
        cannotRead(jetPath, QStringLiteral("het lezen duurde te lang."));
    }
    const QByteArray data = reader.readAllStandardOutput();
    if (reader.exitStatus() != QProcess::NormalExit)
        cannotRead(jetPath, QStringLiteral("het bestand is beschadigd (het lezen brak af)."));
    if (reader.exitCode() != 0)
        cannotRead(jetPath, QString::fromLocal8Bit(reader.readAllStandardError()).trimmed());

    static const QByteArray header("TESSARO-JET 1\n");
    if (!data.startsWith(header))
        cannotRead(jetPath, QStringLiteral("onverwachte uitvoer van het hulpprogramma."));
    QList<ControlRow> rows;
    qsizetype pos = header.size();
    while (pos < data.size() && !data.mid(pos).startsWith("END ")) {
        ControlRow row;
        for (QString *field : {&row.chipring, &row.tauris, &row.tipes, &row.club, &row.datum}) {
            if (!takeField(data, pos, *field))
                cannotRead(jetPath, QStringLiteral("onvolledige uitvoer van het hulpprogramma."));
        }
        if (pos >= data.size() || data.at(pos) != '\n')
            cannotRead(jetPath, QStringLiteral("onvolledige uitvoer van het hulpprogramma."));
        ++pos;
        rows.append(row);
    }
    const QByteArray end = QByteArray("END ") + QByteArray::number(rows.size()) + '\n';
    if (data.mid(pos) != end)
        cannotRead(jetPath, QStringLiteral("onvolledige uitvoer van het hulpprogramma."));
    return rows;
}

TakeOverResult TakeOverJetFile(const QString &programDir, const QString &readerProgram)
{
    const QDir dir(programDir);
    const QString original = dir.absoluteFilePath(ControlStore::FileName());
    const QList<ControlRow> rows = ReadJetControls(readerProgram, original);

    const QString fresh = dir.absoluteFilePath(
        QStringLiteral(".Controle-overname-%1.mdb").arg(QUuid::createUuid().toString(QUuid::Id128)));
    auto removeFresh = [&] {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(fresh + QLatin1String(suffix));
    };
    try {
        ControlStore store;
        store.OpenDatabaseFile(fresh);
        store.AddControls(rows);
        store.MakeSelfContained();
    } catch (...) {
        removeFresh();
        throw;
    }

    QString backup = dir.absoluteFilePath(QStringLiteral("Controle-access.mdb"));
    for (int n = 2; QFileInfo::exists(backup); ++n)
        backup = dir.absoluteFilePath(QStringLiteral("Controle-access-%1.mdb").arg(n));
    if (!QFile::rename(original, backup)) {
        removeFresh();
        throw ImportError(
            QStringLiteral("Het oude bestand %1 kan niet worden hernoemd tot %2. Er is niets overgenomen.")
                .arg(QDir::toNativeSeparators(original), QDir::toNativeSeparators(backup)));
    }
    if (!QFile::rename(fresh, original)) {
        QFile::rename(backup, original);
        removeFresh();
        throw ImportError(
            QStringLiteral("De nieuwe database kan niet de naam %1 krijgen. Er is niets overgenomen.")
                .arg(QDir::toNativeSeparators(original)));
    }
    syncFolder(programDir);
    return TakeOverResult{int(rows.size()), backup};
}
