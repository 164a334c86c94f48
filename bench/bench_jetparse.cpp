// The program's side of reading an older program's Access file: the reader's output parsed as it arrives,
// in the pieces a pipe delivers. The cost per row must not grow with the number of rows.
//
//   bench_jetparse [benchmark flags]
//   TESSARO_BENCH_MAX_ROWS  largest stream to measure (default 200000)

#include "takeover/jetstream.h"
#include "tests/generatedrows.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype PieceBytes = 16384; // about what a pipe hands over at a time

int64_t maxRows()
{
    const QByteArray v = qgetenv("TESSARO_BENCH_MAX_ROWS");
    return v.isEmpty() ? 200000 : v.toLongLong();
}

void ParseStream(benchmark::State &state)
{
    const QByteArray stream = QByteArray::fromStdString(generatedrows::stream(long(state.range(0))));
    for (auto _ : state) {
        JetStreamParser parser;
        for (qsizetype at = 0; at < stream.size(); at += PieceBytes) {
            if (!parser.feed(
                    QByteArrayView(stream.constData() + at, std::min(PieceBytes, stream.size() - at))))
                state.SkipWithError("the generated stream did not parse");
        }
        if (!parser.complete() || parser.rowCount() != state.range(0))
            state.SkipWithError("the generated stream was not read whole");
        benchmark::DoNotOptimize(parser.takeRows());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t n = 1000; n < maxRows(); n *= 10)
        b->Arg(n);
    b->Arg(maxRows());
}

} // namespace

BENCHMARK(ParseStream)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
