#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureClient.h"
#include "VirtualDemo.h"

// Defined in a separate C++ source that asks C code for the record sizes. The sizes are compared,
// not the position of each member.
bool HeaderRecordsMatchC();

namespace {

using Clock = std::chrono::steady_clock;

// The sensor's noise is 50 mK: a pixel stays within seven standard deviations, the mean of a
// region within the kit's accuracy.
constexpr double kPixelTolerance = 0.35;
constexpr double kMeanTolerance = 0.2;

// The mean temperature of the frame over the demo's desk patch, which is at the room's temperature.
double DeskMean(const Frame& f, uint32_t width, uint32_t height) {
    // The box is given in fractions of the frame, so the same patch works for all stream sizes: a
    // left edge of 0.25 would begin at column 40 of 160.
    const Scene::Box& d = VirtualDemo::DeskPatch;
    double sum = 0;
    int count = 0;
    for (uint32_t y = static_cast<uint32_t>(d.top * height); y < d.bottom * height; ++y)
        for (uint32_t x = static_cast<uint32_t>(d.left * width); x < d.right * width; ++x, ++count)
            sum += f.celsius[static_cast<size_t>(y) * width + x];
    // A patch without pixels would give 0 / 0, which is NaN and fails the comparison in the
    // caller.
    return sum / count;
}

// Compares a frame with the demo's scene: every uniform pixel, and the mean of each temperature
// the scene shows. Returns the scene temperatures seen.
std::vector<double> ExpectScene(const Frame& f, uint32_t width, uint32_t height) {
    const Scene scene = VirtualDemo::DemoScene();
    // The scene moves, so the truth is taken at the time of this frame and not at the time of the
    // comparison.
    const double seconds = static_cast<double>(f.info.timestamp) / kUnitsPerSecond;
    // Gathers the pixels that share one true temperature.
    struct Region {
        double truth;
        double sum;
        int count;
    };
    std::vector<Region> regions;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double truth = UniformScene(scene, x, y, width, height, seconds);
            if (std::isnan(truth)) continue;
            const size_t i = static_cast<size_t>(y) * width + x;
            EXPECT_NEAR(f.celsius[i], truth, kPixelTolerance) << "pixel " << x << "," << y;
            // Hundredths of a kelvin: 20.00 degrees must give 29315. Rounding to a whole number
            // costs up to 0.5, and the remaining 0.01 allows for float arithmetic.
            EXPECT_NEAR(f.centikelvin[i], (f.celsius[i] + 273.15) * 100.0, 0.51) << "pixel " << x << "," << y;
            Region* r = nullptr;
            // Exact equality is enough, because both values come from the scene's calculation and
            // not from a measurement.
            for (Region& candidate : regions)
                if (candidate.truth == truth) r = &candidate;
            if (r == nullptr) {
                regions.push_back({truth, 0.0, 0});
                // Points into the vector and is used up before the next push_back, which could
                // move the elements.
                r = &regions.back();
            }
            r->sum += f.celsius[i];
            ++r->count;
        }
    std::vector<double> seen;
    for (const Region& r : regions) {
        // No division by zero: a region is created together with its first pixel.
        EXPECT_NEAR(r.sum / r.count, r.truth, kMeanTolerance) << "region at " << r.truth;
        seen.push_back(r.truth);
    }
    return seen;
}

// Compares exactly; the list holds true scene temperatures, not measured ones.
bool Seen(const std::vector<double>& seen, double t) { return std::find(seen.begin(), seen.end(), t) != seen.end(); }

TEST(ThermalCapture, HeaderRecordsAreTheSameInC) {
    EXPECT_TRUE(HeaderRecordsMatchC());
}

TEST(ThermalCapture, FramesShowTheSceneTemperatures) {
    Camera c(VirtualOptions());
    // No camera exists after a failed open, so the message is asked for with a null pointer.
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    const uint32_t w = tcap_width(c.camera), h = tcap_height(c.camera);
    ASSERT_GT(w, 0u);
    ASSERT_GT(h, 0u);
    EXPECT_GT(tcap_frame_rate(c.camera), 0.0);
    Frame f;
    bool allThree = false;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(c.Read(&f), TCAP_OK) << tcap_error_message(c.camera);
        // Every 10th frame: the comparison is slow.
        if (i % 10 != 0) continue;
        const std::vector<double> seen = ExpectScene(f, w, h);
        // All three temperatures have to appear in the same frame. Seeing them one after the other
        // in different frames does not count.
        allThree = allThree || (Seen(seen, VirtualDemo::Background) && Seen(seen, VirtualDemo::HotObject) &&
                                Seen(seen, VirtualDemo::ColdObject));
    }
    EXPECT_TRUE(allThree) << "the background, the hot and the cold object were not all in view";
}

