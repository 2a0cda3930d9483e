// The capture library's camera for C++ callers, on virtual cameras that look at the tests' own
// scenes without noise: areas, points, spots, alarms, emissivity, colours and geometry, each
// compared with the scene the test set (evaluated here at the pixels' positions), never with a
// conversion of the kit's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationSet.h"
#include "CaptureCamera.h"
#include "FormatFileWriter.h"
#include "SensorModel.h"
#include "TemperatureCodes.h"
#include "VirtualCameraRegistry.h"
#include "VirtualDemo.h"
#include "VirtualV4L2.h"
#include "support/TempDir.h"

namespace {

constexpr double kTolerance = 0.2;
constexpr double kUnitsPerSecond = 1e7;

// A virtual camera on the bus whose sensor looks at a scene of the test's, with its calibration
// set in a directory of its own, reached as a camera of the machine is.
class SceneCamera {
public:
    SceneCamera(uint32_t serial, const Scene& scene, const VirtualLayout& layout = FormatFileWriter::Layouts().front())
        : m_serial(serial), m_layout(layout) {
        const CalibrationSet set(serial, layout.width, layout.height);
        if (!set.Write(m_dir.Path())) throw std::runtime_error("cannot write the calibration set");
        auto sensor = std::make_shared<SensorModel>(set);
        sensor->SetScene(scene);
        sensor->SetNetd(0.0);
        m_camera = std::make_shared<VirtualCamera>(serial, VirtualDemo::HardwareRev, VirtualDemo::Firmware);
        VirtualV4L2::NodeSettings node;
        node.layout = &m_layout;
        node.source = [sensor](const VirtualStream::SensorFrame& f, uint16_t* image) { sensor->Render(f, image); };
        VirtualV4L2::Configure(*m_camera, node);
        VirtualCameraRegistry::Add(m_camera);
    }
    ~SceneCamera() { VirtualCameraRegistry::Remove(m_camera); }
    SceneCamera(const SceneCamera&) = delete;
    SceneCamera& operator=(const SceneCamera&) = delete;

    CameraSession::Options Options() const {
        CameraSession::Options o;
        o.serial = m_serial;
        o.seams = VirtualDemo::Seams();
        o.opticsGiven = true;
        o.caliDirectory = o.configDirectory = o.applDirectory = m_dir.Path();
        return o;
    }
    VirtualCamera& Camera() { return *m_camera; }

private:
    uint32_t m_serial;
    VirtualLayout m_layout;
    TempDir m_dir;
    std::shared_ptr<VirtualCamera> m_camera;
};

struct Frame {
    std::vector<float> celsius;
    std::vector<uint8_t> rgb;
    tcap_frame_info info{};
    double Seconds() const { return static_cast<double>(info.timestamp) / kUnitsPerSecond; }
};

int Read(CaptureCamera& c, Frame* f) {
    const size_t n = static_cast<size_t>(c.Width()) * c.Height();
    f->celsius.resize(n);
    f->rgb.resize(3 * n);
    return c.Read(1000, {f->celsius.data(), nullptr, nullptr, f->rgb.data(), &f->info});
}

double SceneAt(const Scene& s, int32_t x, int32_t y, double seconds = 0.0) {
    return s.Temperature({x, y, 160, 120, seconds});
}

// Opens the camera and reads a few frames, so that measurements have begun.
void OpenAndRead(CaptureCamera& c, const SceneCamera& scene, Frame* f, int frames = 5) {
    ASSERT_EQ(c.Open(scene.Options(), false), TCAP_OK) << c.Error();
    for (int i = 0; i < frames; ++i) ASSERT_EQ(Read(c, f), TCAP_OK) << c.Error();
}

tcap_area Area(tcap_rect r, int32_t mode = TCAP_AREA_MEAN) {
    tcap_area a = AreaMeasurements::DefaultArea();
    a.rect = r;
    a.mode = mode;
    return a;
}

// A gentle gradient left to right with a warm plateau and a cold one.
Scene Plateaus() {
    return Scene::Gradient(20.0, 30.0)
        .WithBox({0.10, 0.10, 0.30, 0.40}, 45.0, 45.0)
        .WithBox({0.60, 0.60, 0.90, 0.90}, 5.0, 5.0);
}

}  // namespace

