// Per-frame cost of energy to temperature at 640 x 480: the standard table, per-pixel alternative
// tables, and difference mode against a reference.
#include <benchmark/benchmark.h>

#include <vector>

#include "OpDev.h"
#include "OpE2T.h"

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
constexpr int32_t Pixels = Width * Height;
constexpr int32_t TableSize = OpEnergy2Temp::EnergyTableSize;

enum Mode { Standard = 0, Alternative = 1, Difference = 2 };

// A rising table like a derived one: about a tenth of a degree per energy step.
std::vector<uint16_t> RisingTable(int32_t base) {
    std::vector<uint16_t> t(TableSize);
    for (int32_t i = 0; i < TableSize; ++i) t[i] = static_cast<uint16_t>(base + i / 3);
    return t;
}

struct E2TChain {
    E2TChain() : global{} {
        global.TempRangeDecimal = 1;
        FrameConfig fc{Width, Height, 16, 333333};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        auto* energies = reinterpret_cast<int16_t*>(input->data);
        // A scene across the calibrated energies, with a few invalid pixels.
        for (int32_t i = 0; i < Pixels; ++i)
            energies[i] = i % 997 == 0 ? static_cast<int16_t>(OpEnergy2Temp::InvalidPixel)
                                       : static_cast<int16_t>(2000 + (i * 7) % 8000);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        op = new OpEnergy2Temp(device, opE2T, L"# Energy2Temp", &global, nullptr);
    }
    ~E2TChain() {
        delete op;
        delete device;
        OpBase::ReleaseBuffer(&input);
    }
    bool SetUp(Mode mode) {
        if (device->InitStart(&input) != S_OK) return false;
        if (op->SetStdEnergyTable(RisingTable(600).data(), TableSize, 3000) != S_OK) return false;
        if (mode == Alternative) {
            if (op->SetAltEnergyTableCount(3) != S_OK) return false;
            std::vector<int16_t> matrix(Pixels);
            for (int32_t k = 0; k < 3; ++k)
                if (op->SetAltEnergyTable(RisingTable(700 + 100 * k).data(), TableSize, k) != S_OK) return false;
            // Regions of other emissivity: vertical bands, including the standard table.
            for (int32_t i = 0; i < Pixels; ++i) matrix[i] = static_cast<int16_t>((i % Width) / 160 - 1);
            if (op->SetAltEnergyTable_IndexMatrix(matrix.data(), Width, Height) != S_OK) return false;
        }
        if (mode == Difference) {
            if (op->SetDifferenceMode(true) != S_OK) return false;
            device->Process();
        }
        return true;
    }
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    OpDevice* device = nullptr;
    OpEnergy2Temp* op = nullptr;
};

}  // namespace

static void BM_Energy2Temp(benchmark::State& state) {
    E2TChain chain;
    if (!chain.SetUp(static_cast<Mode>(state.range(0)))) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(chain.op->Processing());
        benchmark::ClobberMemory();
    }
    // Energies read and temperatures written per frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Pixels * 4);
}
BENCHMARK(BM_Energy2Temp)
    ->ArgName("mode")
    ->Arg(Standard)
    ->Arg(Alternative)
    ->Arg(Difference)
    ->Unit(benchmark::kMicrosecond);
