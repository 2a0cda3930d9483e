// What the virtual camera costs per frame at its three sizes, looking into the demo's room with
// the demo's noise, without and with the readout's drift with the housing and chip temperatures:
// the sensor model's render against the renderer it replaced (support/ReferenceSensor.h, timed in
// the same run, which has no drift) and against a memcpy of the frame's image; and a whole raw
// frame of the stream, rendered afresh and from a load-mode loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "MemcpyReference.h"
#include "SensorModel.h"
#include "VirtualDemo.h"
#include "VirtualStream.h"
#include "support/ReferenceSensor.h"

namespace {

constexpr uint32_t kSerial = 31031;

const VirtualLayout& LayoutOf(int32_t width) { return *VirtualDemo::LayoutOfWidth(static_cast<uint32_t>(width)); }

// A camera biased for the first range with the flag open, as the demo's camera streams.
std::shared_ptr<VirtualCamera> BiasedCamera(const CalibrationSet& set) {
    auto camera = std::make_shared<VirtualCamera>(kSerial, 20, 2213);
    const CalibrationSet::RangeCalibration& r = set.Ranges().front();
    const uint16_t skim = static_cast<uint16_t>(r.skim << 4), fid = static_cast<uint16_t>(r.fid << 4);
    const uint8_t commands[][5] = {{0x34, 0x58, 0x10, static_cast<uint8_t>(skim >> 8), static_cast<uint8_t>(skim)},
                                   {0x34, 0x58, 0x12, static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)},
                                   {0x4D, 0x13, 0x04, 0, 0}};
    for (const auto& c : commands) camera->HidWrite(camera->PlugGeneration(), c, c[0] == 0x4D ? 3 : 5);
    return camera;
}

// Frame k of the camera's clock.
VirtualStream::SensorFrame FrameAt(const VirtualCamera& camera, const VirtualLayout& layout, uint64_t k) {
    const int64_t timestamp = static_cast<int64_t>(k) * 10000000 / layout.rawRate;
    return {k, timestamp, layout.width, layout.height, fsFlagOpen, camera.GetTemperatures(), &camera};
}

// Mean seconds that `step` takes per iteration of the benchmark; `setUp` runs before each, untimed.
template <class SetUp, class Step>
double SecondsPerIteration(benchmark::State& state, SetUp setUp, Step step) {
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    for (auto _ : state) {
        setUp();
        const Clock::time_point start = Clock::now();
        step();
        spent += Clock::now() - start;
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
}

template <class Model>
void Prepare(Model& model) {
    model.SetScene(VirtualDemo::DemoScene());
    model.SetNetd(VirtualDemo::Netd);
}

// The reference's least mean time per frame over a few passes of some frames.
double ReferenceSeconds(const CalibrationSet& set, const VirtualCamera& camera, const VirtualLayout& layout) {
    ReferenceSensor reference(set);
    Prepare(reference);
    std::vector<uint16_t> image(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height));
    const int frames = layout.width > 160 ? 6 : 30;
    double best = 1e9;
    uint64_t k = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) reference.Render(FrameAt(camera, layout, k++), image.data());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s / frames);
        benchmark::DoNotOptimize(image.data());
    }
    return best;
}

// The demo's sensor at one of the sizes, on a biased camera.
struct DemoSensor {
    explicit DemoSensor(int32_t width)
        : layout(LayoutOf(width)), set(kSerial, layout.width, layout.height), camera(BiasedCamera(set)), model(set) {
        Prepare(model);
    }
    const VirtualLayout& layout;
    const CalibrationSet set;
    const std::shared_ptr<VirtualCamera> camera;
    SensorModel model;
};

}  // namespace

static void BM_VirtualCameraRender(benchmark::State& state) {
    DemoSensor demo(static_cast<int32_t>(state.range(0)));
    const VirtualLayout& layout = demo.layout;
    const std::shared_ptr<VirtualCamera>& camera = demo.camera;
    SensorModel& model = demo.model;
    const bool drift = state.range(1) != 0;
    if (drift) model.SetOffsetCoupling(SensorModel::TypicalCoupling());
    const size_t pixels = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height);
    std::vector<uint16_t> image(pixels);
    uint64_t k = 0;
    VirtualStream::SensorFrame frame = FrameAt(*camera, layout, k++);
    model.Render(frame, image.data());
    const double perFrame = SecondsPerIteration(
        state, [&] { frame = FrameAt(*camera, layout, k++); }, [&] { model.Render(frame, image.data()); });
    state.counters["model_us"] = perFrame * 1e6;
    state.counters["model_bytes"] = static_cast<double>(model.Bytes());
    if (!drift) {
        const double reference = ReferenceSeconds(demo.set, *camera, layout);
        state.counters["reference_us"] = reference * 1e6;
        state.counters["speedup"] = reference / perFrame;
    }
    // Against a memcpy of the frame's image.
    ReportAgainstMemcpy(state, perFrame, pixels * 4);
}
BENCHMARK(BM_VirtualCameraRender)
    ->ArgsProduct({{160, 382, 640}, {0, 1}})
    ->ArgNames({"width", "drift"})
    ->Unit(benchmark::kMicrosecond);

// A whole raw frame of the stream: rendered and composed (0), or composed from a loop of 16
// frames in load mode (1).
static void BM_VirtualStreamFrame(benchmark::State& state) {
    DemoSensor demo(static_cast<int32_t>(state.range(0)));
    VirtualStream stream(demo.camera, demo.layout);
    demo.model.Attach(stream);
    if (state.range(1) != 0) stream.SetLoop(16);
    std::vector<uint16_t> raw(stream.RawWords());
    for (int i = 0; i < 16; ++i) stream.NextFrame(raw.data());
    const double perFrame =
        SecondsPerIteration(state, [] {}, [&] { benchmark::DoNotOptimize(stream.NextFrame(raw.data())); });
    // Against a memcpy of the raw frame.
    ReportAgainstMemcpy(state, perFrame, raw.size() * 4);
}
BENCHMARK(BM_VirtualStreamFrame)
    ->ArgsProduct({{160, 382, 640}, {0, 1}})
    ->ArgNames({"width", "loop"})
    ->Unit(benchmark::kMicrosecond);