TEST(CaptureCamera, AreaMinimumMeanMaximumAreTheScenes) {
    const Scene scene = Scene::Gradient(20.0, 30.0);
    SceneCamera source(20101, scene);
    CaptureCamera c;
    Frame f;
    ASSERT_EQ(c.Open(source.Options(), false), TCAP_OK) << c.Error();
    const tcap_rect r{20, 30, 60, 50};
    tcap_area area = Area(r, TCAP_AREA_MAX);
    area.frames = 3;
    int32_t id = -1;
    ASSERT_EQ(c.AddArea(area, &id), TCAP_OK) << c.Error();
    tcap_area_value v{};
    ASSERT_EQ(c.GetArea(id, &v), TCAP_OK);
    EXPECT_TRUE(std::isnan(v.value)) << "a value before any frame";
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Read(c, &f), TCAP_OK) << c.Error();
    ASSERT_EQ(c.GetArea(id, &v), TCAP_OK);
    double sum = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) sum += SceneAt(scene, x, y);
    EXPECT_NEAR(v.min, SceneAt(scene, r.left, 0), kTolerance);
    EXPECT_NEAR(v.max, SceneAt(scene, r.right - 1, 0), kTolerance);
    EXPECT_NEAR(v.mean, sum / ((r.right - r.left) * (r.bottom - r.top)), kTolerance);
    EXPECT_EQ(v.value, v.max);
    // Three frames a measurement: the last one is at most three frames old.
    EXPECT_LE(f.info.timestamp - v.timestamp, static_cast<int64_t>(3 * kUnitsPerSecond / c.FrameRate()));
    EXPECT_GT(v.timestamp, 0);

    // Changed to a masked area over two columns only: the mask's columns decide min and max.
    std::vector<uint8_t> mask(40 * 20, 0);
    for (int32_t y = 0; y < 20; ++y) mask[y * 40 + 5] = mask[y * 40 + 30] = 1;
    area.mask = mask.data();
    area.mode = TCAP_AREA_MEAN;
    area.frames = 1;
    ASSERT_EQ(c.ChangeArea(id, area), TCAP_OK) << c.Error();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(c, &f), TCAP_OK);
    ASSERT_EQ(c.GetArea(id, &v), TCAP_OK);
    EXPECT_NEAR(v.min, SceneAt(scene, 25, 0), kTolerance);
    EXPECT_NEAR(v.max, SceneAt(scene, 50, 0), kTolerance);
    EXPECT_NEAR(v.value, (SceneAt(scene, 25, 0) + SceneAt(scene, 50, 0)) / 2, kTolerance);

    ASSERT_EQ(c.RemoveArea(id), TCAP_OK);
    EXPECT_EQ(c.GetArea(id, &v), TCAP_E_INVALIDARG);
    EXPECT_NE(c.Error().find("area 0 does not exist"), std::string::npos) << c.Error();
}

TEST(CaptureCamera, PointsBetweenPixelsAreInterpolated) {
    const Scene scene = Scene::Gradient(20.0, 30.0);
    SceneCamera source(20102, scene);
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f, 0);
    const std::vector<float> xy = {10.5f, 60.0f, 100.25f, 7.75f, 159.0f, 119.0f, 170.0f, 5.0f};
    ASSERT_EQ(c.SetPoints(xy.data(), 4), TCAP_OK) << c.Error();
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    float values[4];
    ASSERT_EQ(c.GetPoints(values, 4), TCAP_OK);
    // Linear in x, so interpolated values lie on the gradient between pixels too.
    const auto gradient = [](double x) { return 20.0 + 10.0 * x / 159.0; };
    EXPECT_NEAR(values[0], gradient(10.5), kTolerance);
    EXPECT_NEAR(values[1], gradient(100.25), kTolerance);
    EXPECT_NEAR(values[2], gradient(159.0), kTolerance);
    EXPECT_TRUE(std::isnan(values[3])) << "a point outside the picture has no value";
    EXPECT_EQ(c.GetPoints(values, 5), TCAP_E_INVALIDARG);
}

