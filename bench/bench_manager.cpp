// The processing manager running the standard live chain, per frame, through NewFrame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ImgProc.h"

static void BM_ManagerLiveChain(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    ImageProcessing ip;
    ImgProcConfig config{};
    FrameConfig frame{width, height, 16, 83333};
    void* input = nullptr;
    // The address of input is handed over here, and the memset below needs the buffer it then
    // points to, so filling has to wait until set-up has succeeded.
    ip.Create(0, nullptr, &config, &frame, &input, 0x001);  // no calibration here: still a full chain
    if (ip.Init() != S_OK) {
        state.SkipWithError("chain initialisation failed");
        return;
    }
    std::memset(input, 0x11, static_cast<size_t>(width) * height * 2);
    int64_t ts = 0, media = 0;
    // Holds the addresses of ts and media, so advancing the two variables in the loop gives
    // NewFrame a new time and number without rebuilding the struct. The first timed frame carries
    // 83333 and 1.
    NewFrameBuffer nf{input, &ts, &media};
    for (auto _ : state) {
        ts += 83333;
        ++media;
        benchmark::DoNotOptimize(ip.NewFrame(&nf));
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManagerLiveChain)->Args({160, 121})->Args({640, 481})->Unit(benchmark::kMicrosecond);