TEST(ThermalCapture, MetadataFollowsTheCameraClock) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    // Cut to a whole number: at 120 Hz it would be 83333 instead of 83333.33. The tolerance of 1
    // below covers that.
    const int64_t period = static_cast<int64_t>(kUnitsPerSecond / tcap_frame_rate(c.camera));
    Frame previous, f;
    ASSERT_EQ(c.Read(&previous), TCAP_OK);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(c.Read(&f), TCAP_OK);
        // Exactly one more each time: reading one frame after another neither loses nor repeats a
        // frame.
        EXPECT_EQ(f.info.counter, previous.info.counter + 1);
        EXPECT_NEAR(static_cast<double>(f.info.timestamp - previous.info.timestamp), period, 1.0);
        EXPECT_EQ(f.info.flag_state, 0);
        for (float t : {f.info.temp_chip, f.info.temp_flag, f.info.temp_housing}) {
            EXPECT_GT(t, 0.0f);
            EXPECT_LT(t, 60.0f);
        }
        previous = f;
    }
}

TEST(ThermalCapture, FlagCycleClosesAndOpensWhileThePictureHolds) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    const uint32_t w = tcap_width(c.camera), h = tcap_height(c.camera);
    Frame f;
    // After the camera's own first flag cycle, which its first frame waits for.
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    ASSERT_EQ(tcap_flag_cycle(c.camera), TCAP_OK);
    bool closed = false, reopened = false;
    // Stops as soon as the flag is open again; the limit of 300 frames ends the test if that does
    // not happen.
    for (int i = 0; i < 300 && !reopened; ++i) {
        ASSERT_EQ(c.Read(&f), TCAP_OK);
        closed = closed || f.info.flag_state == 1;
        // The flag is still open in the first frames after the request. They do not count as
        // reopened, because a closed flag has to be seen first.
        reopened = closed && f.info.flag_state == 0;
        // The desk shows the room's temperature throughout: the flag itself never shows.
        EXPECT_NEAR(DeskMean(f, w, h), VirtualDemo::Background, kMeanTolerance) << "frame " << i;
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(reopened);
}

TEST(ThermalCapture, FalseColourFollowsTheTemperatures) {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    Frame f;
    ASSERT_EQ(c.Read(&f), TCAP_OK);
    size_t hottest = 0, coldest = 0;
    for (size_t i = 0; i < f.celsius.size(); ++i) {
        if (f.celsius[i] > f.celsius[hottest]) hottest = i;
        if (f.celsius[i] < f.celsius[coldest]) coldest = i;
    }
    const auto brightness = [&](size_t i) { return f.rgb[3 * i] + f.rgb[3 * i + 1] + f.rgb[3 * i + 2]; };
    EXPECT_GT(brightness(hottest), brightness(coldest) + 300);
    // The raw words are the frame's own: the sensor gives the hot object more counts than the cold
    // one, and its noise makes no two frames alike.
    EXPECT_GT(f.raw[hottest], f.raw[coldest] + 1000);
    Frame next;
    ASSERT_EQ(c.Read(&next), TCAP_OK);
    EXPECT_NE(next.raw, f.raw);
}

