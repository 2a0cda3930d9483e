// The flag operation on an open flag at 640 x 480: offset subtraction alone, and with the forecast
// stepping every pixel's offset toward its predicted drift.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "OpDev.h"
#include "OpFlag.h"
#include "support/TempDir.h"

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

void RunOpenFlag(benchmark::State& state, bool forecast) {
    TempDir dir;
    std::wstring directory = dir.WidePath();
    GlobalVars global{};
    global.ConfigDirectory = &directory[0];
    FrameConfig fc{kWidth, kHeight, 16, 400000};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtNone);
    auto* pixels = reinterpret_cast<uint16_t*>(input->data);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) pixels[i] = static_cast<uint16_t>(8000 + (static_cast<int64_t>(i) * 7919) % 1500);
    input->metadata->FlagState = fsFlagOpen;
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpFlag flag(&device, opFlag, L"# Flag", &global, nullptr);
        if (device.InitStart(&input) != S_OK) {
            state.SkipWithError("chain initialisation failed");
            OpBase::ReleaseBuffer(&input);
            return;
        }
        FlagObjects& obj = flag.aFlagObj;
        for (size_t i = 0; i < obj.size(); ++i) {
            obj.Offset[i] = static_cast<int32_t>(3000 + i % 500);
            // Drifts in both directions, larger than the run can use up, stepping every 1 to 60 frames.
            obj.Drift[i] = static_cast<int16_t>(forecast ? (i % 2 != 0 ? 30000 : -30000) : 0);
            obj.StepFrames[i] = obj.StepCountdown[i] = 1 + static_cast<int32_t>(i % 60);
        }
        flag.m_ForecastCycles = forecast ? 3 : 0;
        for (auto _ : state) {
            ++input->metadata->Counter;
            benchmark::DoNotOptimize(flag.Processing());
            benchmark::ClobberMemory();
        }
        const double frames = static_cast<double>(state.iterations());
        state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
        // Read the raw frame, write the offset-corrected one.
        state.SetBytesProcessed(static_cast<int64_t>(frames) * kWidth * kHeight * 4);
    }
    OpBase::ReleaseBuffer(&input);
}

}  // namespace

static void BM_FlagOpen(benchmark::State& state) { RunOpenFlag(state, false); }
static void BM_FlagOpenForecast(benchmark::State& state) { RunOpenFlag(state, true); }
BENCHMARK(BM_FlagOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlagOpenForecast)->Unit(benchmark::kMicrosecond);
