// Cost of the chain machinery: one 640 x 480 16-bit frame through a dozen trivial operations.
#include <benchmark/benchmark.h>

#include "support/TrivialOps.h"

// The chain is built and initialised before timing starts, so the loop measures Process and the
// read of one output pixel, which keeps the result alive for the optimiser.
static void BM_TrivialChain(benchmark::State& state) {
    const int32_t length = static_cast<int32_t>(state.range(0));
    TrivialChain chain(640, 480, length);
    if (chain.Init() != S_OK) {
        state.SkipWithError("chain initialisation failed");
        return;
    }
    for (auto _ : state) {
        chain.Process();
        benchmark::DoNotOptimize(chain.Output()[0]);
    }
    const double frames = static_cast<double>(state.iterations());
    // kIsRate divides a counter by the measured time, and kInvert then takes the reciprocal: 1000
    // frames of 12 operations in 0.012 s are 1e6 operations per second, hence 1e-6 s per
    // operation.
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Seconds per operation and frame.
    state.counters["per op"] =
        benchmark::Counter(frames * length, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Counts one 16-bit image per frame, 614400 bytes, whatever the chain length.
    state.SetBytesProcessed(static_cast<int64_t>(frames) * 640 * 480 * 2);
}
BENCHMARK(BM_TrivialChain)->Arg(12)->Unit(benchmark::kMicrosecond);

// The chain overhead alone: operations that produce nothing, so only Process and the timer run.
class IdleOp : public OpBase {
public:
    using OpBase::OpBase;
    // Ignores its argument and passes on the predecessor's Buffer, so Prev must be set: an IdleOp
    // cannot head a chain.
    int32_t Init(OpBase*) override { return OpBase::Init(&Prev->Buffer); }
    int32_t Processing() override { return 0; }
};

static void BM_ChainOverheadPerOperation(benchmark::State& state) {
    GlobalVars global{};
    FrameConfig fc{640, 480, 16, 400000};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtNone);
    {
        // The inner scope destroys the operations and then the device before ReleaseBuffer takes
        // back the input they were started on.
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        std::vector<std::unique_ptr<IdleOp>> ops;
        OpBase* parent = &device;
        for (int i = 0; i < 12; ++i) {
            // Growing the vector moves the unique_ptrs but not the operations, so the raw parent
            // pointers stay valid.
            ops.push_back(std::make_unique<IdleOp>(parent, opCopy, L"idle", &global));
            parent = ops.back().get();
        }
        device.InitStart(&input);
        for (auto _ : state) benchmark::DoNotOptimize(device.Process());
        // The 12 must match the loop that builds the chain; the device's own share is spread over
        // those operations.
        state.counters["per op"] = benchmark::Counter(static_cast<double>(state.iterations()) * 12,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    OpBase::ReleaseBuffer(&input);
}
BENCHMARK(BM_ChainOverheadPerOperation)->Unit(benchmark::kMicrosecond);