// The mean of a square of the frame around a spot, as the search places it.
double SquareMean(const Frame& f, const tcap_spot& spot, uint32_t size) {
    const int32_t half = static_cast<int32_t>(size / 2);
    double sum = 0;
    for (int32_t y = spot.y - half; y < spot.y - half + static_cast<int32_t>(size); ++y)
        for (int32_t x = spot.x - half; x < spot.x - half + static_cast<int32_t>(size); ++x) sum += f.celsius[y * 160 + x];
    return sum / (size * size);
}

struct SpotCase {
    const char* what;
    uint32_t size;
    std::vector<tcap_rect> excludes;
    float low, high;
    tcap_rect hot, cold;  // where each spot's centre must be
};

void ExpectSpots(CaptureCamera& c, const SpotCase& k) {
    ASSERT_EQ(c.SetSpotSearch(k.size), TCAP_OK) << c.Error();
    ASSERT_EQ(c.SetSpotExcludes(k.excludes.data(), static_cast<int32_t>(k.excludes.size())), TCAP_OK) << c.Error();
    ASSERT_EQ(c.SetSpotWindow(k.low, k.high), TCAP_OK) << c.Error();
    Frame f;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(c, &f), TCAP_OK);
    tcap_spot hot{}, cold{};
    ASSERT_EQ(c.GetSpots(&hot, &cold), TCAP_OK);
    ASSERT_TRUE(hot.found && cold.found) << k.what;
    for (const auto& [spot, where] : {std::make_pair(hot, k.hot), std::make_pair(cold, k.cold)}) {
        EXPECT_TRUE(spot.x >= where.left && spot.x < where.right && spot.y >= where.top && spot.y < where.bottom)
            << k.what << ": spot at " << spot.x << "," << spot.y;
        EXPECT_NEAR(spot.celsius, SquareMean(f, spot, k.size), 1e-3) << k.what;
    }
}

// Cones of known peaks: the hottest and the coldest pixel are their centres.
TEST(CaptureCamera, SpotsAreTheScenesHottestAndColdest) {
    // Centres at pixel centres: (40, 36) hot, (120, 84) cold; a warm plateau over 96..111, 24..35.
    const Scene scene = Scene::Uniform(22.0)
                            .WithPeak({40.5 / 160, 36.5 / 120, 0.15, 80.0})
                            .WithBox({0.6, 0.2, 0.7, 0.3}, 60.0, 60.0)
                            .WithPeak({120.5 / 160, 84.5 / 120, 0.15, -10.0});
    SceneCamera source(20103, scene);
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f, 0);
    const tcap_rect hotPeak{39, 35, 42, 38}, coldPeak{119, 83, 122, 86}, plateau{96, 24, 112, 36};
    const SpotCase cases[] = {
        {"single pixels", 1, {}, NAN, NAN, hotPeak, coldPeak},
        {"3 x 3 squares", 3, {}, NAN, NAN, hotPeak, coldPeak},
        // The spots stay where they are: they are found again all the same.
        {"3 x 3 squares once more", 3, {}, NAN, NAN, hotPeak, coldPeak},
        {"the hot cone excluded", 3, {{20, 16, 61, 57}}, NAN, NAN, plateau, coldPeak},
    };
    for (const SpotCase& k : cases) ExpectSpots(c, k);
    ASSERT_EQ(c.SetSpotSearch(0), TCAP_OK);
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    tcap_spot hot{};
    c.GetSpots(&hot, nullptr);
    EXPECT_FALSE(hot.found) << "the search is off";
}

// A window leaves the plateaus out: the hottest and coldest within it are the gradient's ends.
TEST(CaptureCamera, SpotWindowPassesOverWhatLiesOutside) {
    SceneCamera source(20111, Plateaus());
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f, 0);
    ExpectSpots(c, {"no window", 3, {}, NAN, NAN, {17, 13, 48, 48}, {97, 73, 144, 108}});
    // Single pixels: a square at a plateau's edge would mix both sides into a mean inside the window.
    ExpectSpots(c, {"10 to 40", 1, {}, 10.0f, 40.0f, {150, 0, 160, 120}, {0, 0, 8, 120}});
}

