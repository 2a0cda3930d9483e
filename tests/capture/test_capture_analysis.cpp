// The capture library's analysis through its C interface, on the built-in virtual camera looking
// at the demo's room: areas, points and spots against the scene's objects, an alarm as the mug
// swings into an area, the geometry, lost frames, and every bad argument refused with its value.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "CaptureClient.h"
#include "VirtualDemo.h"

namespace {

// Tolerances in degrees: kTolerance judges averaged values, such as area means and the spots'
// squares, while kPixelTolerance judges a single pixel, an interpolated point or an area's
// extremes, where less is averaged out.
constexpr double kTolerance = 0.2;
constexpr double kPixelTolerance = 0.35;
// The size of the untransformed picture. The tests also write it out as 160 and 120 in rectangles,
// row strides and expected messages, so these must change together.
constexpr uint32_t kWidth = 160, kHeight = 120;

// The library's defaults come first, so the fields a test does not set hold what tcap_default_area
// gives them.
tcap_area Area(tcap_rect r, int32_t mode = TCAP_AREA_MEAN) {
    tcap_area a;
    tcap_default_area(&a);
    a.rect = r;
    a.mode = mode;
    return a;
}

// The desk patch that the mug and the drink never reach, in pixels.
tcap_rect DeskRect() {
    // The patch is given in fractions of the picture. Left and top round down and right and bottom
    // round up, so the rectangle covers the whole patch: edges at 16.8 and 40.8 pixels become 16
    // and 41, where 41 is the first column outside.
    const Scene::Box& d = VirtualDemo::DeskPatch;
    return {static_cast<int32_t>(d.left * kWidth), static_cast<int32_t>(d.top * kHeight),
            static_cast<int32_t>(std::ceil(d.right * kWidth)), static_cast<int32_t>(std::ceil(d.bottom * kHeight))};
}

// How far pixel (x, y) lies from the edge of a swinging disc at a time, in pixels (negative:
// inside), as the scene measures from pixel centres.
double FromDisc(const VirtualDemo::Swing& s, int32_t x, int32_t y, double seconds) {
    // Horizontal positions scale with the width, but the radius scales with the height, so the
    // disc stays round in pixels. For a centre of (80, 60) and a radius of 12 pixels, pixel (91,
    // 59) has its centre 11.51 away and gives -0.49: just inside.
    const double cx = Scene::SwingCentre(s.spot, s.amplitude, s.period, seconds) * kWidth;
    const double cy = s.spot.cy * kHeight;
    return std::hypot(x + 0.5 - cx, y + 0.5 - cy) - s.spot.radius * kHeight;
}

// A const reference lets callers pass the temporary that Area() returns, which the C interface's
// pointer argument would not accept. The temporary lives until the call has returned.
int Add(tcap_camera* camera, const tcap_area& area, int32_t* id) { return tcap_add_area(camera, &area, id); }
int Change(tcap_camera* camera, int32_t id, const tcap_area& area) { return tcap_change_area(camera, id, &area); }

}  // namespace

