#pragma once

// The one main of the Google Benchmark programs that need Qt's application object.

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace benchsupport {

// main() of a Google Benchmark program that needs Qt's application object.
inline int runBenchmarks(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport

#define TESSARO_BENCHMARK_MAIN()                                                                             \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return benchsupport::runBenchmarks(argc, argv);                                                      \
    }