// The area's temperature follows a script, step by step: the alarm rises and ends once each time
// the value crosses its limit by the hysteresis, never on a step that stays within it.
TEST(CaptureCamera, AlarmsChangeOnceAtEachCrossingWithHysteresis) {
    constexpr double kStart = 0.5, kStep = 0.05;  // seconds: each value holds six frames
    const std::vector<double> script = {20, 41, 39, 41, 38, 34, 36, 39, 45, 20, 4, 6, 8.5, 12, 20};
    const Scene scene([&script](const ScenePoint& p) {
        const int step = static_cast<int>(std::floor((p.seconds - kStart) / kStep));
        return step < 0 || step >= static_cast<int>(script.size()) ? 20.0 : script[static_cast<size_t>(step)];
    });
    SceneCamera source(20104, scene);
    CaptureCamera c;
    Frame f;
    ASSERT_EQ(c.Open(source.Options(), false), TCAP_OK) << c.Error();
    tcap_area area = Area({70, 50, 90, 70});
    area.alarm_above = 40.0f;
    area.alarm_below = 5.0f;
    area.hysteresis = 5.0f;
    int32_t id = -1;
    ASSERT_EQ(c.AddArea(area, &id), TCAP_OK) << c.Error();
    std::vector<tcap_alarm_event> called;
    ASSERT_EQ(c.SetAlarmCallback(
                  [](void* user, const tcap_alarm_event* e) { static_cast<std::vector<tcap_alarm_event>*>(user)->push_back(*e); },
                  &called),
              TCAP_OK);
    do ASSERT_EQ(Read(c, &f), TCAP_OK) << c.Error();
    while (f.Seconds() < kStart + kStep * (script.size() + 1));

    // Rises at 41, holds through 39, 41 and 38, ends at 34 (not above 40 - 5), rises at 45, ends
    // at 20; below 5 at 4, holding through 6 and 8.5 (below 5 + 5), ends at 12.
    struct Expected {
        int32_t state;
        double value;
        size_t step;
    };
    const Expected expected[] = {{TCAP_ALARM_ABOVE, 41, 1}, {TCAP_ALARM_NONE, 34, 5}, {TCAP_ALARM_ABOVE, 45, 8},
                                 {TCAP_ALARM_NONE, 20, 9},  {TCAP_ALARM_BELOW, 4, 10}, {TCAP_ALARM_NONE, 12, 13}};
    ASSERT_EQ(called.size(), std::size(expected));
    for (size_t i = 0; i < called.size(); ++i) {
        EXPECT_EQ(called[i].area, id);
        EXPECT_EQ(called[i].state, expected[i].state) << "event " << i;
        EXPECT_NEAR(called[i].value, expected[i].value, kTolerance) << "event " << i;
        // At the step's first frame, or one later.
        const double at = kStart + kStep * expected[i].step;
        EXPECT_NEAR(static_cast<double>(called[i].timestamp) / kUnitsPerSecond, at + 0.5 / c.FrameRate(),
                    1.0 / c.FrameRate()) << "event " << i;
    }
    tcap_alarm_event polled[4];
    EXPECT_EQ(c.PollAlarms(polled, 4), 0) << "the callback took them";
}

// Without a callback the changes wait in the queue; more than it holds push out the oldest,
// which are counted.
TEST(CaptureCamera, AlarmQueueKeepsTheNewestAndCountsWhatItDrops) {
    // The area's value flips between 10 and 30 every frame.
    const Scene scene([](const ScenePoint& p) { return std::lround(p.seconds * 120.0) % 2 == 0 ? 10.0 : 30.0; });
    SceneCamera source(20105, scene);
    CaptureCamera c;
    Frame f;
    ASSERT_EQ(c.Open(source.Options(), false), TCAP_OK) << c.Error();
    tcap_area area = Area({0, 0, 10, 10});
    area.alarm_above = 20.0f;
    int32_t id = -1;
    ASSERT_EQ(c.AddArea(area, &id), TCAP_OK);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Read(c, &f), TCAP_OK);
    std::vector<tcap_alarm_event> events(TCAP_ALARM_QUEUE + 10);
    const int n = c.PollAlarms(events.data(), static_cast<int32_t>(events.size()));
    ASSERT_EQ(n, TCAP_ALARM_QUEUE);
    EXPECT_GT(c.AlarmsLost(), 0u);
    for (int i = 1; i < n; ++i) {
        EXPECT_NE(events[i].state, events[i - 1].state) << "event " << i;
        EXPECT_GT(events[i].timestamp, events[i - 1].timestamp) << "event " << i;
    }
    // The newest stayed: the last event is the state of the area now.
    tcap_area_value v{};
    c.GetArea(id, &v);
    EXPECT_EQ(events[n - 1].state, v.alarm);
    // 100 frames, a change in nearly each: those queued and those dropped add up.
    EXPECT_GE(c.AlarmsLost() + static_cast<uint64_t>(n), 90u);
    EXPECT_EQ(c.PollAlarms(events.data(), 8), 0);
}

