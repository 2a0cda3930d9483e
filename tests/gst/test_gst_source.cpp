// The element thermalsrc in pipelines of its own on the virtual camera: temperatures and colour
// through an app sink, time stamps and counters, the flag meta, set-up errors on the bus, unplug,
// a state cycle, a loopback RTP stream and a recording played in place of a camera. The expected
// temperatures are the virtual camera's scene, never a conversion of the kit's.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FormatFileWriter.h"
#include "VirtualDemo.h"
#include "support/TempDir.h"

namespace {

constexpr double kKelvin = 273.15;
constexpr double kTolerance = 0.2;
// The virtual camera's geometry: its first raw layout.
const VirtualLayout& Layout() { return FormatFileWriter::Layouts().front(); }

class Pipeline {
public:
    explicit Pipeline(const std::string& description) {
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            m_parseError = error->message;
            g_error_free(error);
        }
    }
    ~Pipeline() {
        if (m_pipeline == nullptr) return;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool Ok() const { return m_pipeline != nullptr && m_parseError.empty(); }
    const std::string& ParseError() const { return m_parseError; }
    GstElement* Element() const { return m_pipeline; }
    GstElement* Get(const char* name) const { return gst_bin_get_by_name(GST_BIN(m_pipeline), name); }
    GstStateChangeReturn SetState(GstState state) {
        const GstStateChangeReturn r = gst_element_set_state(m_pipeline, state);
        if (r != GST_STATE_CHANGE_ASYNC) return r;
        return gst_element_get_state(m_pipeline, nullptr, nullptr, 5 * GST_SECOND);
    }
    // The next error message on the bus within `seconds`, or an empty text.
    std::string WaitError(double seconds) const {
        GstBus* bus = gst_element_get_bus(m_pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(seconds * GST_SECOND),
                                                         GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (message == nullptr) return "";
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string text = std::string(error->message) + (debug != nullptr ? std::string(" | ") + debug : "");
        g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
        return text;
    }

private:
    GstElement* m_pipeline = nullptr;
    std::string m_parseError;
};

struct Frame {
    std::vector<uint8_t> bytes;
    GstVideoInfo info;
    GstClockTime pts;
    guint64 offset;
    bool flagMeta;
    int flagState;       // of the meta
    guint metaCounter;   // of the meta
};

// The next sample of the app sink named "sink", within the given time.
bool Pull(GstElement* sink, Frame* frame, GstClockTime within = 2 * GST_SECOND) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), within);
    if (sample == nullptr) return false;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    gst_video_info_from_caps(&frame->info, gst_sample_get_caps(sample));
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    frame->bytes.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    frame->pts = GST_BUFFER_PTS(buffer);
    frame->offset = GST_BUFFER_OFFSET(buffer);
    GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, "GstThermalFlagMeta");
    frame->flagMeta = meta != nullptr;
    frame->flagState = -1;
    frame->metaCounter = 0;
    if (meta != nullptr) {
        const GstStructure* s = gst_custom_meta_get_structure(meta);
        gst_structure_get_int(s, "flag-state", &frame->flagState);
        gst_structure_get_uint(s, "counter", &frame->metaCounter);
    }
    gst_sample_unref(sample);
    return true;
}

std::vector<Frame> PullFrames(GstElement* sink, int count) {
    std::vector<Frame> frames(count);
    for (int i = 0; i < count; i++)
        if (!Pull(sink, &frames[i])) {
            frames.resize(i);
            break;
        }
    return frames;
}

// Degrees C of the temperature frame's pixels (hundredths of a kelvin, row stride of the caps).
std::vector<double> Celsius(const Frame& f) {
    std::vector<double> t;
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&f.info, 0);
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&f.info); y++)
        for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&f.info); x++) {
            const uint8_t* p = f.bytes.data() + y * stride + 2 * x;
            t.push_back((p[0] | p[1] << 8) / 100.0 - kKelvin);
        }
    return t;
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

