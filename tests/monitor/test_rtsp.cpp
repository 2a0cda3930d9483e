// The RTSP streams with a real client (rtspsrc in a pipeline of the test's): the false colour
// decodes from H.264 to pictures of the camera's size that show the scene and the colour bar, and
// the radiometric stream's temperatures are the scene's.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "MonitorTestSupport.h"

namespace {

constexpr int kWidth = 160, kHeight = 120;
// Hundredths of a kelvin: the sensor's noise and the calibration's error, 0.2 degrees.
constexpr int kCentikelvinTolerance = 20;

std::string Config(uint16_t broker, uint16_t rtsp) {
    return BrokerPart(broker) + "[rtsp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(rtsp) + R"(
[[cameras]]
name = "kiln"
virtual = true
rtsp = true
[cameras.scene]
background = 30.0
discs = [ { x = 0.25, y = 0.5, radius = 0.15, celsius = 60.0 } ]
[cameras.spots]
size = 3
)";
}

// A client pipeline ending in an appsink, for the life of a scope.
class Client {
public:
    explicit Client(const std::string& description) {
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        if (m_pipeline == nullptr) throw std::runtime_error(error != nullptr ? error->message : "no pipeline");
        m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~Client() {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_sink);
        gst_object_unref(m_pipeline);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The next frame's bytes, with its caps' size and format; empty after the timeout.
    std::vector<uint8_t> Pull(int* width, int* height, std::string* format, double seconds = 15.0) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), static_cast<GstClockTime>(seconds * GST_SECOND));
        if (sample == nullptr) return {};
        const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(s, "width", width);
        gst_structure_get_int(s, "height", height);
        *format = gst_structure_get_string(s, "format") != nullptr ? gst_structure_get_string(s, "format") : "";
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        std::vector<uint8_t> bytes(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
        return bytes;
    }

private:
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
};

std::string Url(uint16_t port, const std::string& mount) {
    return "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(port) + "/" + mount + " latency=0 protocols=tcp";
}

}  // namespace

TEST(Rtsp, FalseColourDecodesAndRadiometricIsTheScene) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/kiln/status");
    const uint16_t port = FreePort();
    RunningService service(Config(broker.Port(), port));
    ASSERT_GE(bus.WaitForMessage("test/kiln/status", [](const Json& j) { return j["state"] == "online"; }, 10.0), 0);

    Client colour(Url(port, "kiln") + " ! rtph264depay ! avdec_h264 ! videoconvert ! video/x-raw,format=RGB ! "
                                      "appsink name=sink sync=false max-buffers=2 drop=true");
    int width = 0, height = 0;
    std::string format;
    std::vector<uint8_t> rgb;
    // A few frames in: the encoder's first pictures may still be settling.
    for (int i = 0; i < 10; ++i) rgb = colour.Pull(&width, &height, &format);
    ASSERT_FALSE(rgb.empty()) << "no decoded frame";
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    ASSERT_GE(rgb.size(), static_cast<size_t>(kWidth * kHeight * 3));
    // Rows of videoconvert's RGB are padded to 4 bytes: 480 bytes for 160 pixels.
    const auto at = [&](int x, int y) { return &rgb[static_cast<size_t>(y) * kWidth * 3 + static_cast<size_t>(x) * 3]; };
    const auto brightness = [](const uint8_t* p) { return p[0] + p[1] + p[2]; };
    // The hot disc in iron's light colours, the background in its dark ones; the colour bar along
    // the right edge from the hottest colour at its top to the coldest at its bottom.
    EXPECT_GT(brightness(at(40, 60)), brightness(at(100, 20)) + 200);
    EXPECT_GT(brightness(at(153, 8)), brightness(at(153, 112)) + 200);

    Client radiometric(Url(port, "kiln/radiometric") + " ! rtpgstdepay ! appsink name=sink sync=false max-buffers=2 drop=true");
    const std::vector<uint8_t> words = radiometric.Pull(&width, &height, &format);
    ASSERT_EQ(words.size(), static_cast<size_t>(kWidth * kHeight * 2)) << "no radiometric frame";
    EXPECT_EQ(format, "GRAY16_LE");
    const auto centikelvin = [&](int x, int y) {
        const size_t i = 2 * (static_cast<size_t>(y) * kWidth + x);
        return words[i] | (words[i + 1] << 8);
    };
    EXPECT_NEAR(centikelvin(40, 60), 33315, kCentikelvinTolerance);
    EXPECT_NEAR(centikelvin(100, 20), 30315, kCentikelvinTolerance);
    EXPECT_NEAR(centikelvin(0, 0), 30315, kCentikelvinTolerance);
}
