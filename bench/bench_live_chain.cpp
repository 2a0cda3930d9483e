// The standard live chain (configuration word 0x001) on a calibrated virtual camera's raw frames,
// at three image sizes: time per frame and per stage, and beside them the time of a memcpy that
// moves as many bytes as the chain's working stages must read and write per frame, with the ratio
// of the two. The timed frames come after four flag cycles, so that the flag stage forecasts the
// offset drift as it does in a long-running camera.
//
// Bytes per frame for N pixels: the source reads the N image words of the raw frame and writes
// them (4N), the flag stage reads its input and its 16-bit offsets and writes its output (6N),
// the correction reads its input and its 8-byte gain and offset per pixel and writes its output
// (12N), and the conversion to temperature reads its input and writes its output (4N): 26N bytes
// from the raw frame to the temperature image (the "core" counters). While it forecasts, the flag
// stage also reads its per-pixel drift and step rate (6N), which this does not count. The class
// stage reads the temperature image and writes the class image (4N more, 30N for the whole chain);
// the colour stage reads the class image and writes the colour image (4N more again). A memcpy of
// half the bytes reads and writes them all. The count stays the same where the flag stage reads
// the raw frame's image itself and the source copies nothing (the virtual camera's formats): the
// yardstick is the one of every build.
//
// Each stage's time is its own, measured around its frame work by the chain (GetOperationsTimeShare):
// where the source lends its image, the source's time is its status decoding and frame check, and
// the reading of the image is in the flag stage's time.
//
// BM_LiveChainJitter runs a stream with flag cycles and a drifting chip and housing temperature
// and reports the median and the worst time of one frame, each frame timed at its least over
// three passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "MemcpyTime.h"
#include "support/CalibratedCamera.h"

namespace {

constexpr int kFrames = 16;
constexpr int kWarmUpFlagCycles = 4;
constexpr size_t kCoreBytesPerPixel = 26;
constexpr size_t kClassBytesPerPixel = 4;
constexpr size_t kColourBytesPerPixel = 4;
using Clock = std::chrono::steady_clock;

const VirtualLayout* LayoutOfSize(int64_t width) {
    for (const VirtualLayout& l : FormatFileWriter::Layouts())
        if (l.width == width && l.subframes.size() == 1 && l.metadata == VirtualLayout::statusRecord) return &l;
    return nullptr;
}

// A calibrated camera on the -20..100 range looking at a gradient crossed by a hot object, after
// the warm-up frames and the given number of flag cycles; null (with the reason) on failure.
// After three cycles the flag stage forecasts the drift of its offsets.
std::unique_ptr<CalibratedCamera> WarmCamera(benchmark::State& state, const VirtualLayout& layout, int32_t flags,
                                             int flagCycles) {
    auto camera = std::make_unique<CalibratedCamera>(layout, flags);
    camera->sensor.SetScene(Scene::MovingObject(Scene::Gradient(10, 90), 70, 0.5, 0.1, 0.5));
    camera->sensor.SetNetd(0.05);
    // A flag level that creeps from one flag cycle to the next, so that the flag stage forecasts.
    camera->sensor.SetLevelDrift(0.4);
    if (camera->SetUp(-20, 100) != 0) {
        state.SkipWithError("calibration set-up failed");
        return nullptr;
    }
    camera->Feed(5);
    for (int i = 0; i < flagCycles; ++i) {
        if (!camera->FlagCycle()) {
            state.SkipWithError("no flag cycle");
            return nullptr;
        }
        camera->Feed(20);
    }
    return camera;
}

struct RawFrames {
    std::vector<std::vector<uint16_t>> words;
    std::vector<VirtualStream::FrameInfo> infos;
};

// The next n frames of the camera's stream, made before timing: the sensor model is not the
// chain's cost.
RawFrames Render(CalibratedCamera& camera, size_t n) {
    RawFrames frames;
    frames.words.assign(n, std::vector<uint16_t>(camera.stream.RawWords()));
    for (auto& f : frames.words) frames.infos.push_back(camera.stream.NextFrame(f.data()));
    return frames;
}

// Feeds frame k of frames to the chain; the seconds it took.
double FeedTimed(CalibratedCamera& camera, const RawFrames& frames, size_t k) {
    std::memcpy(camera.input, frames.words[k].data(), frames.words[k].size() * sizeof(uint16_t));
    int64_t timestamp = frames.infos[k].timestamp;
    int64_t media = frames.infos[k].sequence;
    NewFrameBuffer nfb{camera.input, &timestamp, &media};
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(camera.ip.NewFrame(&nfb));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Microseconds per frame of every operation that ran, as counters named after the operations;
// returns the sum over the stages from the device to the conversion to temperature.
double ReportStages(benchmark::State& state, ImageProcessing& ip, int64_t frames) {
    double core = 0;
    for (int32_t i = 0; i < IMGPROC_OPERATIONS; ++i) {
        float ms = 0;
        wchar_t wide[64] = {};
        if (ip.GetOperationsTimeShare(i, &ms) != 0 || ip.GetOperationsName(i, wide, 64) != 0) continue;
        std::string name;
        for (const wchar_t* c = wide; *c != L'\0'; ++c)
            if (std::iswalnum(static_cast<wint_t>(*c))) name += static_cast<char>(*c);
        const double us = 1000.0 * ms / static_cast<double>(frames);
        state.counters["us_" + std::to_string(i) + "_" + name] = us;
        if (i <= opE2T) core += us;
    }
    return core;
}

}  // namespace

// flags: the configuration word; bytesPerPixel: the working stages' traffic.
static void LiveChain(benchmark::State& state, int32_t flags, size_t bytesPerPixel) {
    const VirtualLayout* layout = LayoutOfSize(state.range(0));
    if (layout == nullptr) {
        state.SkipWithError("no virtual layout of that size");
        return;
    }
    std::unique_ptr<CalibratedCamera> camera = WarmCamera(state, *layout, flags, kWarmUpFlagCycles);
    if (camera == nullptr) return;
    const RawFrames frames = Render(*camera, kFrames);
    for (int32_t i = 0; i < IMGPROC_OPERATIONS; ++i) {
        float discard = 0;
        camera->ip.GetOperationsTimeShare(i, &discard);
    }

    double chain = 0;
    size_t k = 0;
    for (auto _ : state) {
        const double seconds = FeedTimed(*camera, frames, k);
        state.SetIterationTime(seconds);
        chain += seconds;
        k = (k + 1) % frames.words.size();
    }
    const double coreUs = ReportStages(state, camera->ip, state.iterations());

    const size_t pixels = static_cast<size_t>(layout->width) * static_cast<size_t>(layout->height);
    const size_t traffic = bytesPerPixel * pixels;
    const double copy = MemcpySeconds(traffic / 2);
    const double coreCopy = MemcpySeconds(kCoreBytesPerPixel * pixels / 2);
    const double perFrame = chain / static_cast<double>(state.iterations());
    state.counters["bytes/frame"] = static_cast<double>(traffic);
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["chain/memcpy"] = perFrame / copy;
    state.counters["frames/s"] = 1.0 / perFrame;
    state.counters["core_us"] = coreUs;
    state.counters["core_memcpy_us"] = coreCopy * 1e6;
    state.counters["core/memcpy"] = coreUs * 1e-6 / coreCopy;
    state.counters["core_frames/s"] = 1e6 / coreUs;
}
static void BM_LiveChain(benchmark::State& state) {
    LiveChain(state, 0x001, kCoreBytesPerPixel + kClassBytesPerPixel);
}
BENCHMARK(BM_LiveChain)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond)->UseManualTime();

