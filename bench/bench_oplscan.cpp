// Per-frame cost of the line scanner at 640 x 480 in continuous mode, a ring of 480 lines from a
// band of 5 rows, shown as rows and as columns, against a memcpy in the same run. Per frame the
// scanner copies its due band lines into the ring and presents the ring: it reads the ring's
// 32-bit values and writes the 16-bit output, 6 bytes per pixel, which a memcpy of 3 bytes per
// pixel reads and writes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "MemcpyTime.h"
#include "OpDev.h"
#include "OpLScan.h"

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
constexpr int32_t Pixels = Width * Height;

}  // namespace

static void BM_LineScanner(benchmark::State& state) {
    GlobalVars global{};
    FrameConfig fc{Width, Height, 16, 83333};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
    auto* image = reinterpret_cast<int16_t*>(input->data);
    for (int32_t i = 0; i < Pixels; ++i) image[i] = static_cast<int16_t>(2000 + (i * 7) % 3000);
    TempTable* table = nullptr;
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpLinescanner scanner(&device, opLScan, L"# Linescanning", &global, &table);
        const auto present = static_cast<LSOrientation>(state.range(0));
        if (scanner.Config(lsTopToBottom, present, Height, 1.0, 200, 204, lsmContinuous) != S_OK ||
            device.InitStart(&input) != S_OK || scanner.LineCount != Height) {
            state.SkipWithError("set-up failed");
            OpBase::ReleaseBuffer(&input);
            return;
        }
        using Clock = std::chrono::steady_clock;
        Clock::duration spent{};
        int64_t frame = 0;
        for (auto _ : state) {
            input->metadata->Timestamp = frame++ * 83333;
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(scanner.Processing());
            benchmark::ClobberMemory();
            spent += Clock::now() - start;
        }
        const size_t traffic = static_cast<size_t>(Pixels) * 6;
        const double copy = MemcpySeconds(traffic / 2);
        const double perFrame = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
        state.counters["bytes/frame"] = static_cast<double>(traffic);
        state.counters["memcpy_us"] = copy * 1e6;
        state.counters["scanner/memcpy"] = perFrame / copy;
    }
    OpBase::ReleaseBuffer(&input);
}
BENCHMARK(BM_LineScanner)->ArgName("present")->Arg(lsTopToBottom)->Arg(lsLeftToRight)->Unit(benchmark::kMicrosecond);