TEST(ThermalCapture, BadArgumentsAreRefusedWithTheirValues) {
    // A pointer that is neither null nor usable, so that finding null afterwards proves the failed
    // open reset it.
    tcap_camera* camera = reinterpret_cast<tcap_camera*>(1);
    EXPECT_EQ(tcap_open(nullptr, &camera), TCAP_E_INVALIDARG);
    EXPECT_EQ(camera, nullptr);
    tcap_options o = VirtualOptions();
    EXPECT_EQ(tcap_open(&o, nullptr), TCAP_E_INVALIDARG);
    // One bad request and the piece of text that the error message must contain, so that the
    // caller learns which value was refused.
    struct Case {
        int32_t fov;
        float min, max;
        const char* named;
    };
    for (const Case& k : {Case{-3, 0, 0, "-3"}, Case{7, 0, 0, "7"}, Case{0, -20, 500, "500"},
                          Case{0, 100, -20, "100"}, Case{0, NAN, 100, "nan"}}) {
        // All three fields are set in each round, so nothing is left over from the case before.
        // The cases cover unknown fields of view, a range that does not exist, limits in reverse
        // order and NaN.
        o.fov = k.fov;
        o.range_min = k.min;
        o.range_max = k.max;
        EXPECT_EQ(tcap_open(&o, &camera), TCAP_E_INVALIDARG) << k.named;
        EXPECT_EQ(camera, nullptr);
        EXPECT_NE(std::string(tcap_error_message(nullptr)).find(k.named), std::string::npos)
            << tcap_error_message(nullptr);
    }
    // Starts afresh, since the options still hold NaN from the last case; otherwise the refusal
    // could come from the range and not from the width.
    o = VirtualOptions();
    o.virtual_width = 500;
    EXPECT_EQ(tcap_open(&o, &camera), TCAP_E_INVALIDARG);
    EXPECT_NE(std::string(tcap_error_message(nullptr)).find("500"), std::string::npos) << tcap_error_message(nullptr);
    EXPECT_EQ(tcap_read(nullptr, 10, nullptr, nullptr, nullptr, nullptr, nullptr), TCAP_E_INVALIDARG);
    EXPECT_EQ(tcap_flag_cycle(nullptr), TCAP_E_INVALIDARG);
    EXPECT_EQ(tcap_width(nullptr), 0u);
    // Has no result to check: the test passes if the call returns.
    tcap_close(nullptr);
    EXPECT_STREQ(tcap_strerror(TCAP_E_UNPLUGGED), "camera unplugged");
    EXPECT_STREQ(tcap_strerror(12345), "unknown result code");
}

// The virtual camera's larger streams, with the room's temperature on the desk as in the small one.
TEST(ThermalCapture, VirtualCameraOfEachSize) {
    struct Case {
        uint32_t width, height;
    };
    for (const Case& k : {Case{382, 288}, Case{640, 480}}) {
        tcap_options o = VirtualOptions();
        // The width alone selects the stream, and the height follows from it: 382 gives 288 rows
        // and 640 gives 480.
        o.virtual_width = k.width;
        Camera c(o);
        ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
        ASSERT_EQ(tcap_width(c.camera), k.width);
        ASSERT_EQ(tcap_height(c.camera), k.height);
        Frame f;
        ASSERT_EQ(c.Read(&f), TCAP_OK) << tcap_error_message(c.camera);
        EXPECT_NEAR(DeskMean(f, k.width, k.height), VirtualDemo::Background, kMeanTolerance) << k.width;
    }
}

TEST(ThermalCapture, NoRealCameraIsNoCamera) {
    tcap_options o;
    tcap_default_options(&o);
    // Fits into 32 unsigned bits but not into a signed int, so the message also shows that the
    // number is printed unsigned.
    o.serial = 4000000000u;
    tcap_camera* camera = nullptr;
    EXPECT_EQ(tcap_open(&o, &camera), TCAP_E_NOCAMERA);
    EXPECT_NE(std::string(tcap_error_message(nullptr)).find("4000000000"), std::string::npos);
    o = VirtualOptions();
    EXPECT_EQ(tcap_open(&o, &camera), TCAP_OK);
    // A negative delay is refused and leaves the camera open; it is closed by hand because no
    // Camera object owns it here.
    EXPECT_EQ(tcap_virtual_unplug_after(camera, -1.0), TCAP_E_INVALIDARG);
    tcap_close(camera);
}

