// Per-frame cost of the pixel correction at the three camera sizes with a calibration of varied
// gains and offsets and 0.1 % dead pixels, straight and mirrored, against a plain copy of the
// same bytes; and the cost of recomputing all gains or all offsets, which a frame pays when the
// averaged temperatures move.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpCorr.h"
#include "support/CaliDataFile.h"
#include "support/CorrectionChain.h"

namespace {

int32_t HeightOf(int32_t width) { return width == 160 ? 120 : (width == 382 ? 288 : 480); }

// Bytes the correction moves per pixel: input, 32-bit gain and offset read, output written.
constexpr int64_t kBytesPerPixel = 2 + 4 + 4 + 2;

struct CorrBenchChain : CorrectionChain {
    explicit CorrBenchChain(int32_t width)
        : CorrectionChain(width, HeightOf(width), 1, 333333), pixels(width * HeightOf(width)) {
        CaliDataFile f(width, height);
        f.shifts[0] = 14;
        f.shifts[1] = 16;
        f.shifts[4] = 8;
        f.shifts[5] = 1;
        f.bases[4] = 2;
        f.bases[5] = 100;
        for (int32_t i = 0; i < pixels; ++i) {
            f.planes[0][i] = i % 1000 == 17 ? 0 : static_cast<uint16_t>(15000 + (i * 37) % 3000);
            f.planes[1][i] = static_cast<uint16_t>((i * 11) % 200);
            f.planes[4][i] = static_cast<uint16_t>(400 + (i * 13) % 300);
            f.planes[5][i] = static_cast<uint16_t>((i * 7) % 500);
        }
        f.WriteTo(CaliPath());
        auto* energies = reinterpret_cast<int16_t*>(input->data);
        for (int32_t i = 0; i < pixels; ++i) energies[i] = static_cast<int16_t>(-500 + (i * 7) % 6000);
    }
    bool SetUp(bool mirrored) {
        if (device->InitStart(&input) != S_OK || corr->ReadCali() != S_OK) return false;
        if (mirrored && corr->SetMirror(true, &corr->MirrorColumns) != S_OK) return false;
        device->Process();
        return corr->DeadPixelCount > 0;
    }
    int32_t pixels;
};

}  // namespace

static void BM_PixelCorrection(benchmark::State& state) {
    CorrBenchChain chain(static_cast<int32_t>(state.range(0)));
    if (!chain.SetUp(state.range(1) != 0)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(chain.corr->Processing());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * chain.pixels);
    state.SetBytesProcessed(state.iterations() * chain.pixels * kBytesPerPixel);
}
BENCHMARK(BM_PixelCorrection)->ArgNames({"width", "mirrored"})->ArgsProduct({{160, 382, 640}, {0, 1}});

// The floor: a copy that moves as many bytes as the correction reads and writes per frame, half
// read and half written.
static void BM_PixelCorrectionCopyFloor(benchmark::State& state) {
    const int64_t width = state.range(0);
    const size_t bytes = static_cast<size_t>(width * HeightOf(static_cast<int32_t>(width)) * kBytesPerPixel / 2);
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * bytes));
}
BENCHMARK(BM_PixelCorrectionCopyFloor)->ArgName("width")->Arg(160)->Arg(382)->Arg(640);

// All gains for a chip temperature that moves by more than the threshold each time.
static void BM_GainRecompute(benchmark::State& state) {
    CorrBenchChain chain(static_cast<int32_t>(state.range(0)));
    if (!chain.SetUp(false)) {
        state.SkipWithError("set-up failed");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        chain.corr->TempChipAvg = chain.corr->CaliTempChip + 0.37f * static_cast<float>(step++ % 16 - 8);
        benchmark::DoNotOptimize(chain.corr->Calc_GainCorrection(true));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * chain.pixels);
}
BENCHMARK(BM_GainRecompute)->ArgName("width")->Arg(160)->Arg(382)->Arg(640);

// All offsets for a smoothed flag-housing difference that moves each time.
static void BM_OffsetRecompute(benchmark::State& state) {
    CorrBenchChain chain(static_cast<int32_t>(state.range(0)));
    if (!chain.SetUp(false)) {
        state.SkipWithError("set-up failed");
        return;
    }
    chain.corr->OffsetInit = true;
    int step = 0;
    for (auto _ : state) {
        chain.corr->BoxFlagDiffAvg = 1.7f * static_cast<float>(step++ % 16 - 8);
        chain.corr->Calc_OffsCorrection();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * chain.pixels);
}
BENCHMARK(BM_OffsetRecompute)->ArgName("width")->Arg(160)->Arg(382)->Arg(640);
