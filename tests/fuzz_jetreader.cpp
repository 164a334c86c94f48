// libFuzzer target: libmdb inside the Access reader, the reader's whole path (open, table definitions,
// rows) on each input as a Controle.mdb in a temporary folder, read as the take-over reads it: the real
// tessaro-jetreader process beside this program, its stream parsed by the program. Seeds: the shared Access
// fixtures (tools/fuzz.sh). Checked: every input ends, within the reader's limits, either with rows or with
// the program's Dutch refusal; nothing else escapes, and nothing is left in the folder.

#include "fuzzsupport.h"
#include "takeover/jetimport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

namespace {

using fuzzsupport::check;

QCoreApplication *app = nullptr;
QTemporaryDir *folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    app = new QCoreApplication(*argc, *argv);
    folder = fuzzsupport::makeFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = QDir(folder->path()).filePath(QStringLiteral("Controle.mdb"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    JetReadOptions options;
    options.busyLimit = std::chrono::milliseconds(1000);
    options.silenceLimit = std::chrono::milliseconds(10000);
    const QString reader =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tessaro-jetreader"));
    try {
        const QList<Control> rows = ReadJetControls(reader, path, options);
        for (const Control &row : rows)
            check(row.chipring.size() <= 4096 && row.club.size() <= 4096 && row.datum.size() <= 4096);
    } catch (const ImportCancelled &) {
        check(false); // nothing asked to stop
    } catch (const ImportError &e) {
        check(e.message().contains(QStringLiteral("Er is niets overgenomen")));
    }
    check(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot) ==
          QStringList{QStringLiteral("Controle.mdb")});
    return 0;
}