// Reads until a failure; its code, and how long after `since` it came (after the last frame read
// when `since` is not given).
int ReadUntilFailure(Camera& c, const Clock::time_point* since, double* seconds) {
    Frame f;
    int result = TCAP_OK;
    // Set before the first read, so a failure without any frame is measured from the start of the
    // function.
    Clock::time_point last = Clock::now();
    // The limit keeps a stream that does not fail from running forever. TCAP_OK is returned then,
    // and the caller's expectation fails.
    for (int i = 0; i < 2000 && result == TCAP_OK; ++i) {
        result = c.Read(&f, 500);
        if (result == TCAP_OK) last = Clock::now();
    }
    *seconds = std::chrono::duration<double>(Clock::now() - (since != nullptr ? *since : last)).count();
    return result;
}

TEST(ThermalCapture, UnpluggedCameraEndsTheReadSoon) {
    Camera c(VirtualOptions(true));
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    ASSERT_EQ(tcap_virtual_unplug_after(c.camera, 0.3), TCAP_OK);
    // Taken right after the request with the same 0.3 seconds, so the time measured below begins
    // at the expected moment of unplugging.
    const Clock::time_point unplug = Clock::now() + std::chrono::milliseconds(300);
    double seconds = 0;
    EXPECT_EQ(ReadUntilFailure(c, &unplug, &seconds), TCAP_E_UNPLUGGED) << tcap_error_message(c.camera);
    EXPECT_LT(seconds, 2.0);
    Frame f;
    // The cause is reported once; calls after that get TCAP_E_CLOSED, the flag request included.
    EXPECT_EQ(c.Read(&f), TCAP_E_CLOSED);
    EXPECT_EQ(tcap_flag_cycle(c.camera), TCAP_E_CLOSED);
}

TEST(ThermalCapture, FrozenStreamEndsTheReadSoon) {
    tcap_options o = VirtualOptions(true);
    // Cleared on purpose: this way of opening brings its own virtual camera and succeeds without
    // the option.
    o.virtual_camera = 0;
    // 60 frames at 120 Hz: the stream freezes half a second after it started.
    Camera c(o, 60);
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    double seconds = 0;
    // Measured from the last frame: the stream may freeze while the camera still opens.
    EXPECT_EQ(ReadUntilFailure(c, nullptr, &seconds), TCAP_E_FROZEN) << tcap_error_message(c.camera);
    EXPECT_LT(seconds, 2.5);
    Frame f;
    EXPECT_EQ(c.Read(&f), TCAP_E_CLOSED);
}

TEST(ThermalCapture, VirtualCamerasTakeTheSerialAskedFor) {
    tcap_options o = VirtualOptions();
    o.serial = 20005;
    Camera first(o);
    ASSERT_EQ(first.result, TCAP_OK) << tcap_error_message(nullptr);
    Frame f;
    EXPECT_EQ(first.Read(&f), TCAP_OK);
    Camera second(o);
    // The serial is still held by the first camera, which stays open until the end of the test.
    EXPECT_EQ(second.result, TCAP_E_NOCAMERA);
    EXPECT_NE(std::string(tcap_error_message(nullptr)).find("20005"), std::string::npos) << tcap_error_message(nullptr);
}

