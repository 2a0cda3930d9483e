// The flag operation at the three camera sizes. On an open flag: offset subtraction alone, and
// with the forecast stepping every pixel's offset toward its predicted drift, each beside a memcpy
// of the raw frame in the same run (the stage reads the frame and its 16-bit offsets and writes
// its output; the forecast also reads its drift and step rate records). And the frame on which the
// flag opens, where the closed phase's sums become the new offsets and the drift since the last
// opening is forecast: each iteration runs a closed phase of six frames (two skipped, four
// summed) and then times the opening frame alone, or with two frames in which the flag moves
// open before it, the slowest of the three. The offsets move by a different amount in each
// pixel from one cycle to the next, and the cycles lie 180 frames apart, as in a camera that flags
// every few seconds; after the fifth opening the forecast smooths its rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "MemcpyTime.h"
#include "OpDev.h"
#include "OpFlag.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCycleFrames = 180;
constexpr int kClosedFrames = 6;

int32_t HeightOfWidth(int64_t width) { return width == 160 ? 120 : width == 382 ? 288 : 480; }

// A device and a flag stage on frames of the benchmark's width, with a directory of their own.
struct FlagChain {
    explicit FlagChain(int32_t width) : width(width), height(HeightOfWidth(width)) {
        global.ConfigDirectory = &directory[0];
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtNone);
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        flag = std::make_unique<OpFlag>(device.get(), opFlag, L"# Flag", &global, nullptr);
    }
    ~FlagChain() {
        flag.reset();
        device.reset();
        OpBase::ReleaseBuffer(&input);
    }
    uint16_t* Pixels() const { return reinterpret_cast<uint16_t*>(input->data); }
    size_t Count() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }

    const int32_t width;
    const int32_t height;
    TempDir dir;
    std::wstring directory = dir.WidePath();
    GlobalVars global{};
    ProcessingBuffer* input = nullptr;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<OpFlag> flag;
};

void RunOpenFlag(benchmark::State& state, bool forecast) {
    FlagChain chain(static_cast<int32_t>(state.range(0)));
    uint16_t* pixels = chain.Pixels();
    for (size_t i = 0; i < chain.Count(); ++i) pixels[i] = static_cast<uint16_t>(8000 + (i * 7919) % 1500);
    chain.input->metadata->FlagState = fsFlagOpen;
    if (chain.device->InitStart(&chain.input) != S_OK) {
        state.SkipWithError("chain initialisation failed");
        return;
    }
    FlagObjects& obj = chain.flag->aFlagObj;
    for (size_t i = 0; i < obj.size(); ++i) {
        obj.Offset[i] = static_cast<uint16_t>(3000 + i % 500);
        // Drifts in both directions, larger than the run can use up, stepping every 1 to 60 frames.
        obj.Drift[i] = static_cast<int16_t>(forecast ? (i % 2 != 0 ? 30000 : -30000) : 0);
        obj.StepFrames[i] = 1 + static_cast<int32_t>(i % 60);
        obj.StepRate[i] = 0.5f / static_cast<float>(obj.StepFrames[i]);
    }
    chain.flag->m_ForecastCycles = forecast ? 3 : 0;
    chain.flag->m_ForecastLastStep = 30000 * 60;
    double seconds = 0;
    for (auto _ : state) {
        ++chain.input->metadata->Counter;
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(chain.flag->Processing());
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double copy = MemcpySeconds(chain.Count() * sizeof(uint16_t));
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["flag/memcpy"] = seconds / static_cast<double>(state.iterations()) / copy;
}

// A raw flag image whose pixels drift by -40 to +40 counts per cycle, each at its own pace.
void FillFlagImage(uint16_t* pixels, size_t count, uint32_t cycle) {
    for (size_t i = 0; i < count; ++i) {
        const auto pace = static_cast<int32_t>(static_cast<uint32_t>(i * 2654435761u) >> 25) - 64;  // -64 .. 63
        const int32_t drift = pace * 40 / 64 * static_cast<int32_t>(cycle % 8);
        pixels[i] = static_cast<uint16_t>(8000 + static_cast<int32_t>((i * 7919) % 1500) + drift);
    }
}

}  // namespace

static void BM_FlagOpen(benchmark::State& state) { RunOpenFlag(state, false); }
static void BM_FlagOpenForecast(benchmark::State& state) { RunOpenFlag(state, true); }
BENCHMARK(BM_FlagOpen)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlagOpenForecast)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond);

// movingFrames: frames in which the flag moves open between the closed phase and the opening;
// the iteration's time is the slowest of them and the opening frame.
static void FlagOpening(benchmark::State& state, int movingFrames) {
    FlagChain chain(static_cast<int32_t>(state.range(0)));
    if (chain.device->InitStart(&chain.input) != S_OK) {
        state.SkipWithError("chain initialisation failed");
        return;
    }
    ProcessingBuffer& input = *chain.input;
    uint32_t cycle = 0;
    auto timed = [&](TFlagState flag) {
        input.metadata->FlagState = flag;
        ++input.metadata->Counter;
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(chain.flag->Processing());
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        FillFlagImage(chain.Pixels(), chain.Count(), ++cycle);
        input.metadata->FlagState = fsFlagClose;
        for (int k = 0; k < kClosedFrames; ++k) {
            ++input.metadata->Counter;
            chain.flag->Processing();
        }
        double worst = 0;
        for (int k = 0; k < movingFrames; ++k) worst = std::max(worst, timed(fsFlagOpening));
        state.SetIterationTime(std::max(worst, timed(fsFlagOpen)));
        // The rest of the open phase.
        input.metadata->Counter += kCycleFrames - kClosedFrames - static_cast<uint32_t>(movingFrames) - 1;
    }
    state.counters["drift_mean_abs"] = chain.flag->m_DriftMeanAbs;
}
static void BM_FlagOpening(benchmark::State& state) { FlagOpening(state, 0); }
// With the two frames in which the virtual camera's flag moves open, which share the opening's work.
static void BM_FlagOpeningWhileMoving(benchmark::State& state) { FlagOpening(state, 2); }
BENCHMARK(BM_FlagOpening)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_FlagOpeningWhileMoving)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond)->UseManualTime();
