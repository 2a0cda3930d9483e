// The class stage's per-pixel work alone, at three image sizes, for each automatic-range mode:
// classes only (as in the standard live chain), classes and the frame's extremes (minimum and
// maximum), classes and the frame's sums (mean and sigma). No pickers, and no histogram, whose
// arrays stay taken when nobody reads them. Beside it the time of a memcpy of the stage's own
// traffic: 2 bytes in and 2 bytes out per pixel, which a memcpy of 2 bytes per pixel reads and
// writes.
#include <benchmark/benchmark.h>

#include <chrono>

#include "MemcpyTime.h"
#include "OpDev.h"
#include "OpT2Cl.h"

namespace {

struct ModeStage {
    ModeStage(int32_t width, int32_t height) : global{} {
        global.TempRangeDecimal = 1;
        global.IsLive = true;
        FrameConfig fc{width, height, 16, 333333};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
        auto* t = reinterpret_cast<int16_t*>(input->data);
        // A room at about 24 degrees with a warm gradient, some noise and a few invalid pixels.
        uint32_t seed = 1;
        for (int32_t i = 0; i < config.Size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            t[i] = i % 997 == 0 ? static_cast<int16_t>(0x8000)
                                : static_cast<int16_t>(1200 + (i % width) / 4 + static_cast<int32_t>(seed >> 29));
        }
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        op = new OpTemp2Class(device, opT2Cl, L"# Temp -> Class", &global);
    }
    ~ModeStage() {
        delete op;
        delete device;
        OpBase::ReleaseBuffer(&input);
    }
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    OpDevice* device = nullptr;
    OpTemp2Class* op = nullptr;
};

}  // namespace

// range(1): the automatic-range mode, 1 (none), 2 (minimum and maximum) or 3 (mean and sigma).
static void BM_Temp2ClassMode(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const int32_t height = width == 640 ? 480 : (width == 382 ? 288 : 120);
    ModeStage stage(width, height);
    if (stage.device->InitStart(&stage.input) != S_OK || stage.op->SetRangeLimits(-20, 120) != S_OK ||
        stage.op->SetAutoRangeMode(static_cast<uint8_t>(state.range(1))) != S_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (int i = 0; i < 6; ++i) stage.op->Processing();  // until both histogram arrays are taken
    const double copy = MemcpySeconds(2 * static_cast<size_t>(width) * static_cast<size_t>(height));
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(stage.op->Processing());
        benchmark::ClobberMemory();
        spent += Clock::now() - start;
    }
    const double perFrame = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    state.counters["frame_us"] = perFrame * 1e6;
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["stage/memcpy"] = perFrame / copy;
}
BENCHMARK(BM_Temp2ClassMode)
    ->ArgsProduct({{160, 382, 640}, {1, 2, 3}})
    ->ArgNames({"width", "mode"})
    ->Unit(benchmark::kMicrosecond);
