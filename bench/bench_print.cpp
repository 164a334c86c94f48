// The control list of 10^4 controls (about 200 pages) to a PDF file: time, and the process's peak memory.
//
//   QT_QPA_PLATFORM=offscreen bench_print [benchmark flags]
//   TESSARO_BENCH_LIST_RECORDS  controls on the list (default 10000)

#include "print/controllist.h"

#include <QApplication>
#include <QFileInfo>
#include <QPrinter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

int64_t listRecords()
{
    const QByteArray v = qgetenv("TESSARO_BENCH_LIST_RECORDS");
    return v.isEmpty() ? 10000 : v.toLongLong();
}

void ControlListToPdf(benchmark::State &state)
{
    QTemporaryDir dir;
    const QDateTime when(QDate(2026, 12, 22), QTime(9, 0));
    ControlStore store([&] { return when; });
    store.OpenControlDatabase(dir.path());
    {
        ClubSet set = store.OpenClubControls(QStringLiteral("12"));
        for (int64_t i = 0; i < state.range(0); ++i) {
            const QString code =
                QStringLiteral("%1").arg(uint32_t(i) * 2654435761u, 8, 16, QLatin1Char('0')).toUpper();
            store.SaveControl(set, code, code, code, QStringLiteral("12"));
        }
    }
    const ControlListInput input{QStringLiteral("22/12/20"), false, QString(), CodeFormat::Ascii};
    const QString path = dir.filePath(QStringLiteral("lijst.pdf"));
    for (auto _ : state) {
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(path);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        ListPrinter printer(&pdf);
        PrinterListDevice device(printer);
        if (PrintControlList(store, input, device, [&] { return when; }) != ListOutcome::Printed)
            state.SkipWithError("the list was not printed");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["pdf_kB"] = double(QFileInfo(path).size()) / 1024.0;
}

BENCHMARK(ControlListToPdf)->Arg(listRecords())->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
