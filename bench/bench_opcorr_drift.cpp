// The correction's share of the frames on which it recomputes its gains or offsets: the live chain
// at 640 x 480 over a stream whose chip and housing drift by 1 degree, as in BM_LiveChainJitter,
// with the correction's own time on each frame. Reports the median frame of the chain and of the
// correction, and the worst of each on the frames that recompute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "OpCorr.h"
#include "support/CalibratedCamera.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes its argument by value, so sorting leaves the caller's times in frame order. With an even
// count it returns the upper of the two middle values: index 200 of 400.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Dereferencing max_element of an empty vector would be undefined, and the recompute lists stay
// empty if no frame recomputes; that case gives 0.
double Worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

static void BM_CorrectionRecomputeFrames(benchmark::State& state) {
    const VirtualLayout* layout = nullptr;
    // There is no break, so the last matching layout wins.
    for (const VirtualLayout& l : FormatFileWriter::Layouts()) {
        if (l.width == state.range(0) && l.subframes.size() == 1 && l.metadata == VirtualLayout::statusRecord)
            layout = &l;
    }
    if (layout == nullptr) {
        state.SkipWithError("no virtual layout of that size");
        return;
    }
    CalibratedCamera camera(*layout);
    camera.sensor.SetScene(Scene::MovingObject(Scene::Gradient(10, 90), 70, 0.5, 0.1, 0.5));
    camera.sensor.SetNetd(0.05);
    // The comma operator feeds five frames before the flag cycle and yields the cycle's result; if
    // SetUp fails, neither runs.
    if (camera.SetUp(-20, 100) != 0 || (camera.Feed(5), !camera.FlagCycle())) {
        state.SkipWithError("calibration set-up failed");
        return;
    }
    camera.Feed(20);
    auto* corr = dynamic_cast<OpCorr*>(camera.ip.Operations[opCorr]);
    constexpr size_t kStream = 400;
    camera.camera->SetAutoFlagPeriod(180);
    // A step of 1/400 degree per frame adds up to 1 degree over the stream.
    camera.camera->SetTemperatureDrift(1.0 / kStream, 1.0 / kStream);
    // The whole stream is rendered up front, which keeps the sensor model's cost out of the frame
    // times.
    std::vector<std::vector<uint16_t>> words(kStream, std::vector<uint16_t>(camera.stream.RawWords()));
    std::vector<VirtualStream::FrameInfo> infos;
    for (auto& w : words) infos.push_back(camera.stream.NextFrame(w.data()));

    std::vector<double> chain, correction, chainRecompute, correctionRecompute;
    for (auto _ : state) {
        chain.clear();
        correction.clear();
        chainRecompute.clear();
        correctionRecompute.clear();
        float share = 0;
        // Discards the time gathered while warming up. The loop takes every later reading as the
        // time of a single frame, which relies on a read starting the sum afresh.
        camera.ip.GetOperationsTimeShare(opCorr, &share);
        for (size_t k = 0; k < kStream; ++k) {
            // Both values are noted before the frame runs; a change in either afterwards marks the
            // frame as one that recomputed gains or offsets.
            const float gainDiff = corr->LastGainDiff;
            const float offsetDiff = corr->LastBoxFlagDiffAvg;
            std::memcpy(camera.input, words[k].data(), words[k].size() * sizeof(uint16_t));
            int64_t timestamp = infos[k].timestamp;
            int64_t media = infos[k].sequence;
            NewFrameBuffer nfb{camera.input, &timestamp, &media};
            // The clock starts after the raw words are copied in, so the copy is not charged to
            // the chain.
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(camera.ip.NewFrame(&nfb));
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            camera.ip.GetOperationsTimeShare(opCorr, &share);
            chain.push_back(us);
            // The share is in milliseconds, the chain's time in microseconds: 0.25 becomes 250.
            correction.push_back(1000.0 * share);
            if (corr->LastGainDiff != gainDiff || corr->LastBoxFlagDiffAvg != offsetDiff) {
                chainRecompute.push_back(us);
                correctionRecompute.push_back(1000.0 * share);
            }
        }
        // The reported benchmark time is therefore the slowest frame of the stream, in seconds,
        // not the sum of its frames.
        state.SetIterationTime(Worst(chain) * 1e-6);
    }
    state.counters["median_us"] = Median(chain);
    state.counters["corr_median_us"] = Median(correction);
    state.counters["recompute_frames"] = static_cast<double>(chainRecompute.size());
    // The two worst values are found separately and may come from different frames, so their
    // difference is not necessarily the rest of the chain's cost on one frame.
    state.counters["recompute_worst_us"] = Worst(chainRecompute);
    state.counters["corr_recompute_worst_us"] = Worst(correctionRecompute);
    state.counters["corr_recompute_median_us"] = Median(correctionRecompute);
}
BENCHMARK(BM_CorrectionRecomputeFrames)->Arg(640)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);
