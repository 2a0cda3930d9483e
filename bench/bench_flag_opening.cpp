// The flag operation on the frame on which the flag opens, at the three camera sizes: the closed
// phase's sums become the new offsets and the drift since the last opening is forecast. Each
// iteration runs a closed phase of six frames (two skipped, four summed) and then times the
// opening frame alone. The offsets move by a different amount in each pixel from one cycle to the
// next, and the cycles lie 180 frames apart, as in a camera that flags every few seconds; after
// the fifth opening the forecast smooths its rates.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "OpDev.h"
#include "OpFlag.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCycleFrames = 180;
constexpr int kClosedFrames = 6;

int32_t HeightOfWidth(int64_t width) { return width == 160 ? 120 : width == 382 ? 288 : 480; }

// A raw flag image whose pixels drift by -40 to +40 counts per cycle, each at its own pace.
void FillFlagImage(uint16_t* pixels, size_t count, uint32_t cycle) {
    for (size_t i = 0; i < count; ++i) {
        const auto pace = static_cast<int32_t>(static_cast<uint32_t>(i * 2654435761u) >> 25) - 64;  // -64 .. 63
        const int32_t drift = pace * 40 / 64 * static_cast<int32_t>(cycle % 8);
        pixels[i] = static_cast<uint16_t>(8000 + static_cast<int32_t>((i * 7919) % 1500) + drift);
    }
}

void BM_FlagOpening(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const int32_t height = HeightOfWidth(width);
    TempDir dir;
    std::wstring directory = dir.WidePath();
    GlobalVars global{};
    global.ConfigDirectory = &directory[0];
    FrameConfig fc{width, height, 16, 400000};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtNone);
    auto* pixels = reinterpret_cast<uint16_t*>(input->data);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpFlag flag(&device, opFlag, L"# Flag", &global, nullptr);
        if (device.InitStart(&input) != S_OK) {
            state.SkipWithError("chain initialisation failed");
            OpBase::ReleaseBuffer(&input);
            return;
        }
        uint32_t cycle = 0;
        for (auto _ : state) {
            FillFlagImage(pixels, count, ++cycle);
            input->metadata->FlagState = fsFlagClose;
            for (int k = 0; k < kClosedFrames; ++k) {
                ++input->metadata->Counter;
                flag.Processing();
            }
            input->metadata->FlagState = fsFlagOpen;
            input->metadata->Counter += kCycleFrames - kClosedFrames;
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(flag.Processing());
            benchmark::ClobberMemory();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        state.counters["drift_mean_abs"] = flag.m_DriftMeanAbs;
    }
    OpBase::ReleaseBuffer(&input);
}

}  // namespace

BENCHMARK(BM_FlagOpening)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond)->UseManualTime();
