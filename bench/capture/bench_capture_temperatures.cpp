// The capture library's conversion of a frame's temperature codes into degrees C and hundredths
// of a kelvin, at 160 x 120 and 640 x 480: by a conversion per pixel as it was (the chain's
// FromINTCond, then kelvin from degrees C), and by the tables it reads now. Each against a memcpy
// of the bytes it reads and writes (2 in, 4 + 2 out per pixel).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "../MemcpyReference.h"
#include "OpBase.h"
#include "TemperatureCodes.h"

namespace {

constexpr uint16_t kTenths = 1;

// A frame of codes across the room's temperatures, with a few invalid pixels.
std::vector<int16_t> Codes(size_t pixels) {
    std::vector<int16_t> codes(pixels);
    for (size_t i = 0; i < pixels; ++i) codes[i] = i % 997 == 0 ? INT16_MIN : static_cast<int16_t>(900 + (i * 7) % 900);
    return codes;
}

void PerPixel(const int16_t* codes, size_t pixels, float* celsius, uint16_t* centikelvin) {
    for (size_t i = 0; i < pixels; ++i)
        celsius[i] = static_cast<uint16_t>(codes[i]) == 0x8000 ? NAN : OpBase::FromINTCond(codes[i], kTenths);
    for (size_t i = 0; i < pixels; ++i) {
        const float v = (celsius[i] + 273.15f) * 100.0f + 0.5f;
        centikelvin[i] = v >= 1.0f && v < 65536.0f ? static_cast<uint16_t>(v) : 0;
    }
}

void ByTable(const int16_t* codes, size_t pixels, float* celsius, uint16_t* centikelvin) {
    const TemperatureCodes& table = TemperatureCodes::OfMode(kTenths);
    table.ToCelsius(codes, pixels, celsius);
    table.ToCentikelvin(codes, pixels, centikelvin);
}

template <void (*Convert)(const int16_t*, size_t, float*, uint16_t*)>
void BM_CaptureTemperatures(benchmark::State& state) {
    const size_t pixels = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
    const std::vector<int16_t> codes = Codes(pixels);
    std::vector<float> celsius(pixels);
    std::vector<uint16_t> centikelvin(pixels);
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Convert(codes.data(), pixels, celsius.data(), centikelvin.data());
        spent += Clock::now() - start;
        benchmark::DoNotOptimize(celsius.data());
        benchmark::DoNotOptimize(centikelvin.data());
        benchmark::ClobberMemory();
    }
    const double perFrame = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    ReportAgainstMemcpy(state, perFrame, pixels * (2 + 4 + 2));
}

}  // namespace

BENCHMARK(BM_CaptureTemperatures<PerPixel>)->Name("BM_CaptureTemperaturesPerPixel")->Args({160, 120})->Args({640, 480})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureTemperatures<ByTable>)->Name("BM_CaptureTemperaturesByTable")->Args({160, 120})->Args({640, 480})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