// Areas, points and the spot search are set before the reads, because reading a frame is what
// drives the measuring; the getters then report on frames already read.
TEST(CaptureAnalysis, AreasPointsAndSpotsShowTheRoom) {
    // The constructor opens the camera and leaves the outcome in result. The message of a failed
    // open is fetched with a null camera, that of a later call from the camera itself.
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    int32_t desk = -1, whole = -1;
    ASSERT_EQ(Add(c.camera, Area(DeskRect()), &desk), TCAP_OK) << tcap_error_message(c.camera);
    // The mode only selects what goes into value; min and mean are filled as well, so this one
    // area serves to check both the mug and the drink.
    ASSERT_EQ(Add(c.camera, Area({0, 0, 160, 120}, TCAP_AREA_MAX), &whole), TCAP_OK);
    const tcap_rect d = DeskRect();
    // Points are x, y pairs, and the count passed below is of pairs, not floats. The added quarter
    // puts y between two rows whatever the rectangle, so the value has to be interpolated.
    const float points[] = {(d.left + d.right) / 2.0f + 0.5f, (d.top + d.bottom) / 2.0f + 0.25f};
    ASSERT_EQ(tcap_set_points(c.camera, points, 1), TCAP_OK);
    ASSERT_EQ(tcap_set_spot_search(c.camera, 3), TCAP_OK);
    Frame f;
    for (int i = 0; i < 60; ++i) ASSERT_EQ(c.Read(&f), TCAP_OK) << tcap_error_message(c.camera);

    tcap_area_value v{};
    ASSERT_EQ(tcap_get_area(c.camera, desk, &v), TCAP_OK);
    EXPECT_NEAR(v.mean, VirtualDemo::Background, kTolerance);
    // A tolerance of zero demands equality: in mean mode the value is the mean itself.
    EXPECT_NEAR(v.value, v.mean, 0.0);
    // Strict comparisons: the desk's pixels must differ a little among themselves, and a perfectly
    // even patch would fail here.
    EXPECT_LT(v.min, v.mean);
    EXPECT_GT(v.max, v.mean);
    // Holds only when a measurement finished on the very last frame read, so the area must not lag
    // behind the picture.
    EXPECT_EQ(v.timestamp, f.info.timestamp);
    EXPECT_EQ(v.alarm, TCAP_ALARM_NONE);
    ASSERT_EQ(tcap_get_area(c.camera, whole, &v), TCAP_OK);
    EXPECT_NEAR(v.value, VirtualDemo::HotObject, kPixelTolerance) << "the mug is the room's hottest";
    EXPECT_NEAR(v.min, VirtualDemo::ColdObject, kPixelTolerance) << "the drink its coldest";
    float point = NAN;
    ASSERT_EQ(tcap_get_points(c.camera, &point, 1), TCAP_OK);
    EXPECT_NEAR(point, VirtualDemo::Background, kPixelTolerance);

    tcap_spot hot{}, cold{};
    ASSERT_EQ(tcap_get_spots(c.camera, &hot, &cold), TCAP_OK);
    ASSERT_TRUE(hot.found && cold.found);
    // Within one pixel of the mug and of the drink, at their temperatures.
    EXPECT_LE(FromDisc(VirtualDemo::Mug, hot.x, hot.y, f.Seconds()), 1.0) << hot.x << "," << hot.y;
    // The objects swing, so the distance is taken at the time of the last frame read, the one the
    // spots were found in. Another read between the two would compare different moments.
    EXPECT_LE(FromDisc(VirtualDemo::Drink, cold.x, cold.y, f.Seconds()), 1.0) << cold.x << "," << cold.y;
    EXPECT_NEAR(hot.celsius, VirtualDemo::HotObject, kTolerance);
    EXPECT_NEAR(cold.celsius, VirtualDemo::ColdObject, kTolerance);

    // The markers: the spots' crosshairs in the colour picture.
    ASSERT_EQ(tcap_set_spot_markers(c.camera, 1), TCAP_OK);
    // The markers are drawn into frames read after they are switched on, so a new frame is needed,
    // and the spots must be fetched again because the mug has moved on.
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    ASSERT_EQ(tcap_get_spots(c.camera, &hot, &cold), TCAP_OK);
    // The pixel three to the right of the hot spot, on the crosshair's horizontal arm, at three
    // bytes a pixel. A spot at (80, 40) gives 3 * (40 * 160 + 83) = byte 19449.
    const uint8_t* mark = &f.rgb[3 * (static_cast<size_t>(hot.y) * kWidth + hot.x + 3)];
    EXPECT_EQ(mark[0], 255);
    EXPECT_EQ(mark[1], 0);
    EXPECT_EQ(mark[2], 255);
}

