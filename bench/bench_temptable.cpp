// Cost of installing a temperature table: the primary table from the radiation model plus one
// derived table, for the three default ranges and for the hottest range in high resolution.
#include <benchmark/benchmark.h>

#include "TempTable.h"

namespace {

void TableBuild(benchmark::State& state, TempTableParams params, float min, float max, bool highRes) {
    TempTable table(19384);
    TempCalcStruct request;
    request.Emissivity = 0.95f;
    request.TempFlag = 30;
    request.TempAmbient = 25;
    for (auto _ : state) {
        if (table.CreatePrimaryTable(&params, min, max, highRes) != 0) {
            state.SkipWithError("the parameters gave no table");
            return;
        }
        benchmark::DoNotOptimize(table.GetStandardTable(&request, highRes));
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = table.Count;
}

}  // namespace

BENCHMARK_CAPTURE(TableBuild, range_m20_100, TempTableParams{25, 100, 5000, 9000, 9.7}, -20.0f, 100.0f, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TableBuild, range_0_250, TempTableParams{25, 200, 4000, 12000, 9.7}, 0.0f, 250.0f, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TableBuild, range_150_900, TempTableParams{200, 900, 2000, 16000, 9.7}, 150.0f, 900.0f, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TableBuild, range_150_900_highres, TempTableParams{200, 900, 2000, 16000, 9.7}, 150.0f, 900.0f,
                  true)
    ->Unit(benchmark::kMillisecond);
