// The class stage per frame at three image sizes, without pickers and with 16 of them (a 4 x 4
// grid of overlapping mean, minimum and maximum areas, half of them masked), with the automatic
// range and the histogram on; and its per-pixel work alone (no pickers, no histogram) in each
// automatic-range mode: classes only (as in the standard live chain), classes and the frame's
// extremes (minimum and maximum), classes and the frame's sums (mean and sigma). Beside it the
// time of a memcpy of the stage's own traffic: it reads the 16-bit temperatures and writes the
// 16-bit classes, 4 bytes per pixel, which a memcpy of 2 bytes per pixel reads and writes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "MemcpyTime.h"
#include "OpDev.h"
#include "OpT2Cl.h"

namespace {

struct ClassChain {
    ClassChain(int32_t width, int32_t height) : global{} {
        global.TempRangeDecimal = 1;
        global.IsLive = true;
        FrameConfig fc{width, height, 16, 333333};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
        auto* t = reinterpret_cast<int16_t*>(input->data);
        // A room at about 24 degrees with a warm gradient and a few invalid pixels.
        for (int32_t i = 0; i < config.Size; ++i)
            t[i] = i % 997 == 0 ? static_cast<int16_t>(0x8000) : static_cast<int16_t>(1200 + (i % width) / 4 + i % 7);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        op = new OpTemp2Class(device, opT2Cl, L"# Temp -> Class", &global);
    }
    ~ClassChain() {
        delete op;
        delete device;
        OpBase::ReleaseBuffer(&input);
    }
    // No pickers and no histogram reader, in the given automatic-range mode.
    bool SetUpMode(uint8_t mode) {
        return device->InitStart(&input) == S_OK && op->SetRangeLimits(-20, 120) == S_OK &&
               op->SetAutoRangeMode(mode) == S_OK;
    }
    bool SetUp(int32_t pickers) {
        if (device->InitStart(&input) != S_OK) return false;
        if (op->SetAutoRangeMode(2) != S_OK || op->SetRangeLimits(-20, 120) != S_OK) return false;
        uint16_t count = 0;
        if (op->ConfigHistogramClasses(10, &count, -1) != S_OK) return false;
        if (pickers == 0) return true;
        if (op->SetTempPickerCount(pickers) != S_OK) return false;
        const int32_t w = op->Width, h = op->Height;
        const int32_t rw = 2 * w / 5, rh = 2 * h / 5;
        // The masked pickers leave out a disc in their middle, as around a hot part.
        std::vector<uint8_t> mask(static_cast<size_t>(rw) * rh);
        for (int32_t y = 0; y < rh; ++y)
            for (int32_t x = 0; x < rw; ++x) {
                const int32_t dx = x - rw / 2, dy = y - rh / 2;
                mask[static_cast<size_t>(y * rw + x)] = 9 * (dx * dx + dy * dy) > rh * rh;
            }
        for (int32_t k = 0; k < pickers; ++k) {
            TempPickerInfoHeader info{};
            info.Index = k;
            info.Mode = k % 3;
            info.Left = (k % 4) * w / 5;
            info.Top = (k / 4) * h / 5;
            info.Right = info.Left + rw;
            info.Bottom = info.Top + rh;
            info.AlarmLow = -1000;
            info.AlarmHigh = 1000;
            if (k % 2 == 1) {
                info.Mask = mask.data();
                info.MaskSize = static_cast<int32_t>(mask.size());
            }
            if (op->ConfigTempPicker(&info) != S_OK) return false;
        }
        return true;
    }
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    OpDevice* device = nullptr;
    OpTemp2Class* op = nullptr;
};

int32_t HeightOfWidth(int32_t width) { return width == 640 ? 480 : (width == 382 ? 288 : 120); }

using Clock = std::chrono::steady_clock;

// Times each frame of the stage alone; afterFrame runs untimed after each.
template <class AfterFrame>
Clock::duration TimeFrames(benchmark::State& state, OpTemp2Class& op, AfterFrame afterFrame) {
    Clock::duration spent{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(op.Processing());
        benchmark::ClobberMemory();
        spent += Clock::now() - start;
        afterFrame();
    }
    return spent;
}

void ReportFrames(benchmark::State& state, Clock::duration spent, size_t pixels) {
    const double copy = MemcpySeconds(2 * pixels);
    const double perFrame = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    state.counters["frame_us"] = perFrame * 1e6;
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["stage/memcpy"] = perFrame / copy;
}

}  // namespace

static void BM_Temp2Class(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const int32_t height = HeightOfWidth(width);
    const auto pickers = static_cast<int32_t>(state.range(1));
    ClassChain chain(width, height);
    if (!chain.SetUp(pickers)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (int i = 0; i < 4; ++i) chain.op->Processing();  // past the frames without pickers
    std::vector<int32_t> classes(chain.op->Histogram->MaxClasses);
    const Clock::duration spent = TimeFrames(state, *chain.op, [&] {
        // The reader frees the histogram array, as a caller that shows it would.
        float lo = 0, hi = 0;
        int32_t least = 0, most = 0;
        chain.op->GetHistogramClasses(&lo, &hi, &least, &most, classes.data());
        int64_t time = 0;
        float value = 0;
        for (int32_t k = 0; k < pickers; ++k) chain.op->GetTempPicker(k, &time, &value);
    });
    ReportFrames(state, spent, static_cast<size_t>(width) * static_cast<size_t>(height));
}
BENCHMARK(BM_Temp2Class)
    ->ArgsProduct({{160, 382, 640}, {0, 16}})
    ->ArgNames({"width", "pickers"})
    ->Unit(benchmark::kMicrosecond);

// range(1): the automatic-range mode, 1 (none), 2 (minimum and maximum) or 3 (mean and sigma).
static void BM_Temp2ClassMode(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const int32_t height = HeightOfWidth(width);
    ClassChain chain(width, height);
    if (!chain.SetUpMode(static_cast<uint8_t>(state.range(1)))) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The range limits make a histogram; its two arrays are taken after two frames that nobody
    // reads, and no pixel is counted after that.
    for (int i = 0; i < 6; ++i) chain.op->Processing();
    const Clock::duration spent = TimeFrames(state, *chain.op, [] {});
    ReportFrames(state, spent, static_cast<size_t>(width) * static_cast<size_t>(height));
}
BENCHMARK(BM_Temp2ClassMode)
    ->ArgsProduct({{160, 382, 640}, {1, 2, 3}})
    ->ArgNames({"width", "mode"})
    ->Unit(benchmark::kMicrosecond);
