// The main function of the benchmarks: their cameras are the virtual cameras of the process.
#include <benchmark/benchmark.h>

#include "VirtualHid.h"

int main(int argc, char** argv) {
    SelectHid(&VirtualHid::Calls());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