size_t CountNear(const std::vector<double>& v, double value) {
    return std::count_if(v.begin(), v.end(), [&](double t) { return std::fabs(t - value) <= kTolerance; });
}

// The temperatures of the demo's desk patch, which is at the room's temperature.
std::vector<double> DeskPatch(const std::vector<double>& t, int32_t w = Layout().width, int32_t h = Layout().height) {
    const Scene::Box& d = VirtualDemo::DeskPatch;
    std::vector<double> patch;
    for (int32_t y = static_cast<int32_t>(d.top * h); y < d.bottom * h; ++y)
        for (int32_t x = static_cast<int32_t>(d.left * w); x < d.right * w; ++x)
            patch.push_back(t[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]);
    return patch;
}

std::string VirtualSource(const std::string& properties = "") {
    return "thermalsrc name=src virtual=true " + properties;
}

}  // namespace

// GStreamer with a registry of the build tree, scanned in the process (a helper process could not
// load a plugin built with the sanitizers), and the built plugin.
class GstSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("GST_REGISTRY", GST_TEST_REGISTRY, 1);
        setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        GstPlugin* plugin = gst_plugin_load_file(THERMAL_PLUGIN, &error);
        ASSERT_NE(plugin, nullptr) << THERMAL_PLUGIN << ": " << (error != nullptr ? error->message : "");
        gst_object_unref(plugin);
    }
};

// Another of the virtual camera's streams: its geometry in the caps, the room's temperature on the
// desk. (382 x 288 rather than 640 x 480, whose frames the sanitizer builds render too slowly.)
TEST_F(GstSource, VirtualWidthChoosesTheStream) {
    Pipeline p(VirtualSource("virtual-width=382 real-time=false") +
               " ! video/x-raw,format=GRAY16_LE ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    // The larger camera may still be starting when the call returns.
    ASSERT_NE(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << p.WaitError(0);
    GstElement* sink = p.Get("sink");
    const std::vector<Frame> frames = PullFrames(sink, 2);
    gst_object_unref(sink);
    ASSERT_EQ(frames.size(), 2u) << p.WaitError(0);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&frames[1].info), 382);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&frames[1].info), 288);
    EXPECT_NEAR(Median(DeskPatch(Celsius(frames[1]), 382, 288)), VirtualDemo::Background, kTolerance);
}

// The scene (room background, a hot and a cold object crossing it) in hundredths of a kelvin,
// with the camera's geometry and frame rate in the caps and its counters and times on the buffers.
TEST_F(GstSource, TemperaturesAreTheScene) {
    Pipeline p(VirtualSource() + " ! video/x-raw,format=GRAY16_LE ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << p.WaitError(0);
    GstElement* sink = p.Get("sink");
    const std::vector<Frame> frames = PullFrames(sink, 90);
    gst_object_unref(sink);
    ASSERT_EQ(frames.size(), 90u) << p.WaitError(0);

    const GstVideoInfo& info = frames[0].info;
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_GRAY16_LE);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), Layout().width);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), Layout().height);
    EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&info) / GST_VIDEO_INFO_FPS_D(&info), Layout().OutRate());

    size_t hotFrames = 0, coldFrames = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        const std::vector<double> t = Celsius(frames[i]);
        EXPECT_NEAR(Median(DeskPatch(t)), VirtualDemo::Background, kTolerance) << "frame " << i;
        // Each object covers dozens of pixels whenever it is in view.
        hotFrames += CountNear(t, VirtualDemo::HotObject) >= 10;
        coldFrames += CountNear(t, VirtualDemo::ColdObject) >= 10;
        if (i == 0) continue;
        EXPECT_GT(frames[i].offset, frames[i - 1].offset) << "frame " << i;
        // The camera counts its frame times in 100 ns.
        const double frames_apart = static_cast<double>(frames[i].offset - frames[i - 1].offset);
        EXPECT_NEAR(static_cast<double>(frames[i].pts - frames[i - 1].pts),
                    frames_apart * GST_SECOND / Layout().OutRate(), frames_apart * 100)
            << "frame " << i;
    }
    EXPECT_GT(hotFrames, 0u);
    EXPECT_GT(coldFrames, 0u);
}

