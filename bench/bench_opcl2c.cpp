// The colour stage per frame at three image sizes against a memcpy of its traffic: it reads the
// 16-bit class image and writes the 16-bit YUV 4:2:2 image, 4 bytes per pixel.
#include <benchmark/benchmark.h>

#include <chrono>

#include "MemcpyReference.h"
#include "OpCl2C.h"
#include "OpDev.h"

static void BM_Class2Color(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    GlobalVars global{};
    FrameConfig fc{width, height, 16, 333333};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtColorClass);
    auto* classes = reinterpret_cast<uint16_t*>(input->data);
    // Classes across the palette, with a few invalid pixels.
    for (int32_t i = 0; i < config.Size; ++i)
        classes[i] = i % 997 == 0 ? 0x8000 : static_cast<uint16_t>((i % width + i / width) % 240);
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpClass2Color op(&device, opCl2C, L"# Class -> Color", &global);
        if (device.InitStart(&input) != S_OK) {
            state.SkipWithError("set-up failed");
        } else {
            using Clock = std::chrono::steady_clock;
            Clock::duration spent{};
            for (auto _ : state) {
                const Clock::time_point start = Clock::now();
                benchmark::DoNotOptimize(op.Processing());
                spent += Clock::now() - start;
                benchmark::ClobberMemory();
            }
            const double perFrame = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
            ReportAgainstMemcpy(state, perFrame, 4 * static_cast<size_t>(config.Size));
        }
    }
    OpBase::ReleaseBuffer(&input);
}
BENCHMARK(BM_Class2Color)->Args({160, 120})->Args({382, 288})->Args({640, 480})->Unit(benchmark::kMicrosecond);
