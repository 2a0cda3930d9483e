// Per-frame cost of energy to temperature at 640 x 480: the standard table, per-pixel alternative
// tables, and difference mode against a reference, each against a memcpy of the energies read and
// the temperatures written; and the cost of installing a new standard table, which rebuilds the
// lookup over every 16-bit energy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "MemcpyTime.h"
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
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(chain.op->Processing());
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Energies read and temperatures written per frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Pixels * 4);
    const double copy = MemcpySeconds(static_cast<size_t>(Pixels) * 2);
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["e2t/memcpy"] = seconds / static_cast<double>(state.iterations()) / copy;
}
BENCHMARK(BM_Energy2Temp)
    ->ArgName("mode")
    ->Arg(Standard)
    ->Arg(Alternative)
    ->Arg(Difference)
    ->Unit(benchmark::kMicrosecond);

// A new standard table: the copy of the table and the rebuild of the lookup by energy.
static void BM_Energy2TempNewTable(benchmark::State& state) {
    E2TChain chain;
    if (!chain.SetUp(Standard)) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::vector<uint16_t> tables[2] = {RisingTable(600), RisingTable(650)};
    size_t k = 0;
    for (auto _ : state) {
        if (chain.op->SetStdEnergyTable(tables[k].data(), TableSize, 3000) != S_OK) {
            state.SkipWithError("table refused");
            return;
        }
        k ^= 1;
    }
}
BENCHMARK(BM_Energy2TempNewTable)->Unit(benchmark::kMicrosecond);