// False colour of the camera's geometry: the hot and cold objects stand out from the background.
TEST_F(GstSource, ColourOutput) {
    Pipeline p(VirtualSource("output=colour") + " ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << p.WaitError(0);
    GstElement* sink = p.Get("sink");
    const std::vector<Frame> frames = PullFrames(sink, 30);
    gst_object_unref(sink);
    ASSERT_EQ(frames.size(), 30u) << p.WaitError(0);
    const GstVideoInfo& info = frames.back().info;
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_RGB);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), Layout().width);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), Layout().height);
    ASSERT_EQ(frames.back().bytes.size(), GST_VIDEO_INFO_SIZE(&info));
    std::set<uint32_t> colours;
    const uint8_t* pixels = frames.back().bytes.data();
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); y++)
        for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&info); x++) {
            const uint8_t* c = pixels + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + 3 * x;
            colours.insert(c[0] << 16 | c[1] << 8 | c[2]);
        }
    EXPECT_GE(colours.size(), 3u);
}

// Downstream that takes only one format gets it; where it takes both, the output property
// chooses.
TEST_F(GstSource, CapsChooseTheFormat) {
    struct Case {
        const char* output;
        const char* downstream;
        const char* format;
    };
    const Case cases[] = {
        {"temperature", "video/x-raw,format=RGB", "RGB"},
        {"colour", "video/x-raw,format=GRAY16_LE", "GRAY16_LE"},
        {"temperature", "videoconvert ! video/x-raw,format=BGRx", "GRAY16_LE"},
        {"colour", "videoconvert ! video/x-raw,format=BGRx", "RGB"},
    };
    for (const Case& c : cases) {
        Pipeline p(VirtualSource(std::string("output=") + c.output) + " ! " + c.downstream +
                   " ! appsink name=sink sync=false");
        ASSERT_TRUE(p.Ok()) << p.ParseError();
        ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << c.downstream << p.WaitError(0);
        GstElement* sink = p.Get("sink");
        Frame f;
        EXPECT_TRUE(Pull(sink, &f)) << c.downstream << p.WaitError(0);
        gst_object_unref(sink);
        GstElement* src = p.Get("src");
        GstPad* pad = gst_element_get_static_pad(src, "src");
        GstCaps* caps = gst_pad_get_current_caps(pad);
        ASSERT_NE(caps, nullptr);
        EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(caps, 0), "format"), c.format)
            << c.output << " into " << c.downstream;
        gst_caps_unref(caps);
        gst_object_unref(pad);
        gst_object_unref(src);
    }
}