// An area beside the mug's right turning point: the alarm rises once as the mug swings in and
// ends once as it swings out, at the frames where the scene shows it there.
TEST(CaptureAnalysis, AlarmFollowsTheMugIntoTheArea) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    // Right and bottom are exclusive: 4 columns by 5 rows, 118 to 121 and 72 to 76.
    const tcap_rect r{118, 72, 122, 77};
    // In maximum mode one hot pixel is enough to raise the alarm, which matches the loop below,
    // where one pixel centre inside the disc counts as the mug being in.
    tcap_area area = Area(r, TCAP_AREA_MAX);
    area.alarm_above = 50.0f;
    // Once raised, the alarm holds until the value is down to 50 - 2 = 48 degrees.
    area.hysteresis = 2.0f;
    int32_t id = -1;
    ASSERT_EQ(tcap_add_area(c.camera, &area, &id), TCAP_OK) << tcap_error_message(c.camera);
    // The scene's state of each frame read, from the mug's position then.
    std::vector<std::pair<int64_t, int32_t>> expected;
    // Starts at no alarm, so a mug already inside at the first frame would be recorded as a
    // crossing too.
    int32_t state = TCAP_ALARM_NONE;
    Frame f;
    // Four seconds: the mug's right turn at 1.5 s, and no flag cycle of the camera's own.
    do {
        ASSERT_EQ(c.Read(&f, 1000, false), TCAP_OK) << tcap_error_message(c.camera);
        ASSERT_EQ(f.info.flag_state, 0) << "a flag cycle holds the picture";
        bool in = false;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) in = in || FromDisc(VirtualDemo::Mug, x, y, f.Seconds()) <= 0;
        const int32_t now = in ? TCAP_ALARM_ABOVE : TCAP_ALARM_NONE;
        // Only changes are recorded: out, in, in, out gives two entries, one for each crossing.
        if (now != state) expected.emplace_back(f.info.timestamp, now);
        state = now;
    } while (f.Seconds() < 4.0);
    ASSERT_EQ(expected.size(), 2u) << "the scene brings the mug in once";
    // Room for more than the two events expected, so that surplus ones would show in the count.
    tcap_alarm_event events[8];
    const int n = tcap_poll_alarms(c.camera, events, 8);
    ASSERT_EQ(n, 2) << "an event for each crossing, and no other";
    // One frame's duration in timestamp units. Each event may be early or late by this much, since
    // a pixel at the disc's edge can cross the limit a frame apart from the geometric test.
    const int64_t period = static_cast<int64_t>(kUnitsPerSecond / tcap_frame_rate(c.camera));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(events[i].area, id);
        EXPECT_EQ(events[i].state, expected[static_cast<size_t>(i)].second) << "event " << i;
        EXPECT_LE(std::llabs(events[i].timestamp - expected[static_cast<size_t>(i)].first), period) << "event " << i;
    }
    // Each event carries the value that caused it: the mug's temperature on entering, the room's
    // on leaving.
    EXPECT_NEAR(events[0].value, VirtualDemo::HotObject, kPixelTolerance);
    EXPECT_LT(events[1].value, 30.0f);
    EXPECT_EQ(tcap_alarms_lost(c.camera), 0u);
}

// A quarter turn with a zoom: each pixel shows the scene at the position it comes from.
TEST(CaptureAnalysis, TurnedAndZoomedPictureShowsTheScene) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    Frame f;
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    // The quarter turn makes the picture 120 x 160, and the zoom is in that turned picture's
    // pixels: 110 - 10 = 100 wide and 150 - 30 = 120 high.
    const tcap_geometry turned{0.0, 90.0, TCAP_MIRROR_NONE, {10, 30, 110, 150}};
    ASSERT_EQ(tcap_set_geometry(c.camera, &turned), TCAP_OK) << tcap_error_message(c.camera);
    ASSERT_EQ(tcap_width(c.camera), 100u);
    ASSERT_EQ(tcap_height(c.camera), 120u);
    tcap_geometry back{};
    ASSERT_EQ(tcap_get_geometry(c.camera, &back), TCAP_OK);
    EXPECT_EQ(back.rotation, 90.0);
    EXPECT_EQ(back.zoom.right, 110);
    // Read asks for the raw words unless its last argument is false. The same call succeeded
    // above, before the geometry was set.
    EXPECT_EQ(c.Read(&f), TCAP_E_INVALIDARG) << "raw words are the sensor's";
    EXPECT_NE(std::string(tcap_error_message(c.camera)).find("raw"), std::string::npos);
    const Scene scene = VirtualDemo::DemoScene();
    size_t compared = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(c.Read(&f, 1000, false), TCAP_OK) << tcap_error_message(c.camera);
        // Compares frames 0, 5, 10 and 15 of the twenty.
        if (i % 5 != 0) continue;
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 100; ++x) {
                // Turned left: the picture's column is the sensor's row, its row the sensor's column from the right.
                const int32_t sx = static_cast<int32_t>(kWidth) - 1 - (y + 30), sy = x + 10;
                // Picture pixel (0, 0) comes from sensor pixel (129, 10), and (99, 119) from (10,
                // 109). The scene is evaluated at the frame's own time because its objects move,
                // and NaN marks a pixel that is not compared.
                const double truth = UniformScene(scene, sx, sy, kWidth, kHeight, f.Seconds());
                if (std::isnan(truth)) continue;
                ++compared;
                ASSERT_NEAR(f.celsius[static_cast<size_t>(y) * 100 + x], truth, kPixelTolerance)
                    << "pixel " << x << "," << y << " from " << sx << "," << sy;
            }
    }
    // Guards against a pass in which nearly every pixel was skipped as NaN.
    EXPECT_GT(compared, 1000u);
}