// A surface of emissivity 0.9 reflecting 20-degree surroundings: the table for it gives the
// surface's temperatures; the standard table does not.
TEST(CaptureCamera, EmissivityOfTheSceneGivesItsTemperatures) {
    const Scene scene = Plateaus().WithSurface(0.9, 20.0);
    SceneCamera source(20106, scene);
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f);
    const size_t hot = 25 * 160 + 32, cold = 90 * 160 + 120;
    EXPECT_GT(std::fabs(f.celsius[hot] - 45.0), 1.0) << "the standard table sees another temperature";
    ASSERT_EQ(c.SetEmissivity(0.9f, 20.0f), TCAP_OK) << c.Error();
    float emissivity = 0, surroundings = 0;
    c.GetEmissivity(&emissivity, &surroundings);
    EXPECT_FLOAT_EQ(emissivity, 0.9f);
    EXPECT_FLOAT_EQ(surroundings, 20.0f);
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    EXPECT_NEAR(f.celsius[hot], 45.0, kTolerance);
    EXPECT_NEAR(f.celsius[cold], 5.0, kTolerance);
    EXPECT_NEAR(f.celsius[60 * 160 + 80], SceneAt(scene, 80, 60), kTolerance);
    // Following the housing (25 degrees, so surroundings of 20) changes nothing here.
    ASSERT_EQ(c.SetEmissivity(0.9f, NAN), TCAP_OK) << c.Error();
    c.GetEmissivity(&emissivity, &surroundings);
    EXPECT_NEAR(surroundings, 20.0f, 0.5f);
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    EXPECT_NEAR(f.celsius[hot], 45.0, kTolerance);
}

// A palette file whose entry i is red i: the picture's red is the class of each pixel, 240
// classes over the fixed range.
TEST(CaptureCamera, ColoursAreThePalettesEntriesOfTheClasses) {
    const Scene scene = Plateaus();
    SceneCamera source(20107, scene);
    TempDir dir;
    std::string palette = "Name: Ramp\nFCC: RGB\nID: {5A1E0C4D-7D62-4C2B-9E1A-3F6B2D8C9E01}\nCount: 240\nData:\n";
    for (int i = 0; i < 240; ++i) palette += std::to_string(i) + ";" + std::to_string(255 - i) + ";7\n";
    const std::string file = dir.Write("ramp.pal", palette);
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f, 1);
    ASSERT_EQ(c.SetPalette(file.c_str()), TCAP_OK) << c.Error();
    ASSERT_EQ(c.SetColourRange(TCAP_RANGE_FIXED, 15.0f, 35.0f), TCAP_OK) << c.Error();
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    int32_t mode = -1;
    float lo = 0, hi = 0;
    c.GetColourRange(&mode, &lo, &hi);
    EXPECT_EQ(mode, TCAP_RANGE_FIXED);
    EXPECT_FLOAT_EQ(lo, 15.0f);
    EXPECT_FLOAT_EQ(hi, 35.0f);
    // The class of a temperature in tenths: the range's 240 classes in 16-bit fixed point.
    const int64_t low = 1150, high = 1350, factor = 240 * 65536 / (high - low), offset = -((low * factor) >> 16);
    for (size_t i = 0; i < f.celsius.size(); ++i) {
        const int64_t tenths = std::lround(f.celsius[i] * 10.0 + 1000.0);
        const int64_t expected = std::clamp<int64_t>(((tenths * factor) >> 16) + offset, 0, 239);
        ASSERT_EQ(f.rgb[3 * i + 1], 255 - f.rgb[3 * i]) << "pixel " << i << " is not a palette entry";
        ASSERT_EQ(f.rgb[3 * i], expected) << "pixel " << i << " at " << f.celsius[i];
        ASSERT_EQ(f.rgb[3 * i + 2], 7);
    }

    // The built-in palette by name; an automatic range spans the frame's extremes, 5 to 45.
    ASSERT_EQ(c.SetPalette("Iron"), TCAP_OK);
    ASSERT_EQ(c.SetColourRange(TCAP_RANGE_MINMAX, 0, 0), TCAP_OK);
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    c.GetColourRange(&mode, &lo, &hi);
    EXPECT_NEAR(lo, 5.0, 0.3);
    EXPECT_NEAR(hi, 45.0, 0.3);
    const uint8_t* coldest = &f.rgb[3 * (75 * 160 + 120)];
    const uint8_t* hottest = &f.rgb[3 * (25 * 160 + 32)];
    // Iron runs from black to white.
    EXPECT_LT(coldest[0] + coldest[1] + coldest[2], 60);
    EXPECT_GT(hottest[0] + hottest[1] + hottest[2], 700);
}