// The action signal runs a flag cycle: the frames taken while the flag was not open carry the
// flag meta, in one run, and those after it none.
TEST_F(GstSource, FlagCycleFramesAreMarked) {
    Pipeline p(VirtualSource() + " ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << p.WaitError(0);
    GstElement* sink = p.Get("sink");
    GstElement* src = p.Get("src");
    // Whatever flag cycle the start ran is over after a second of frames.
    const std::vector<Frame> before = PullFrames(sink, 120);
    ASSERT_EQ(before.size(), 120u) << p.WaitError(0);
    g_signal_emit_by_name(src, "flag-cycle");
    const std::vector<Frame> after = PullFrames(sink, 120);
    gst_object_unref(src);
    gst_object_unref(sink);
    ASSERT_EQ(after.size(), 120u) << p.WaitError(0);

    EXPECT_FALSE(before.back().flagMeta);
    std::vector<size_t> marked;
    for (size_t i = 0; i < after.size(); i++)
        if (after[i].flagMeta) {
            marked.push_back(i);
            EXPECT_GE(after[i].flagState, fsFlagClose) << "frame " << i;
            EXPECT_LE(after[i].flagState, fsFlagClosing) << "frame " << i;
            EXPECT_EQ(after[i].metaCounter, after[i].offset) << "frame " << i;
        }
    ASSERT_FALSE(marked.empty());
    EXPECT_EQ(marked.back() - marked.front() + 1, marked.size()) << "the flag frames are not one run";
    EXPECT_FALSE(after.back().flagMeta);
}

// Each start opens the camera again and each stop releases it: frames after every cycle. A
// virtual camera of a given serial number opens only while no other of that number is open.
TEST_F(GstSource, PlayingNullPlaying) {
    Pipeline p(VirtualSource("serial=" + std::to_string(VirtualDemo::Serial)) + " ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    GstElement* sink = p.Get("sink");
    for (int cycle = 0; cycle < 3; cycle++) {
        ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << "cycle " << cycle << p.WaitError(0);
        EXPECT_EQ(PullFrames(sink, 10).size(), 10u) << "cycle " << cycle << p.WaitError(0);
        ASSERT_EQ(p.SetState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS) << "cycle " << cycle;
    }
    gst_object_unref(sink);
}

// Set-up values the camera cannot take stop the start with one error that names them, and no
// other error after it.
TEST_F(GstSource, BadPropertiesAreOneErrorOnTheBus) {
    struct Case {
        const char* properties;
        const char* named;
    };
    const Case cases[] = {
        {"fov=99", "field of view of 99 degrees"},
        {"range-min=500 range-max=600", "500"},
        {"areas=\"0,0,500,10\"", "area 0,0 to 500,10"},
        {"areas=\"1,2,x,4\"", "\"x\" is not a pixel coordinate"},
        {"areas=\"1,2,3,4,median\"", "\"median\""},
        {"palette=/nonexistent/ramp.pal", "/nonexistent/ramp.pal"},
        {"spots=true spot-size=500", "spot size 500"},
        {"rotation=90 zoom=\"0,0,150,100\"", "zoom 0,0 to 150,100 is not inside the 120 x 160"},
        {"zoom=\"0,0,10\"", "four coordinates"},
    };
    for (const Case& c : cases) {
        Pipeline p(VirtualSource(c.properties) + " ! fakesink");
        ASSERT_TRUE(p.Ok()) << c.properties << ": " << p.ParseError();
        EXPECT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << c.properties;
        const std::string error = p.WaitError(1);
        EXPECT_NE(error.find(c.named), std::string::npos) << c.properties << ": \"" << error << "\"";
        const std::string second = p.WaitError(0.2);
        EXPECT_TRUE(second.empty()) << c.properties << ": a second error \"" << second << "\"";
    }
    // An output the element does not know is refused when the pipeline is made.
    Pipeline unknown(VirtualSource("output=infrared") + " ! fakesink");
    EXPECT_FALSE(unknown.Ok());
    EXPECT_NE(unknown.ParseError().find("output"), std::string::npos) << unknown.ParseError();
}

// The properties take what the camera can: GObject refuses values outside their ranges when they
// are set; colour is also color.
TEST_F(GstSource, PropertiesHaveTheRangesTheyTake) {
    GstElement* src = gst_element_factory_make("thermalsrc", nullptr);
    ASSERT_NE(src, nullptr);
    struct Range {
        const char* name;
        double min, max;
    };
    for (const Range& r : {Range{"serial", 0, 4294967295.0}, Range{"fov", 0, 360}, Range{"range-min", -100, 6453.5},
                           Range{"range-max", -100, 6453.5}, Range{"emissivity", 0.01, 1.0},
                           Range{"rotation", -360, 360}}) {
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(src), r.name);
        ASSERT_NE(spec, nullptr) << r.name;
        GValue low = G_VALUE_INIT, high = G_VALUE_INIT, number = G_VALUE_INIT;
        g_value_init(&number, G_TYPE_DOUBLE);
        for (auto [value, limit] : {std::make_pair(&low, r.min), std::make_pair(&high, r.max)}) {
            g_value_init(value, spec->value_type);
            g_value_set_double(&number, limit);
            ASSERT_TRUE(g_value_transform(&number, value)) << r.name;
            EXPECT_FALSE(g_param_value_validate(spec, value)) << r.name << " " << limit << " is taken";
            g_value_set_double(&number, limit + (limit == r.min ? -1.0 : 1.0));
            ASSERT_TRUE(g_value_transform(&number, value));
            EXPECT_TRUE(g_param_value_validate(spec, value)) << r.name << " beyond " << limit << " is refused";
            g_value_unset(value);
        }
        g_value_unset(&number);
    }
    gst_util_set_object_arg(G_OBJECT(src), "output", "color");
    gint output = 0;
    g_object_get(src, "output", &output, nullptr);
    EXPECT_EQ(output, 1);
    gst_object_unref(src);
}

// The analysis meta of each buffer: the hot and cold spot on the mug and the drink, the desk's
// mean and the room's maximum; in false colour the spots are marked.
TEST_F(GstSource, BuffersCarryTheSpotsAndTheAreas) {
    Pipeline p(VirtualSource("real-time=false spots=true areas=\"128,90,157,95; 0,0,160,120,max\"") +
               " ! video/x-raw,format=RGB ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << p.WaitError(0);
    GstElement* sink = p.Get("sink");
    for (int i = 0; i < 20; i++) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 2 * GST_SECOND);
        ASSERT_NE(sample, nullptr) << p.WaitError(0);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, "GstThermalAnalysisMeta");
        ASSERT_NE(meta, nullptr) << "frame " << i;
        const GstStructure* s = gst_custom_meta_get_structure(meta);
        const GValue* hotValue = gst_structure_get_value(s, "hot");
        const GValue* coldValue = gst_structure_get_value(s, "cold");
        ASSERT_NE(hotValue, nullptr);
        ASSERT_NE(coldValue, nullptr);
        const GstStructure* hot = gst_value_get_structure(hotValue);
        const GstStructure* cold = gst_value_get_structure(coldValue);
        int hx = 0, hy = 0, cx = 0, cy = 0;
        double hc = 0, cc = 0;
        ASSERT_TRUE(gst_structure_get(hot, "x", G_TYPE_INT, &hx, "y", G_TYPE_INT, &hy, "celsius", G_TYPE_DOUBLE, &hc,
                                      nullptr));
        ASSERT_TRUE(gst_structure_get(cold, "x", G_TYPE_INT, &cx, "y", G_TYPE_INT, &cy, "celsius", G_TYPE_DOUBLE, &cc,
                                      nullptr));
        // On the mug's and the drink's paths, at their temperatures.
        const VirtualDemo::Swing& mug = VirtualDemo::Mug;
        const VirtualDemo::Swing& drink = VirtualDemo::Drink;
        EXPECT_LE(std::fabs(hy + 0.5 - mug.spot.cy * Layout().height), mug.spot.radius * Layout().height + 1);
        EXPECT_LE(std::fabs(hx + 0.5 - mug.spot.cx * Layout().width),
                  (mug.amplitude * Layout().width) + mug.spot.radius * Layout().height + 1);
        EXPECT_LE(std::fabs(cy + 0.5 - drink.spot.cy * Layout().height), drink.spot.radius * Layout().height + 1);
        EXPECT_NEAR(hc, VirtualDemo::HotObject, kTolerance);
        EXPECT_NEAR(cc, VirtualDemo::ColdObject, kTolerance);
        const GValue* areas = gst_structure_get_value(s, "areas");
        ASSERT_NE(areas, nullptr);
        ASSERT_EQ(gst_value_array_get_size(areas), 2u);
        double desk = 0, room = 0;
        const gchar* alarm = nullptr;
        const GstStructure* first = gst_value_get_structure(gst_value_array_get_value(areas, 0));
        ASSERT_TRUE(gst_structure_get_double(first, "mean", &desk));
        alarm = gst_structure_get_string(first, "alarm");
        ASSERT_TRUE(gst_structure_get_double(gst_value_get_structure(gst_value_array_get_value(areas, 1)), "value", &room));
        if (i > 2) {
            EXPECT_NEAR(desk, VirtualDemo::Background, kTolerance) << "frame " << i;
            EXPECT_NEAR(room, VirtualDemo::HotObject, 0.35) << "frame " << i;
        }
        EXPECT_STREQ(alarm, "none");
        // The hot spot's crosshair, three pixels right of its centre.
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        const uint8_t* mark = map.data + hy * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + 3 * (hx + 3);
        EXPECT_EQ(mark[0], 255);
        EXPECT_EQ(mark[1], 0);
        EXPECT_EQ(mark[2], 255);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    gst_object_unref(sink);
}