TEST(CaptureAnalysis, EmissivityAndSurroundingsAreTheTables) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    float emissivity = 0, surroundings = 0;
    ASSERT_EQ(tcap_get_emissivity(c.camera, &emissivity, &surroundings), TCAP_OK);
    EXPECT_EQ(emissivity, 1.0f);
    Frame f;
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    int32_t desk = -1;
    ASSERT_EQ(Add(c.camera, Area(DeskRect()), &desk), TCAP_OK);
    // The scene stays as it is and only the conversion to degrees changes, so a shift of the
    // desk's mean comes from the new table.
    ASSERT_EQ(tcap_set_emissivity(c.camera, 0.5f, 0.0f), TCAP_OK) << tcap_error_message(c.camera);
    ASSERT_EQ(tcap_get_emissivity(c.camera, &emissivity, &surroundings), TCAP_OK);
    EXPECT_EQ(emissivity, 0.5f);
    EXPECT_EQ(surroundings, 0.0f);
    // Reads on, so that the area holds a value measured with the new table and not the one before.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(c.Read(&f), TCAP_OK);
    tcap_area_value v{};
    tcap_get_area(c.camera, desk, &v);
    // The room's desk seen as half of itself and half of cold surroundings: warmer than it is.
    EXPECT_GT(v.mean, VirtualDemo::Background + 5.0);
}

// The camera's frame counter jumps: the frames in the gap are lost, and said so once.
TEST(CaptureAnalysis, DroppedFramesAreCountedAsLost) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    Frame f;
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    ASSERT_EQ(tcap_virtual_drop_frames(c.camera, 12), TCAP_OK) << tcap_error_message(c.camera);
    // The gap shows only when the next frame arrives with its counter 12 further on.
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    // before counts the frames lost directly ahead of the last frame read, total those lost so
    // far. The read after next has no gap, so before falls back to 0; total may be passed as null.
    uint32_t before = 0;
    uint64_t total = 0;
    ASSERT_EQ(tcap_frames_lost(c.camera, &before, &total), TCAP_OK);
    EXPECT_EQ(before, 12u);
    EXPECT_EQ(total, 12u);
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    ASSERT_EQ(tcap_frames_lost(c.camera, &before, nullptr), TCAP_OK);
    EXPECT_EQ(before, 0u);
}

TEST(CaptureAnalysis, VersionIsTheKits) {
    EXPECT_STREQ(tcap_version(), KIT_VERSION);
}