// With the colour stage (0x021).
static void BM_LiveChainColour(benchmark::State& state) {
    LiveChain(state, 0x021, kCoreBytesPerPixel + kClassBytesPerPixel + kColourBytesPerPixel);
}
BENCHMARK(BM_LiveChainColour)->Arg(160)->Arg(382)->Arg(640)->Unit(benchmark::kMicrosecond)->UseManualTime();

namespace {

// The times of the frames of one pass of the jitter stream through a fresh chain; empty (with the
// reason) on failure.
std::vector<double> JitterPass(benchmark::State& state, const VirtualLayout& layout) {
    std::unique_ptr<CalibratedCamera> camera = WarmCamera(state, layout, 0x001, kWarmUpFlagCycles);
    if (camera == nullptr) return {};
    // Two flag cycles and a chip and housing drift of 1 degree over the stream, enough to make the
    // correction recompute its gains and offsets on the way.
    constexpr size_t kStream = 400;
    camera->camera->SetAutoFlagPeriod(180);
    camera->camera->SetTemperatureDrift(1.0 / kStream, 1.0 / kStream);
    // The first frames after rendering the stream find the chain's buffers out of the caches, as
    // no frame of a running stream does: they go untimed.
    constexpr size_t kLeadIn = 4;
    const RawFrames frames = Render(*camera, kLeadIn + kStream);
    std::vector<double> times;
    for (size_t k = 0; k < kLeadIn; ++k) FeedTimed(*camera, frames, k);
    for (size_t k = kLeadIn; k < frames.words.size(); ++k) times.push_back(FeedTimed(*camera, frames, k));
    return times;
}

}  // namespace

// Each frame's time is the least over three passes of the same stream, each through a fresh
// chain: a frame the host interrupts in one pass (this machine's guest is stopped for up to
// milliseconds now and then) runs undisturbed in another, while what the chain itself costs on a
// frame comes back in every pass. The worst time of any single pass is reported beside it.
static void BM_LiveChainJitter(benchmark::State& state) {
    const VirtualLayout* layout = LayoutOfSize(state.range(0));
    if (layout == nullptr) {
        state.SkipWithError("no virtual layout of that size");
        return;
    }
    constexpr int kPasses = 3;
    for (auto _ : state) {
        std::vector<double> least;
        double worstOfAnyPass = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            const std::vector<double> times = JitterPass(state, *layout);
            if (times.empty()) return;
            if (least.empty()) least = times;
            for (size_t k = 0; k < times.size() && k < least.size(); ++k) least[k] = std::min(least[k], times[k]);
            worstOfAnyPass = std::max(worstOfAnyPass, *std::max_element(times.begin(), times.end()));
        }
        std::vector<double> sorted = least;
        std::sort(sorted.begin(), sorted.end());
        state.SetIterationTime(sorted.back());
        state.counters["median_us"] = sorted[sorted.size() / 2] * 1e6;
        state.counters["worst_us"] = sorted.back() * 1e6;
        state.counters["worst/median"] = sorted.back() / sorted[sorted.size() / 2];
        state.counters["worst_one_pass_us"] = worstOfAnyPass * 1e6;
    }
}
BENCHMARK(BM_LiveChainJitter)->Arg(640)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);