namespace {

// The "thermal-alarm" messages on the bus so far.
std::vector<std::string> AlarmMessages(const Pipeline& p, std::vector<double>* values) {
    GstBus* bus = gst_element_get_bus(p.Element());
    std::vector<std::string> found;
    while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
        const GstStructure* s = gst_message_get_structure(m);
        if (gst_structure_has_name(s, "thermal-alarm")) {
            int area = -1;
            double value = 0;
            guint64 at = 0;
            gst_structure_get_int(s, "area", &area);
            gst_structure_get_double(s, "value", &value);
            EXPECT_TRUE(gst_structure_get_uint64(s, "running-time", &at));
            found.push_back(std::to_string(area) + " " + gst_structure_get_string(s, "state"));
            values->push_back(value);
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    return found;
}

}  // namespace

// An area beside the mug's right turning point: one message as the mug swings in, one as it
// leaves; areas changed while playing are measured from the next frame on, and a change the
// camera refuses is a warning that leaves them as they were.
TEST_F(GstSource, AlarmsAreMessagesOnTheBus) {
    // The sink holds at most two frames, so that the source, and the messages it posts, stay
    // within a few frames of what the test has pulled.
    Pipeline p(VirtualSource("real-time=false areas=\"118,72,122,77,max,above=50,hysteresis=2\"") +
               " ! appsink name=sink sync=false max-buffers=2");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << p.WaitError(0);
    GstElement* sink = p.Get("sink");
    // Four seconds of the camera's frames: the mug is at its right turn at 1.5 s.
    EXPECT_EQ(PullFrames(sink, 4 * Layout().OutRate()).size(), static_cast<size_t>(4 * Layout().OutRate()));
    std::vector<double> values;
    EXPECT_EQ(AlarmMessages(p, &values), (std::vector<std::string>{"0 above", "0 none"}));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NEAR(values[0], VirtualDemo::HotObject, 0.35);
    EXPECT_LT(values[1], 30.0);

    // Now an area the room is always hotter than: raised once. The sink may hold frames the
    // source made before the change reached it, so a second of frames is pulled.
    GstElement* src = p.Get("src");
    g_object_set(src, "areas", "0,0,160,120,max,above=60", nullptr);
    PullFrames(sink, Layout().OutRate());
    values.clear();
    EXPECT_EQ(AlarmMessages(p, &values), (std::vector<std::string>{"0 above"}));
    g_object_set(src, "areas", "0,0,900,120", nullptr);
    PullFrames(sink, 5);
    GstBus* bus = gst_element_get_bus(p.Element());
    GstMessage* warning = gst_bus_timed_pop_filtered(bus, GST_SECOND, GST_MESSAGE_WARNING);
    ASSERT_NE(warning, nullptr);
    GError* error = nullptr;
    gst_message_parse_warning(warning, &error, nullptr);
    EXPECT_NE(std::string(error->message).find("0,0 to 900,120"), std::string::npos) << error->message;
    g_error_free(error);
    gst_message_unref(warning);
    gst_object_unref(bus);
    // The area before is still measured.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 2 * GST_SECOND);
    ASSERT_NE(sample, nullptr);
    GstCustomMeta* meta = gst_buffer_get_custom_meta(gst_sample_get_buffer(sample), "GstThermalAnalysisMeta");
    ASSERT_NE(meta, nullptr);
    const GValue* areas = gst_structure_get_value(gst_custom_meta_get_structure(meta), "areas");
    ASSERT_EQ(gst_value_array_get_size(areas), 1u);
    double room = 0;
    gst_structure_get_double(gst_value_get_structure(gst_value_array_get_value(areas, 0)), "value", &room);
    EXPECT_NEAR(room, VirtualDemo::HotObject, 0.35);
    gst_sample_unref(sample);
    gst_object_unref(src);
    gst_object_unref(sink);
}

// A quarter turn: the caps are turned, and the desk is where the turn puts it.
TEST_F(GstSource, RotationTurnsThePicture) {
    Pipeline p(VirtualSource("rotation=90") + " ! video/x-raw,format=GRAY16_LE ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    ASSERT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << p.WaitError(0);
    GstElement* sink = p.Get("sink");
    Frame f;
    ASSERT_TRUE(Pull(sink, &f)) << p.WaitError(0);
    gst_object_unref(sink);
    const int32_t w = GST_VIDEO_INFO_WIDTH(&f.info), h = GST_VIDEO_INFO_HEIGHT(&f.info);
    ASSERT_EQ(w, Layout().height);
    ASSERT_EQ(h, Layout().width);
    // Turned left: the sensor's pixel (x, y) shows at (y, width - 1 - x).
    const std::vector<double> t = Celsius(f);
    std::vector<double> desk;
    const Scene::Box& d = VirtualDemo::DeskPatch;
    for (int32_t y = static_cast<int32_t>(d.top * Layout().height); y < d.bottom * Layout().height; ++y)
        for (int32_t x = static_cast<int32_t>(d.left * Layout().width); x < d.right * Layout().width; ++x)
            desk.push_back(t[static_cast<size_t>(Layout().width - 1 - x) * w + y]);
    EXPECT_NEAR(Median(desk), VirtualDemo::Background, kTolerance);
}

// A stream sent over RTP on the loopback interface arrives frame for frame as it was sent.
TEST_F(GstSource, RtpLoopback) {
    constexpr int kFrames = 30;
    const std::string size =
        "width=(string)" + std::to_string(Layout().width) + ",height=(string)" + std::to_string(Layout().height);
    Pipeline receiver("udpsrc name=udp address=127.0.0.1 port=0 caps=\"application/x-rtp,media=video,"
                      "clock-rate=90000,encoding-name=RAW,sampling=RGB,depth=(string)8," +
                      size + ",payload=96\" ! rtpvrawdepay ! appsink name=sink sync=false");
    ASSERT_TRUE(receiver.Ok()) << receiver.ParseError();
    // Live and without data yet: it reaches PLAYING when the first frame arrives.
    ASSERT_NE(gst_element_set_state(receiver.Element(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
        << receiver.WaitError(0);
    GstElement* udp = receiver.Get("udp");
    int port = 0;
    g_object_get(udp, "port", &port, nullptr);
    gst_object_unref(udp);
    ASSERT_GT(port, 0);

    Pipeline sender(VirtualSource("output=colour num-buffers=" + std::to_string(kFrames)) +
                    " ! tee name=t ! queue ! rtpvrawpay ! udpsink host=127.0.0.1 port=" + std::to_string(port) +
                    " t. ! queue ! appsink name=sent sync=false");
    ASSERT_TRUE(sender.Ok()) << sender.ParseError();
    ASSERT_EQ(sender.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << sender.WaitError(0);
    GstElement* sent = sender.Get("sent");
    std::set<std::vector<uint8_t>> sentFrames;
    for (const Frame& f : PullFrames(sent, kFrames)) sentFrames.insert(f.bytes);
    gst_object_unref(sent);
    ASSERT_EQ(sentFrames.size(), static_cast<size_t>(kFrames));

    GstElement* sink = receiver.Get("sink");
    std::vector<Frame> received = PullFrames(sink, kFrames);
    gst_object_unref(sink);
    // UDP may lose a packet now and then even on the loopback; most frames arrive whole.
    EXPECT_GE(received.size(), static_cast<size_t>(kFrames / 2));
    size_t intact = 0;
    for (const Frame& f : received) intact += sentFrames.count(f.bytes);
    EXPECT_GE(intact, static_cast<size_t>(kFrames / 2));
}

// A camera that fails while streaming ends the pipeline: an error on the bus within two seconds
// of its last frame, EOS downstream, and a pipeline that still stops.
TEST_F(GstSource, UnplugAndFrozenStreamEndThePipeline) {
    using Clock = std::chrono::steady_clock;
    // Late enough that a slow start (a sanitizer build) still sees frames before the fault.
    for (const char* fault : {"unplug-after=3", "freeze-after=360"}) {
        Pipeline p(VirtualSource(fault) + " ! appsink name=sink sync=false");
        ASSERT_TRUE(p.Ok()) << p.ParseError();
        // The fault may come before the pipeline is playing when the start is slow.
        const Clock::time_point start = Clock::now();
        ASSERT_NE(gst_element_set_state(p.Element(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << fault;
        GstElement* sink = p.Get("sink");
        Clock::time_point lastFrame = start;
        Frame f;
        int frames = 0;
        // Pull returns false at EOS; a source that went on would never get there. The first frame
        // may take longer: a sanitizer build on a loaded machine has been seen to take over two
        // seconds to start.
        for (; frames < 3000 && Pull(sink, &f, frames == 0 ? 10 * GST_SECOND : 2 * GST_SECOND); frames++)
            lastFrame = Clock::now();
        const std::string error = p.WaitError(0);
        const double silent = std::chrono::duration<double>(Clock::now() - lastFrame).count();
        EXPECT_FALSE(error.empty()) << fault;
        EXPECT_GT(frames, 0) << fault;
        EXPECT_LE(silent, 2.0) << fault << ": " << error;
        EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink))) << fault;
        gst_object_unref(sink);
        EXPECT_EQ(p.SetState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS) << fault;
    }
}

// The fault properties belong to the virtual camera.
TEST_F(GstSource, FaultsOnARealCameraAreRefused) {
    Pipeline p("thermalsrc unplug-after=1 ! fakesink");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    EXPECT_EQ(p.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_NE(p.WaitError(1).find("virtual camera only"), std::string::npos);
}

// A recording of imager_record in place of a camera: its frames in order (the buffers' offsets are
// their numbers in it) with the room's temperatures, then EOS and no error; a file that is no
// recording is one error on the bus that says why.
TEST_F(GstSource, ARecordingPlaysToTheEndOfTheStream) {
    TempDir folder;
    const std::string path = folder.File("room.tirec");
    constexpr int kRecorded = 20;
    const std::string record = std::string(IMAGER_RECORD) + " --virtual --frames " + std::to_string(kRecorded) + " " +
                               path + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(record.c_str()), 0) << record;

    Pipeline p("thermalsrc recording=" + path + " real-time=false ! video/x-raw,format=GRAY16_LE ! appsink name=sink sync=false");
    ASSERT_TRUE(p.Ok()) << p.ParseError();
    ASSERT_NE(gst_element_set_state(p.Element(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstElement* sink = p.Get("sink");
    const std::vector<Frame> frames = PullFrames(sink, kRecorded + 5);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kRecorded));
    for (int i = 0; i < kRecorded; i++) EXPECT_EQ(frames[i].offset, static_cast<guint64>(i));
    EXPECT_NEAR(Median(DeskPatch(Celsius(frames.back()))), VirtualDemo::Background, kTolerance);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
    gst_object_unref(sink);
    EXPECT_EQ(p.WaitError(0), "");

    Pipeline bad("thermalsrc recording=" + folder.Write("text.tirec", "no recording") + " ! fakesink");
    ASSERT_TRUE(bad.Ok()) << bad.ParseError();
    EXPECT_EQ(bad.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_NE(bad.WaitError(1).find("not a recording of this kit"), std::string::npos);
}