// Each bad argument is refused with a message that names it, and leaves the camera as it was.
TEST(CaptureAnalysis, BadArgumentsAreRefusedWithTheirValues) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    tcap_camera* cam = c.camera;
    Frame f;
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    int32_t area = -1;
    ASSERT_EQ(Add(cam, Area({10, 10, 20, 20}), &area), TCAP_OK);
    // One byte for each pixel of the 10 x 10 area used below, none of them selected.
    const std::vector<uint8_t> blank(100, 0);
    // Starts from an area that is accepted as it stands and alters only what the case is about, so
    // a refusal can come from nothing else.
    const auto with = [](std::function<void(tcap_area&)> change) {
        tcap_area a = Area({10, 10, 20, 20});
        change(a);
        return a;
    };
    int32_t id = -1;
    float value = 0;
    // Holds a single point. The case that passes a count of 5000 relies on the count being refused
    // before any point is read, as does the one that passes 65 rectangles at the single one below.
    const float nanPoint[] = {NAN, 3.0f};
    // Only the right edge is wrong: 170 lies beyond the width of 160, while the rows fit.
    const tcap_rect outside{150, 100, 170, 110};
    // call makes the bad call and returns its result; named is the piece of the error message that
    // must quote the refused value.
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* named;
    };
    // The calls run later, in the loop, and capture by reference, so the locals above must outlive
    // it. Some cases depend on the camera's state: exactly one area exists, and no points have
    // been set.
    const Case cases[] = {
        {"no area", [&] { return tcap_add_area(cam, nullptr, &id); }, "area is NULL"},
        {"no id", [&] { return Add(cam, Area({10, 10, 20, 20}), nullptr); }, "id is NULL"},
        {"an area outside", [&] { return Add(cam, Area(outside), &id); }, "150,100 to 170,110"},
        {"an empty area", [&] { return Add(cam, Area({30, 30, 30, 40}), &id); }, "30,30 to 30,40"},
        {"a mode", [&] { return Add(cam, with([](tcap_area& a) { a.mode = 7; }), &id); }, "mode 7"},
        {"no frames", [&] { return Add(cam, with([](tcap_area& a) { a.frames = 0; }), &id); }, "frames 0"},
        {"too many frames", [&] { return Add(cam, with([](tcap_area& a) { a.frames = 1001; }), &id); },
         "frames 1001"},
        {"a blank mask", [&] { return Add(cam, with([&](tcap_area& a) { a.mask = blank.data(); }), &id); },
         "mask selects no pixel"},
        {"an infinite limit",
         [&] { return Add(cam, with([](tcap_area& a) { a.alarm_above = INFINITY; }), &id); }, "inf"},
        {"limits the wrong way", [&] {
             // Each limit is fine alone; only their order is refused, as 40 lies above 30.
             return Add(cam, with([](tcap_area& a) { a.alarm_above = 30; a.alarm_below = 40; }), &id);
         }, "alarm_below 40 is above alarm_above 30"},
        {"a negative hysteresis",
         [&] { return Add(cam, with([](tcap_area& a) { a.hysteresis = -1; }), &id); }, "hysteresis -1"},
        {"an unknown area to change", [&] { return Change(cam, 9, Area({1, 1, 2, 2})); }, "area 9"},
        {"a changed area outside", [&] { return Change(cam, area, Area(outside)); }, "150,100"},
        {"an unknown area to remove", [&] { return tcap_remove_area(cam, -1); }, "area -1"},
        {"an unknown area to read", [&] {
             tcap_area_value v;
             return tcap_get_area(cam, 64, &v);
         }, "area 64"},
        {"no room for a value", [&] { return tcap_get_area(cam, area, nullptr); }, "value is NULL"},
        {"too many points", [&] { return tcap_set_points(cam, nanPoint, 5000); }, "5000 points"},
        {"points at NULL", [&] { return tcap_set_points(cam, nullptr, 1); }, "at NULL"},
        {"a point at NaN", [&] { return tcap_set_points(cam, nanPoint, 1); }, "nan,3"},
        {"values of points not set", [&] { return tcap_get_points(cam, &value, 1); }, "0 points are set"},
        {"a spot too large", [&] { return tcap_set_spot_search(cam, 121); }, "spot size 121"},
        {"a window the wrong way", [&] { return tcap_set_spot_window(cam, 40, 30); }, "40 to 30"},
        {"too many excludes", [&] { return tcap_set_spot_excludes(cam, &outside, 65); }, "65 rectangles"},
        {"an exclude outside", [&] { return tcap_set_spot_excludes(cam, &outside, 1); }, "150,100 to 170,110"},
        {"an emissivity of 0", [&] { return tcap_set_emissivity(cam, 0.0f, NAN); }, "emissivity 0"},
        {"an emissivity above 1", [&] { return tcap_set_emissivity(cam, 1.5f, NAN); }, "emissivity 1.5"},
        {"surroundings beyond the table", [&] { return tcap_set_emissivity(cam, 0.9f, 500.0f); }, "500"},
        {"no palette", [&] { return tcap_set_palette(cam, nullptr); }, "palette is NULL"},
        {"a palette that is no file", [&] { return tcap_set_palette(cam, "/nonexistent/rainbow.pal"); },
         "/nonexistent/rainbow.pal"},
        {"a range mode", [&] { return tcap_set_colour_range(cam, 9, 0, 0); }, "mode 9"},
        {"a range the wrong way", [&] { return tcap_set_colour_range(cam, TCAP_RANGE_FIXED, 30, 20); }, "30 to 20"},
        {"a range beyond the table", [&] { return tcap_set_colour_range(cam, TCAP_RANGE_FIXED, 500, 600); }, "500"},
        {"no geometry", [&] { return tcap_set_geometry(cam, nullptr); }, "geometry is NULL"},
        {"a rotation of NaN", [&] {
             // The fields are distortion, rotation, mirror and zoom; a zoom of all zeros means the
             // whole picture. NaN compares false with everything, so a plain range test could let
             // it through.
             const tcap_geometry g{0, NAN, 0, {0, 0, 0, 0}};
             return tcap_set_geometry(cam, &g);
         }, "rotation nan"},
        {"a mirror", [&] {
             const tcap_geometry g{0, 0, 7, {0, 0, 0, 0}};
             return tcap_set_geometry(cam, &g);
         }, "mirror 7"},
        {"a zoom beyond the turned picture", [&] {
             // The zoom would fit the height of the sensor's picture and its width of 160, but
             // after the quarter turn the picture is only 120 wide.
             const tcap_geometry g{0, 90, 0, {0, 0, 140, 100}};
             return tcap_set_geometry(cam, &g);
         }, "zoom 0,0 to 140,100 is not inside the 120 x 160"},
        {"a distortion that folds", [&] {
             const tcap_geometry g{-1.0, 0, 0, {0, 0, 0, 0}};
             return tcap_set_geometry(cam, &g);
         }, "distortion -1"},
        {"events without room", [&] { return tcap_poll_alarms(cam, nullptr, 2); }, "2 alarm events"},
        {"no frames to drop", [&] { return tcap_virtual_drop_frames(cam, 0); }, "frames 0"},
    };
    // The message is read straight after its call, before another call on the same camera can
    // replace it.
    for (const Case& k : cases) {
        EXPECT_EQ(k.call(), TCAP_E_INVALIDARG) << k.what;
        EXPECT_NE(std::string(tcap_error_message(cam)).find(k.named), std::string::npos)
            << k.what << ": \"" << tcap_error_message(cam) << "\"";
    }
    // Nothing changed: the picture, the one area, the geometry, the table.
    EXPECT_EQ(tcap_width(cam), kWidth);
    EXPECT_EQ(tcap_height(cam), kHeight);
    tcap_geometry g{};
    tcap_get_geometry(cam, &g);
    EXPECT_EQ(g.rotation, 0.0);
    EXPECT_EQ(g.zoom.right, 0);
    float emissivity = 0;
    tcap_get_emissivity(cam, &emissivity, nullptr);
    EXPECT_EQ(emissivity, 1.0f);
    int32_t next = -1;
    // Ids are handed out in sequence here, so the next one also shows whether a refused area used
    // one up.
    ASSERT_EQ(Add(cam, Area({0, 0, 5, 5}), &next), TCAP_OK);
    EXPECT_EQ(next, area + 1) << "no refused area took a place";
    tcap_area_value v{};
    // The camera must still deliver frames, and the first area must still be measured in spite of
    // the refused changes to it.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.Read(&f), TCAP_OK) << tcap_error_message(cam);
    ASSERT_EQ(tcap_get_area(cam, area, &v), TCAP_OK);
    EXPECT_FALSE(std::isnan(v.value));
    // Calls without a camera.
    EXPECT_EQ(Add(nullptr, Area({0, 0, 1, 1}), &id), TCAP_E_INVALIDARG);
    EXPECT_EQ(tcap_set_geometry(nullptr, &g), TCAP_E_INVALIDARG);
    EXPECT_EQ(tcap_frames_lost(nullptr, nullptr, nullptr), TCAP_E_INVALIDARG);
    // These two return the number itself and have no result code to give, so without a camera they
    // return 0.
    EXPECT_EQ(tcap_alarms_lost(nullptr), 0u);
    EXPECT_EQ(tcap_serial(nullptr), 0u);
}