// The bar along the right edge: the ramp palette's classes from the hottest at its top to the
// coldest at its bottom, framed in white, while the picture left of it stays the image's.
TEST(CaptureCamera, ColourBarRunsThePaletteUpTheRightEdge) {
    SceneCamera source(20111, Plateaus());
    TempDir dir;
    std::string palette = "Name: Ramp\nFCC: RGB\nID: {5A1E0C4D-7D62-4C2B-9E1A-3F6B2D8C9E02}\nCount: 240\nData:\n";
    for (int i = 0; i < 240; ++i) palette += std::to_string(i) + ";" + std::to_string(255 - i) + ";7\n";
    CaptureCamera c;
    Frame plain, barred;
    OpenAndRead(c, source, &plain, 1);
    ASSERT_EQ(c.SetPalette(dir.Write("ramp.pal", palette).c_str()), TCAP_OK) << c.Error();
    ASSERT_EQ(c.SetColourRange(TCAP_RANGE_FIXED, 15.0f, 35.0f), TCAP_OK);
    ASSERT_EQ(Read(c, &plain), TCAP_OK);
    ASSERT_EQ(c.SetColourBar(true), TCAP_OK);
    ASSERT_EQ(Read(c, &barred), TCAP_OK);
    const auto at = [&](const Frame& f, int x, int y) { return &f.rgb[3 * (static_cast<size_t>(y) * 160 + x)]; };
    // A 5-pixel strip (160 / 32) two pixels in from the edge, rows 3 to 116.
    const int column = 160 - 2 - 1 - 3;
    EXPECT_EQ(at(barred, column, 3)[0], 239) << "the top row is the hottest class";
    EXPECT_EQ(at(barred, column, 116)[0], 0) << "the bottom row the coldest";
    for (int y = 3; y < 116; ++y) {
        ASSERT_GE(at(barred, column, y)[0], at(barred, column, y + 1)[0]) << "row " << y;
        ASSERT_EQ(at(barred, column, y)[2], 7) << "row " << y << " is a palette entry";
    }
    for (int channel = 0; channel < 3; ++channel) EXPECT_EQ(at(barred, 157, 60)[channel], 255) << "the frame";
    EXPECT_EQ(std::memcmp(at(barred, 0, 40), at(plain, 0, 40), 3 * 80), 0) << "the image left of the bar";
}

// The camera's analog output, set by the host: handed over from the flag once, then each value.
TEST(CaptureCamera, ProcessOutputReachesTheCamera) {
    SceneCamera source(20112, Scene::Uniform(25.0));
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f, 1);
    source.Camera().ClearReceivedReports();
    ASSERT_EQ(c.SetProcessOutput(1000.0f), TCAP_OK) << c.Error();
    EXPECT_EQ(source.Camera().Pif().out, 1000);
    ASSERT_EQ(c.SetProcessOutput(0.0f), TCAP_OK) << c.Error();
    EXPECT_EQ(source.Camera().Pif().out, 0);
    // The output mode command (0x69) once, before the first value (0x5E), and not again.
    std::vector<uint8_t> commands;
    for (const auto& report : source.Camera().ReceivedReports())
        if (report.size() > 1 && report[0] == 0x34 && (report[1] == 0x69 || report[1] == 0x5E)) commands.push_back(report[1]);
    EXPECT_EQ(commands, (std::vector<uint8_t>{0x69, 0x5E, 0x5E}));
    EXPECT_EQ(c.SetProcessOutput(1200.0f), TCAP_E_INVALIDARG);
    EXPECT_NE(c.Error().find("1200 is not 0 to 1100"), std::string::npos) << c.Error();
    EXPECT_EQ(source.Camera().Pif().out, 0) << "a refused value changes nothing";
}

