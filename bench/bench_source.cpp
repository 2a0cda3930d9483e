// The raw source per frame at 640 x 480: the gather through the index table of a raw frame with
// filler columns and a metadata line, the metadata decoding and the frozen-stream checksum.
#include <benchmark/benchmark.h>

#include <vector>

#include "FormatFileWriter.h"
#include "OpDev.h"
#include "OpSrc.h"
#include "VirtualCameraRegistry.h"
#include "VirtualStream.h"
#include "support/TempDir.h"

namespace {

// Every raw row is 644 values wide: 2 + 640 + 2 in the 480 image rows and 15 + 629 in the last
// one. That last row starts at value 480 * 644 = 309120, right after the image, which makes 481
// rows.
VirtualLayout Layout640() {
    return {"{2C7E9A14-5B3D-4F81-9E6A-0D4C8B2F6A17}",
            "Benchmark 640x480",
            644,
            481,
            50,
            640,
            480,
            VirtualLayout::statusRecord,
            {{{0, 480, {{'s', 2}, {'d', 640}, {'s', 2}}}, {480 * 644, 1, {{'m', 15}, {'s', 629}}}}}};
}

}  // namespace

static void BM_RawSource640x480(benchmark::State& state) {
    const VirtualLayout layout = Layout640();
    TempDir dir;
    // The format file has to be in the directory before the source is initialised, since global
    // points the stage there.
    if (!FormatFileWriter::Write(dir.Path(), {layout})) {
        state.SkipWithError("cannot write the format file");
        return;
    }
    std::wstring appl = dir.WidePath();
    GlobalVars global{};
    global.HWRev = 21;
    // A raw pointer into appl, so the string must stay alive and unchanged while global is in use.
    global.ApplDirectory = &appl[0];
    FrameConfig fc = layout.RawFrameConfig();
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtNone);
    {
        auto camera = std::make_shared<VirtualCamera>(1, 21, 2213);
        VirtualStream stream(camera, layout);
        // The frame is rendered once, ahead of the loop, so the cost of the virtual camera stays
        // out of the measurement and every iteration works on the same input.
        stream.NextFrame(reinterpret_cast<uint16_t*>(input->data));
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpSource source(&device, opSrcIR, L"# Source", &global, nullptr, devIR);
        // The raw frame is 644 wide, so a width of 640 together with a non-zero GUID shows that a
        // format was matched and the filler columns are cut.
        if (device.InitStart(&input) != S_OK || source.Width != 640 || source.pFormatDef->guid.Data1 == 0) {
            state.SkipWithError("source initialisation failed");
        } else {
            for (auto _ : state) {
                device.Process();
                benchmark::DoNotOptimize(source.Buffer->data[0]);
                benchmark::ClobberMemory();
            }
            // Counts the pixels delivered, 307200 per frame, not the 309764 raw values.
            state.SetItemsProcessed(state.iterations() * 640 * 480);
            state.counters["frames/s"] =
                benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        }
    }
    // Reached on the failure path too, and only after the inner block has destroyed the source and
    // the device that use the buffer.
    OpBase::ReleaseBuffer(&input);
}
BENCHMARK(BM_RawSource640x480)->Unit(benchmark::kMicrosecond);
