// Per-frame cost of the rearrangements at 640 x 480: a map of one point per pixel (nearest, the
// distortion correction at this size), a map of four weighted points per pixel (a rotated
// rectangle of a user table), and the quarter and half turns; each beside a memcpy
// of the image (the bytes a rearrangement reads and writes) in the same run, and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Linux_IO.h"
#include "MemcpyReference.h"
#include "OpDev.h"
#include "OpREA_RadDistCorr.h"
#include "OpREA_Rotate.h"
#include "OpREA_UserDef.h"

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
constexpr double kPi = 3.14159265358979323846;

// The values travel through the benchmark's integer argument and are cast back in
// BM_Rearrangement; SetUp maps each of them to the arrange mode it expects.
enum Geometry { Nearest, Weighted, TurnLeft, TurnRight, HalfTurn };

// Holds one stage on one device with its input frame. The constructor leaves op null; SetUp
// creates the stage for the chosen geometry, and the destructor copes with a set-up that stopped
// halfway.
struct ReaChain {
    ReaChain() : global{} {
        FrameConfig fc{Width, Height, 16, 333333};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        auto* energies = reinterpret_cast<int16_t*>(input->data);
        // A repeating ramp from 2000 to 9999, which fits 16 signed bits: pixel 1142 gets 2000 +
        // 7994 = 9994, pixel 1143 wraps to 2000 + 1 = 2001.
        for (int32_t i = 0; i < Width * Height; ++i) energies[i] = static_cast<int16_t>(2000 + (i * 7) % 8000);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
    }
    ~ReaChain() {
        // The stage goes before the device it was built on, and both before the input buffer.
        // Deleting a null op is harmless.
        delete op;
        delete device;
        OpBase::ReleaseBuffer(&input);
        if (!table.empty()) unlink(table.c_str());
    }
    bool SetUp(Geometry g) {
        if (g == Nearest) {
            auto* dist = new OpREA_RadDistCorr(device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &global);
            // Stored before the first call that can fail, here and in the other branches, so that
            // the destructor frees the stage after an early return.
            op = dist;
            if (dist->SetRadialDistortionCorrFact1(2e-7) != S_OK) return false;
        } else if (g == Weighted) {
            auto* user = new OpREA_UserDef(device, opREA_UserDef, L"# REA User def.", &global);
            op = user;
            char name[] = "/tmp/imgproc_bench_tableXXXXXX";
            const int fd = mkstemp(name);
            if (fd < 0) return false;
            // Noted as soon as the file exists, so the destructor removes it even if writing the
            // table or loading it fails.
            table = name;
            const std::string text = "640;480;4\nmode=arrangerectangles\n40;-20;640;480;5;0;0\n";
            const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            // The stage gets the table by name, not by descriptor, so the descriptor is closed
            // first, also after a short write.
            close(fd);
            if (!written || user->SetArrangeTableFilename(PathToWide(name).c_str()) != S_OK) return false;
        } else {
            auto* rotate = new OpREA_Rotate(device, opREA_Rotate, L"# Rotate", &global);
            op = rotate;
            // A positive quarter turn is expected to select the left turn and a negative one the
            // right turn; the check at the end of SetUp confirms it.
            const double angle = g == TurnLeft ? kPi / 2 : g == TurnRight ? -kPi / 2 : kPi;
            if (rotate->SetRotateAngle(angle) != S_OK) return false;
        }
        if (device->InitStart(&input) != S_OK) return false;
        const int32_t expected = g == Nearest ? OpREA::amNearest
                                 : g == Weighted ? OpREA::amWeighted
                                 : g == TurnLeft ? OpREA::amTurnLeft
                                 : g == TurnRight ? OpREA::amTurnRight
                                                  : OpREA::amHalfTurn;
        // Without this check a stage that fell back to another mode, or was bypassed, would be
        // timed under the wrong geometry's name.
        return op->ArrangeMode == expected && !op->Bypass;
    }
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    OpDevice* device = nullptr;
    OpREA* op = nullptr;
    std::string table;
};

}  // namespace

static void BM_Rearrangement(benchmark::State& state) {
    ReaChain chain;
    if (!chain.SetUp(static_cast<Geometry>(state.range(0)))) {
        state.SkipWithError("set-up failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    // One clock reading spans the whole loop, so the time per frame includes the small overhead of
    // the loop itself.
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(chain.op->Processing());
        benchmark::ClobberMemory();
    }
    const double perFrame =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    const size_t bytes = static_cast<size_t>(chain.op->Buffer->config->ImageSize);
    const double copy = MemcpySeconds(bytes);
    // Twice the image size, because each frame is read once and written once, the same traffic as
    // the memcpy above. The ratio below is 1 when a rearrangement costs as much as that copy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes) * 2);
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["rea/memcpy"] = perFrame / copy;
}
BENCHMARK(BM_Rearrangement)
    ->ArgName("geometry")
    ->Arg(Nearest)
    ->Arg(Weighted)
    ->Arg(TurnLeft)
    ->Arg(TurnRight)
    ->Arg(HalfTurn)
    ->Unit(benchmark::kMicrosecond);