// Quarter turn, zoom and mirror: the temperatures of the scene at the positions they come from.
TEST(CaptureCamera, GeometryShowsTheSceneAtTheTransformedPositions) {
    const Scene scene = Plateaus();
    SceneCamera source(20108, scene);
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f, 1);
    struct Case {
        const char* what;
        tcap_geometry geometry;
        uint32_t width, height;
        // The sensor pixel an output pixel shows.
        std::function<std::pair<int32_t, int32_t>(int32_t, int32_t)> source;
    };
    const Case cases[] = {
        {"a quarter turn", {0, 90, TCAP_MIRROR_NONE, {0, 0, 0, 0}}, 120, 160,
         [](int32_t x, int32_t y) { return std::make_pair(159 - y, x); }},
        {"a half turn", {0, 180, TCAP_MIRROR_NONE, {0, 0, 0, 0}}, 160, 120,
         [](int32_t x, int32_t y) { return std::make_pair(159 - x, 119 - y); }},
        {"a quarter turn and a zoom", {0, 90, TCAP_MIRROR_NONE, {10, 20, 70, 100}}, 60, 80,
         [](int32_t x, int32_t y) { return std::make_pair(159 - (y + 20), x + 10); }},
        {"mirrored left to right and zoomed", {0, 0, TCAP_MIRROR_HORIZONTAL, {10, 20, 70, 100}}, 60, 80,
         [](int32_t x, int32_t y) { return std::make_pair(159 - (x + 10), y + 20); }},
        {"turned the other way and mirrored top to bottom", {0, -90, TCAP_MIRROR_VERTICAL, {0, 0, 0, 0}}, 120, 160,
         [](int32_t x, int32_t y) { return std::make_pair(159 - y, 119 - x); }},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(c.SetGeometry(k.geometry), TCAP_OK) << k.what << ": " << c.Error();
        ASSERT_EQ(c.Width(), k.width) << k.what;
        ASSERT_EQ(c.Height(), k.height) << k.what;
        ASSERT_EQ(Read(c, &f), TCAP_OK) << k.what;
        size_t compared = 0;
        for (int32_t y = 0; y < static_cast<int32_t>(k.height); ++y)
            for (int32_t x = 0; x < static_cast<int32_t>(k.width); ++x) {
                const auto [sx, sy] = k.source(x, y);
                const double t = SceneAt(scene, sx, sy);
                // The plateaus' edges: a pixel of the sensor's few dead ones takes its neighbour's value.
                if (std::fabs(SceneAt(scene, sx + 1, sy) - t) > 0.1 || std::fabs(SceneAt(scene, sx - 1, sy) - t) > 0.1 ||
                    std::fabs(SceneAt(scene, sx, sy + 1) - t) > 0.1 || std::fabs(SceneAt(scene, sx, sy - 1) - t) > 0.1)
                    continue;
                ++compared;
                ASSERT_NEAR(f.celsius[static_cast<size_t>(y) * k.width + x], t, kTolerance)
                    << k.what << ": pixel " << x << "," << y << " from " << sx << "," << sy;
            }
        EXPECT_GT(compared, k.width * k.height * 3 / 4) << k.what;
    }
    // An area in the picture's pixels measures what the picture shows there.
    ASSERT_EQ(c.SetGeometry({0, 90, TCAP_MIRROR_NONE, {0, 0, 0, 0}}), TCAP_OK);
    int32_t id = -1;
    // The warm plateau, turned: sensor columns 16 to 48, rows 12 to 48.
    ASSERT_EQ(c.AddArea(Area({15, 115, 45, 140}), &id), TCAP_OK) << c.Error();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(c, &f), TCAP_OK);
    tcap_area_value v{};
    c.GetArea(id, &v);
    EXPECT_NEAR(v.mean, 45.0, kTolerance);
    // Back to the sensor's picture.
    ASSERT_EQ(c.SetGeometry(tcap_geometry{}), TCAP_OK);
    EXPECT_EQ(c.Width(), 160u);
    std::vector<uint16_t> raw(160 * 120);
    EXPECT_EQ(c.Read(1000, {nullptr, nullptr, raw.data(), nullptr, nullptr}), TCAP_OK) << c.Error();
}

