// The control list to a PDF file as the user meets it: the real window (offscreen, through the test
// host) pressing "Afprinten" on the date group it shows, with a PDF printer as the default printer.
// Time from the press to the handler's return (reading the rows, laying out, writing the PDF), and the
// peak memory of the whole program (window, Qt, fonts, the rows, the PDF engine), beside the program's
// peak before the press.
//
//   QT_QPA_PLATFORM=offscreen bench_print
//   TESSARO_BENCH_LIST_RECORDS  controls on the list (default: 10^4 and 10^5)
//   TESSARO_BENCH_REPEAT        runs of each (default 3; median time, greatest peak)
//   TESSARO_BENCH_OTHER_HOST    another build's deskhost (an older program), run in turns with this one's

#include "benchtable.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// A Controle.mdb holding count controls of one club, all of one date group, kept between runs.
QString listTable(int64_t count)
{
    return benchtable::keptTable(
        benchtable::benchDir(count) + QStringLiteral("-list"), [count](const QString &dir) {
            ControlStore store;
            store.OpenControlDatabase(dir);
            QList<Control> rows;
            for (int64_t i = 0; i < count; ++i) {
                const QString code = benchtable::ringCode(uint32_t(i) * 2654435761u);
                const QString datum = QStringLiteral("22/12/2026 %1:%2:%3")
                                          .arg(8 + i / 3600 % 12, 2, 10, QLatin1Char('0'))
                                          .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                          .arg(i % 60, 2, 10, QLatin1Char('0'));
                rows.append({.chipring = code,
                             .tauris = code,
                             .tipes = code,
                             .club = QStringLiteral("12"),
                             .datum = datum});
            }
            store.AddControls(rows);
        });
}

} // namespace

namespace {

struct Figures
{
    std::vector<double> wall, cpu;
    double peak = 0, before = 0, pdf = 0;
};

void runOnce(const QString &source, const QString &dir, const QString &host, Figures &f)
{
    benchtable::programFolder(0, dir, QByteArray());
    QFile::copy(source, dir + QStringLiteral("/Controle.mdb"));
    QFile::remove(dir + QStringLiteral("/lijst.pdf"));
    for (const QByteArrayList &line : benchtable::runHost(dir, QStringLiteral("print"), 0, 600000, host)) {
        if (line.value(0) != "print")
            continue;
        f.cpu.push_back(line.value(1).toDouble() / 1e6);
        f.wall.push_back(line.value(2).toDouble() / 1e6);
        f.peak = std::max(f.peak, line.value(3).toDouble() / 1024);
        f.before = std::max(f.before, line.value(4).toDouble() / 1024);
        f.pdf = line.value(5).toDouble() / 1024;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int64_t> sizes{10000, 100000};
    if (qEnvironmentVariableIsSet("TESSARO_BENCH_LIST_RECORDS"))
        sizes = {qgetenv("TESSARO_BENCH_LIST_RECORDS").toLongLong()};
    const int repeat = qEnvironmentVariableIsSet("TESSARO_BENCH_REPEAT")
                           ? qEnvironmentVariableIntValue("TESSARO_BENCH_REPEAT")
                           : 3;
    const QString other = qEnvironmentVariable("TESSARO_BENCH_OTHER_HOST");
    std::printf("%9s %6s | %10s %10s | %14s %16s | %9s\n", "controls", "host", "wall ms", "CPU ms", "peak MB",
                "before press MB", "PDF kB");
    bool ok = true;
    for (int64_t count : sizes) {
        const QString source = listTable(count) + QStringLiteral("/Controle.mdb");
        QTemporaryDir dir;
        Figures own, older;
        for (int i = 0; i < repeat; ++i) {
            if (!other.isEmpty())
                runOnce(source, dir.path(), other, older);
            runOnce(source, dir.path(), QString(), own);
        }
        for (const auto &[name, f] : {std::pair{"other", &older}, std::pair{"this", &own}}) {
            if (f == &older && other.isEmpty())
                continue;
            ok = ok && int(f->wall.size()) == repeat && f->pdf > 0;
            std::printf("%9lld %6s | %10.0f %10.0f | %14.1f %16.1f | %9.0f\n", (long long)count, name,
                        benchtable::median(f->wall), benchtable::median(f->cpu), f->peak, f->before, f->pdf);
        }
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
