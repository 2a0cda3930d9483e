// Per-frame cost of the frame reducer (folding and sending) and of the multiplexer at 640 x 480.
#include <benchmark/benchmark.h>

#include <cstring>

#include "OpCopy.h"
#include "OpDev.h"
#include "OpFR.h"
#include "OpMux.h"

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
constexpr REFERENCE_TIME Interval = 83333;

struct Input {
    explicit Input(REFERENCE_TIME interval) {
        FrameConfig fc{Width, Height, 16, interval};
        BufferConfig config(&fc);
        buffer = OpBase::InitProcessingBuffer(&config, ipdtTemp);
        auto* pixels = reinterpret_cast<uint16_t*>(buffer->data);
        for (int32_t i = 0; i < config.Size; ++i) pixels[i] = static_cast<uint16_t>(1000 + i % 4000);
    }
    ~Input() { OpBase::ReleaseBuffer(&buffer); }
    ProcessingBuffer* buffer = nullptr;
};

}  // namespace

// Every mode at 120 Hz reduced to 10 Hz: eleven of twelve frames are folded (or dropped), one sent.
static void BM_FrameReduce(benchmark::State& state) {
    const auto mode = static_cast<TReduceMode>(state.range(0));
    GlobalVars global{};
    global.IsLive = true;
    Input input(Interval);
    OpDevice device(nullptr, opDevice, L"# Device", &global);
    OpFrameReduce reducer(&device, opFR, L"# Framereducer IR", &global);
    if (device.InitStart(&input.buffer) != S_OK || reducer.SetFramerate(10.0) != S_OK ||
        reducer.SetReduceMode(mode) != S_OK) {
        state.SkipWithError("reducer set-up failed");
        return;
    }
    REFERENCE_TIME t = 1;
    for (auto _ : state) {
        input.buffer->metadata->Timestamp = t;
        t += Interval;
        benchmark::DoNotOptimize(reducer.Processing());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Width * Height * 2);
}
BENCHMARK(BM_FrameReduce)
    ->ArgName("mode")
    ->Arg(rmOff)
    ->Arg(rmSkip)
    ->Arg(rmAvg)
    ->Arg(rmMin)
    ->Arg(rmMax)
    ->Arg(rmAvgExt)
    ->Unit(benchmark::kMicrosecond);

// One recorded frame: the header, the 640 x 480 IR image and, with a visible stream of the same
// size at a quarter of the rate, a quarter of the visible image.
static void BM_Mux(benchmark::State& state) {
    const bool visible = state.range(0) != 0;
    GlobalVars global{};
    global.HasVisibleStream = visible;
    RecordingMetadata header{};
    header.HeaderSize = sizeof header;
    header.Version = 1006;
    Input irInput(Interval);
    Input visInput(4 * Interval);
    OpDevice irDevice(nullptr, opDevice, L"# Device", &global);
    OpDevice visDevice(nullptr, opDevice, L"# Device", &global);
    OpCopy visStream(&visDevice, opCopy, L"vis", &global);
    OpMux mux(&irDevice, opMux, L"# Muxer", &global, &header);
    if (visible) {
        visStream.AlsoInit = &mux;
        mux.AlsoPrev = &visStream;
    }
    if (visDevice.InitStart(&visInput.buffer) != S_OK || irDevice.InitStart(&irInput.buffer) != S_OK) {
        state.SkipWithError("multiplexer set-up failed");
        return;
    }
    REFERENCE_TIME t = 1;
    for (auto _ : state) {
        irInput.buffer->metadata->Timestamp = t;
        t += Interval;
        benchmark::DoNotOptimize(mux.Processing());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mux.Buffer->config->ImageSize);
}
BENCHMARK(BM_Mux)->ArgName("visible")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