// Rotation by an angle other than a turn: the picture grows to hold the rotated image, whose
// corners have no temperature; its middle shows the scene's middle.
TEST(CaptureCamera, RotationByAnAngleAndDistortion) {
    const Scene scene = Scene::Uniform(22.0).WithBox({0.4, 0.4, 0.6, 0.6}, 50.0, 50.0);
    SceneCamera source(20109, scene);
    CaptureCamera c;
    Frame f;
    OpenAndRead(c, source, &f, 1);
    ASSERT_EQ(c.SetGeometry({0, 30, TCAP_MIRROR_NONE, {0, 0, 0, 0}}), TCAP_OK) << c.Error();
    const uint32_t w = c.Width(), h = c.Height();
    EXPECT_GT(w, 160u);
    EXPECT_GT(h, 120u);
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    EXPECT_TRUE(std::isnan(f.celsius[0])) << "a corner outside the rotated image";
    EXPECT_NEAR(f.celsius[(h / 2) * w + w / 2], 50.0, kTolerance);
    ASSERT_EQ(c.SetGeometry({-2e-6, 0, TCAP_MIRROR_NONE, {0, 0, 0, 0}}), TCAP_OK) << c.Error();
    EXPECT_EQ(c.Width(), 160u);
    ASSERT_EQ(Read(c, &f), TCAP_OK);
    EXPECT_NEAR(f.celsius[60 * 160 + 80], 50.0, kTolerance);
    EXPECT_NEAR(f.celsius[5 * 160 + 5], 22.0, kTolerance);
}

// A gap in the camera's frame counter is counted once, with the frame after it; one of the
// layouts carries two subframes per raw frame, whose counter moves by two.
TEST(CaptureCamera, GapsInTheFrameCounterAreLostFrames) {
    for (size_t layout : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(FormatFileWriter::Layouts()[layout].name);
        SceneCamera source(20110 + static_cast<uint32_t>(layout), Scene::Uniform(25.0), FormatFileWriter::Layouts()[layout]);
        CaptureCamera c;
        Frame f;
        OpenAndRead(c, source, &f, 3);
        uint32_t before = 1;
        uint64_t total = 1;
        c.FramesLost(&before, &total);
        EXPECT_EQ(before, 0u);
        EXPECT_EQ(total, 0u);
        source.Camera().SetFrameCounter(source.Camera().FrameCounter() + 7);
        ASSERT_EQ(Read(c, &f), TCAP_OK);
        c.FramesLost(&before, &total);
        EXPECT_EQ(before, 7u);
        EXPECT_EQ(total, 7u);
        ASSERT_EQ(Read(c, &f), TCAP_OK);
        c.FramesLost(&before, &total);
        EXPECT_EQ(before, 0u) << "counted with the frame after the gap only";
        EXPECT_EQ(total, 7u);
    }
}

// The tables give every temperature code the degrees C and hundredths of a kelvin that the
// conversion of each pixel gave before them, bit for bit, in each resolution mode.
TEST(TemperatureCodes, EveryCodeAsThePixelConversionGaveIt) {
    std::vector<int16_t> codes(65536);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int16_t>(static_cast<uint16_t>(i));
    for (uint16_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<float> celsius(codes.size());
        std::vector<uint16_t> centikelvin(codes.size());
        const TemperatureCodes& table = TemperatureCodes::OfMode(mode);
        table.ToCelsius(codes.data(), codes.size(), celsius.data());
        table.ToCentikelvin(codes.data(), codes.size(), centikelvin.data());
        for (size_t i = 0; i < codes.size(); ++i) {
            const float c = static_cast<uint16_t>(codes[i]) == 0x8000 ? NAN : OpBase::FromINTCond(codes[i], mode);
            const float k = (c + 273.15f) * 100.0f + 0.5f;
            const uint16_t ck = k >= 1.0f && k < 65536.0f ? static_cast<uint16_t>(k) : 0;
            ASSERT_EQ(std::memcmp(&celsius[i], &c, sizeof c), 0) << "code " << i << ": " << celsius[i] << " vs " << c;
            ASSERT_EQ(centikelvin[i], ck) << "code " << i;
        }
    }
}
