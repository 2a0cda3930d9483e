// The spot search per stage at three image sizes against a memcpy of each stage's traffic, for a
// 5 x 5 hot area. Per pixel: the row runs read the 16-bit image and the exclude mask and write a
// 32-bit sum and count (11 bytes); the areas read the runs' sum and count and write a 64-bit sum
// and count (24 bytes); the evaluation reads the areas (16 bytes).
#include <benchmark/benchmark.h>

#include <chrono>

#include "MemcpyReference.h"
#include "OpDev.h"
#include "OpSpot.h"

static void BM_SpotStage(benchmark::State& state) {
    const auto stage = static_cast<uint8_t>(state.range(0));
    const auto width = static_cast<int32_t>(state.range(1));
    const auto height = static_cast<int32_t>(state.range(2));
    GlobalVars global{};
    global.TempRangeDecimal = 1;
    FrameConfig fc{width, height, 16, 333333};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
    auto* temps = reinterpret_cast<int16_t*>(input->data);
    // A gradient from 10 to 90 degrees with a ripple and a few invalid pixels.
    for (int32_t i = 0; i < config.Size; ++i)
        temps[i] = i % 997 == 0 ? static_cast<int16_t>(-32768)
                                : static_cast<int16_t>(1100 + 800 * (i % width) / width + (i * 7) % 13);
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpSpot op(&device, opSpot, L"# Spot search", &global);
        if (device.InitStart(&input) != S_OK || op.SetHotSpotPickerSize({5, 5}) != S_OK) {
            state.SkipWithError("set-up failed");
        } else {
            // The stages before the measured one, so that it works on real sums.
            for (uint8_t s = 1; s < stage; ++s) op.Processing();
            using Clock = std::chrono::steady_clock;
            Clock::duration spent{};
            for (auto _ : state) {
                op.Stage = stage;
                const Clock::time_point start = Clock::now();
                benchmark::DoNotOptimize(op.Processing());
                spent += Clock::now() - start;
                benchmark::ClobberMemory();
            }
            const size_t perPixel[] = {0, 11, 24, 16};
            const double perFrame = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
            ReportAgainstMemcpy(state, perFrame, perPixel[stage] * static_cast<size_t>(config.Size));
        }
    }
    OpBase::ReleaseBuffer(&input);
}
BENCHMARK(BM_SpotStage)
    ->ArgNames({"stage", "w", "h"})
    ->ArgsProduct({{1, 2, 3}, {160}, {120}})
    ->ArgsProduct({{1, 2, 3}, {382}, {288}})
    ->ArgsProduct({{1, 2, 3}, {640}, {480}})
    ->Unit(benchmark::kMicrosecond);
