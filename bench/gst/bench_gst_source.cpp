// Frames per second of the virtual camera through the element thermalsrc into a fake sink, and
// through the capture library's chain alone in the same run: the element's overhead as the ratio
// of the two, and each frame's time beside a memcpy of one temperature frame. The virtual camera
// runs as fast as frames are taken, and its sensor model renders every frame in both cases.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "../MemcpyTime.h"
#include "thermal_capture.h"

namespace {

constexpr int kFrames = 240;
using Clock = std::chrono::steady_clock;

tcap_options VirtualOptions(uint32_t width) {
    tcap_options options;
    tcap_default_options(&options);
    options.virtual_camera = 1;
    options.real_time = 0;
    options.virtual_width = width;
    return options;
}

// Seconds per frame of tcap_read into a temperature frame, after the open; 0 when it fails.
double ChainSeconds(uint32_t virtualWidth, uint32_t* width, uint32_t* height) {
    const tcap_options options = VirtualOptions(virtualWidth);
    tcap_camera* camera = nullptr;
    if (tcap_open(&options, &camera) != TCAP_OK) return 0;
    *width = tcap_width(camera);
    *height = tcap_height(camera);
    std::vector<uint16_t> frame(static_cast<size_t>(*width) * *height);
    tcap_frame_info info;
    bool ok = tcap_read(camera, 2000, nullptr, frame.data(), nullptr, nullptr, &info) == TCAP_OK;
    const Clock::time_point start = Clock::now();
    for (int i = 1; ok && i < kFrames; i++)
        ok = tcap_read(camera, 2000, nullptr, frame.data(), nullptr, nullptr, &info) == TCAP_OK;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tcap_close(camera);
    return ok ? seconds / (kFrames - 1) : 0;
}

struct Arrivals {
    int count = 0;
    Clock::time_point first;
    Clock::time_point last;
};

GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* arrivals = static_cast<Arrivals*>(data);
    const Clock::time_point now = Clock::now();
    if (arrivals->count++ == 0) arrivals->first = now;
    arrivals->last = now;
    return GST_PAD_PROBE_OK;
}

// Seconds per frame between the fake sink's first and last buffer; 0 when the pipeline fails.
double ElementSeconds(uint32_t virtualWidth) {
    char description[200];
    std::snprintf(description, sizeof description,
                  "thermalsrc virtual=true real-time=false virtual-width=%u num-buffers=%d ! "
                  "video/x-raw,format=GRAY16_LE ! fakesink name=sink sync=false",
                  virtualWidth, kFrames);
    GstElement* pipeline = gst_parse_launch(description, nullptr);
    if (pipeline == nullptr) return 0;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    Arrivals arrivals;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, &arrivals, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS && arrivals.count == kFrames;
    if (end != nullptr) gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok ? std::chrono::duration<double>(arrivals.last - arrivals.first).count() / (kFrames - 1) : 0;
}

}  // namespace

static void BM_ElementOverChain(benchmark::State& state) {
    double chain = 0, element = 0;
    uint32_t width = 0, height = 0;
    for (auto _ : state) {
        const auto virtualWidth = static_cast<uint32_t>(state.range(0));
        chain = ChainSeconds(virtualWidth, &width, &height);
        element = ElementSeconds(virtualWidth);
        if (chain <= 0 || element <= 0) {
            state.SkipWithError("the virtual camera or the pipeline failed");
            return;
        }
        state.SetIterationTime(element * kFrames);
    }
    const double copy = MemcpySeconds(static_cast<size_t>(width) * height * sizeof(uint16_t));
    state.counters["width"] = width;
    state.counters["height"] = height;
    state.counters["chain_fps"] = 1 / chain;
    state.counters["element_fps"] = 1 / element;
    state.counters["element/chain"] = element / chain;
    state.counters["element/memcpy"] = element / copy;
}
BENCHMARK(BM_ElementOverChain)->Arg(160)->Arg(640)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(THERMAL_PLUGIN, &error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", THERMAL_PLUGIN, error != nullptr ? error->message : "");
        return 1;
    }
    gst_object_unref(plugin);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
