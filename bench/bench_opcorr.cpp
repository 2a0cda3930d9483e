// Per-frame cost of the pixel correction at 640 x 480 with a calibration of varied gains and
// offsets and 0.1 % dead pixels, straight and mirrored, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpCorr.h"
#include "OpDev.h"
#include "support/CaliDataFile.h"
#include "support/TempDir.h"

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
constexpr int32_t Pixels = Width * Height;

struct CorrBenchChain {
    CorrBenchChain() : global{} {
        dirWide = dir.WidePath();
        global.SerialNumber = 1;
        global.FOV = 30;
        global.TempRangeMin = -20;
        global.TempRangeMax = 100;
        global.TempRangeDecimal = 1;
        global.CaliDirectory = &dirWide[0];
        CaliDataFile f(Width, Height);
        f.shifts[0] = 14;
        f.shifts[1] = 16;
        f.shifts[4] = 8;
        f.shifts[5] = 1;
        f.bases[4] = 2;
        f.bases[5] = 100;
        for (int32_t i = 0; i < Pixels; ++i) {
            f.planes[0][i] = i % 1000 == 17 ? 0 : static_cast<uint16_t>(15000 + (i * 37) % 3000);
            f.planes[1][i] = static_cast<uint16_t>((i * 11) % 200);
            f.planes[4][i] = static_cast<uint16_t>(400 + (i * 13) % 300);
            f.planes[5][i] = static_cast<uint16_t>((i * 7) % 500);
        }
        f.WriteTo(dir.File("Cali-1-30-M20-100.dat"));
        FrameConfig fc{Width, Height, 16, 333333};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        auto* energies = reinterpret_cast<int16_t*>(input->data);
        for (int32_t i = 0; i < Pixels; ++i) energies[i] = static_cast<int16_t>(-500 + (i * 7) % 6000);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        corr = new OpCorr(device, opCorr, L"# Correction", &global, &table);
    }
    ~CorrBenchChain() {
        delete corr;
        delete device;
        OpBase::ReleaseBuffer(&input);
        delete[] global.MissingCaliFilename;
    }
    bool SetUp(bool mirrored) {
        if (device->InitStart(&input) != S_OK || corr->ReadCali() != S_OK) return false;
        if (mirrored && corr->SetMirror(true, &corr->MirrorColumns) != S_OK) return false;
        device->Process();
        return corr->DeadPixelCount > 0;
    }
    TempDir dir;
    std::wstring dirWide;
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    TempTable* table = nullptr;
    OpDevice* device = nullptr;
    OpCorr* corr = nullptr;
};

}  // namespace

static void BM_PixelCorrection(benchmark::State& state) {
    CorrBenchChain chain;
    if (!chain.SetUp(state.range(0) != 0)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(chain.corr->Processing());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Pixels);
    // Input, gains and offsets read, output written.
    state.SetBytesProcessed(state.iterations() * Pixels * static_cast<int64_t>(2 + sizeof(PixelCorr) + 2));
}
BENCHMARK(BM_PixelCorrection)->ArgName("mirrored")->Arg(0)->Arg(1);

// The floor: a copy that moves as many bytes as the correction reads and writes per frame (input,
// gains and offsets in, output out), half read and half written.
static void BM_PixelCorrectionCopyFloor(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(Pixels) * (2 + sizeof(PixelCorr) + 2) / 2;
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * bytes));
}
BENCHMARK(BM_PixelCorrectionCopyFloor);
