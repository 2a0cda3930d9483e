// The standard live chain (configuration word 0x001) on a calibrated virtual camera's raw frames,
// after a flag cycle, at three image sizes: time per frame, and beside it the time of a memcpy
// that moves as many bytes as the chain's working stages must read and write per frame, with the
// ratio of the two.
//
// Bytes per frame for N pixels: the source reads the N image words of the raw frame and writes
// them (4N), the flag stage reads its input and its 32-bit offsets and writes its output (8N),
// the correction reads its input and its 8-byte gain and offset per pixel and writes its output
// (12N), and the conversion to temperature reads its input and writes its output (4N): 28N bytes
// in all, which a memcpy of 14N bytes reads and writes. The colour stage adds 4N (class image in,
// colour image out).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "MemcpyTime.h"
#include "support/CalibratedCamera.h"

namespace {

constexpr int kFrames = 16;

const VirtualLayout* LayoutOfSize(int64_t width) {
    for (const VirtualLayout& l : FormatFileWriter::Layouts())
        if (l.width == width && l.subframes.size() == 1 && l.metadata == VirtualLayout::statusRecord) return &l;
    return nullptr;
}

}  // namespace

// flags: the configuration word; bytesPerPixel: the working stages' traffic.
static void LiveChain(benchmark::State& state, int32_t flags, size_t bytesPerPixel) {
    const VirtualLayout* layout = LayoutOfSize(state.range(0));
    if (layout == nullptr) {
        state.SkipWithError("no virtual layout of that size");
        return;
    }
    CalibratedCamera camera(*layout, flags);
    camera.sensor.SetScene(Scene::MovingObject(Scene::Gradient(10, 90), 70, 0.5, 0.1, 0.5));
    camera.sensor.SetNetd(0.05);
    if (camera.SetUp(-20, 100) != 0) {
        state.SkipWithError("calibration set-up failed");
        return;
    }
    camera.Feed(5);
    if (!camera.FlagCycle()) {
        state.SkipWithError("no flag cycle");
        return;
    }

    // The frames are made before timing: the sensor model is not the chain's cost.
    std::vector<std::vector<uint16_t>> frames(kFrames, std::vector<uint16_t>(camera.stream.RawWords()));
    std::vector<VirtualStream::FrameInfo> infos;
    for (auto& f : frames) infos.push_back(camera.stream.NextFrame(f.data()));
    auto* input = static_cast<uint16_t*>(camera.input);
    const size_t rawBytes = camera.stream.RawWords() * sizeof(uint16_t);

    using Clock = std::chrono::steady_clock;
    Clock::duration chain{};
    size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(input, frames[k].data(), rawBytes);
        int64_t timestamp = infos[k].timestamp;
        int64_t media = infos[k].sequence;
        NewFrameBuffer nfb{input, &timestamp, &media};
        k = (k + 1) % frames.size();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(camera.ip.NewFrame(&nfb));
        chain += Clock::now() - start;
    }

    const size_t pixels = static_cast<size_t>(layout->width) * static_cast<size_t>(layout->height);
    const size_t traffic = bytesPerPixel * pixels;
    const double copy = MemcpySeconds(traffic / 2);
    state.counters["bytes/frame"] = static_cast<double>(traffic);
    state.counters["memcpy_us"] = copy * 1e6;
    const double perFrame = std::chrono::duration<double>(chain).count() / static_cast<double>(state.iterations());
    state.counters["chain/memcpy"] = perFrame / copy;
}
static void BM_LiveChain(benchmark::State& state) { LiveChain(state, 0x001, 28); }
BENCHMARK(BM_LiveChain)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond)->UseRealTime();

// With the colour stage (0x021), which reads the class image and writes the colour image: 4 bytes
// per pixel more.
static void BM_LiveChainColour(benchmark::State& state) { LiveChain(state, 0x021, 32); }
BENCHMARK(BM_LiveChainColour)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond)->UseRealTime();