// Load mode: the loop's images come again and again on the camera's clock; a reader that stops
// for 100 ms loses the frames of that time that its queued buffers could not catch, and is told.
TEST(ThermalCapture, LoadModeStreamsItsLoopOnTheCamerasClock) {
    tcap_options o = VirtualOptions(true);
    o.virtual_camera = 0;
    o.virtual_width = 382;
    tcap_camera* refused = nullptr;
    for (uint32_t frames : {0u, TCAP_MAX_LOOP_FRAMES + 1u}) {
        EXPECT_EQ(tcap_open_virtual_loop(&o, frames, &refused), TCAP_E_INVALIDARG);
        EXPECT_EQ(refused, nullptr);
        EXPECT_NE(std::string(tcap_error_message(nullptr)).find(std::to_string(frames) + " frames"), std::string::npos)
            << tcap_error_message(nullptr);
    }
    EXPECT_EQ(tcap_open_virtual_loop(nullptr, 2, &refused), TCAP_E_INVALIDARG);
    EXPECT_EQ(tcap_open_virtual_loop(&o, 2, nullptr), TCAP_E_INVALIDARG);

    tcap_camera* opened = nullptr;
    ASSERT_EQ(tcap_open_virtual_loop(&o, 2, &opened), TCAP_OK) << tcap_error_message(nullptr);
    const std::unique_ptr<tcap_camera, void (*)(tcap_camera*)> camera(opened, tcap_close);
    const size_t pixels = static_cast<size_t>(tcap_width(opened)) * tcap_height(opened);
    ASSERT_EQ(pixels, 382u * 288u);
    struct Raw {
        std::vector<uint16_t> image;
        uint32_t lost;  // the camera's frames between the one read before and this one
        bool open;      // the flag open: a frame of the loop
    };
    const auto read = [&] {
        Raw r{std::vector<uint16_t>(pixels), 0, false};
        tcap_frame_info info{};
        EXPECT_EQ(tcap_read(opened, 1000, nullptr, nullptr, r.image.data(), nullptr, &info), TCAP_OK);
        EXPECT_EQ(tcap_frames_lost(opened, &r.lost, nullptr), TCAP_OK);
        for (uint16_t& w : r.image) w &= 0x3FFF;
        r.open = info.flag_state == fsFlagOpen;
        return r;
    };
    // Counted in the camera's frames, by the losses it tells, frames an even number apart are the
    // same frame of the loop, whatever a slow reader (a sanitizer build, a busy machine) lost
    // between them; the two frames of the loop differ by their noise.
    std::vector<uint16_t> loop[2];
    uint64_t position = 0;
    int repeats = 0;
    for (int i = 0; i < 14; ++i) {
        Raw r = read();
        if (i > 0) position += r.lost + 1u;
        if (!r.open) continue;
        std::vector<uint16_t>& first = loop[position % 2];
        if (first.empty()) {
            first = std::move(r.image);
            continue;
        }
        EXPECT_EQ(r.image, first) << "frame " << position << " is not the loop's frame " << position % 2;
        ++repeats;
    }
    EXPECT_GE(repeats, 8);
    ASSERT_FALSE(loop[0].empty() || loop[1].empty()) << "no frame of one of the loop's two";
    EXPECT_NE(loop[0], loop[1]) << "the noise of the other frame of the loop";

    uint64_t lostBefore = 0;
    ASSERT_EQ(tcap_frames_lost(opened, nullptr, &lostBefore), TCAP_OK);
    const Clock::time_point stop = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint32_t told = 0;
    for (int i = 0; i < 8; ++i) {
        read();
        uint32_t lost = 0;
        ASSERT_EQ(tcap_frames_lost(opened, &lost, nullptr), TCAP_OK);
        told += lost;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - stop).count();
    uint64_t lostAfter = 0;
    ASSERT_EQ(tcap_frames_lost(opened, nullptr, &lostAfter), TCAP_OK);
    EXPECT_EQ(lostAfter - lostBefore, told) << "every loss is told with the frame after it";
    // 100 ms at 80 Hz are 8 frames, of which the four queued buffers catch four; a slower reader
    // (a sanitizer build, a busy machine) loses more, but never more than its time held.
    EXPECT_GE(told, 3u);
    EXPECT_LE(told, static_cast<uint32_t>(seconds * 80.0) + 1);
}

TEST(ThermalCapture, TwoCamerasAtOnce) {
    Camera a(VirtualOptions()), b(VirtualOptions());
    ASSERT_EQ(a.result, TCAP_OK) << tcap_error_message(nullptr);
    ASSERT_EQ(b.result, TCAP_OK) << tcap_error_message(nullptr);
    Frame fa, fb;
    // The reads alternate, so frames mixed up between the cameras would show in the scene
    // comparison or the metadata times.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(a.Read(&fa), TCAP_OK);
        ASSERT_EQ(b.Read(&fb), TCAP_OK);
    }
    ExpectScene(fa, tcap_width(a.camera), tcap_height(a.camera));
    ExpectScene(fb, tcap_width(b.camera), tcap_height(b.camera));
    // A delay of 0 unplugs at once. Only the first camera is meant, and the last line checks that
    // the second still delivers.
    ASSERT_EQ(tcap_virtual_unplug_after(a.camera, 0.0), TCAP_OK);
    const Clock::time_point unplug = Clock::now();
    double seconds = 0;
    EXPECT_EQ(ReadUntilFailure(a, &unplug, &seconds), TCAP_E_UNPLUGGED);
    EXPECT_EQ(b.Read(&fb), TCAP_OK) << tcap_error_message(b.camera);
}

}  // namespace
