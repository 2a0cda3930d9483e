// The sensor model against the renderer it replaces (support/ReferenceSensor.h): the same raw
// values to the bit without noise, over the scenes that the tests and the demo use and every
// state the camera can be in; the same noise statistics with noise; one range's worth of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "Lens.h"
#include "Scene.h"
#include "SensorModel.h"
#include "VirtualDemo.h"
#include "support/ReferenceSensor.h"

namespace {

constexpr uint32_t kSerial = 20931;

// Sends the camera its bias values as a host does: skim and FID into the DACs, the bias on.
void SetBias(VirtualCamera& camera, uint16_t fid, uint16_t skim) {
    const uint16_t fidWord = static_cast<uint16_t>((fid << 4) | (fid >> 12));
    const uint16_t skimWord = static_cast<uint16_t>(skim << 4);
    const uint8_t dacs[][5] = {{0x34, 0x58, 0x10, static_cast<uint8_t>(skimWord >> 8), static_cast<uint8_t>(skimWord)},
                               {0x34, 0x58, 0x12, static_cast<uint8_t>(fidWord >> 8), static_cast<uint8_t>(fidWord)}};
    const uint8_t bias[] = {0x4D, 0x13, 0x04};
    for (const auto& dac : dacs) camera.HidWrite(camera.PlugGeneration(), dac, sizeof dac);
    camera.HidWrite(camera.PlugGeneration(), bias, sizeof bias);
}

// One frame's state of the camera: the range it is biased for (-1: never sent its bias), the
// skim away from the range's, the flag, the temperatures and the time.
struct FrameState {
    int range;
    int skimShift;
    TFlagState flag;
    double chip;
    double flagTemp;
    double housing;
    double seconds;
};

// Every state the model renders differently: without bias values, each range, a skim off the
// calibrated one, the flag in view and moving, the chip and the housing away from calibration, and
// times at which the moving objects are elsewhere (or half out of the image).
const std::vector<FrameState> kStates = {
    {-1, 0, fsFlagOpen, 30.0, 25.0, 25.0, 0.0},      {0, 0, fsFlagOpen, 33.2, 25.0, 25.0, 0.37},
    {0, 7, fsFlagOpen, 33.2, 25.0, 25.0, 1.1},       {0, -5, fsFlagClose, 33.2, 25.0, 25.0, 1.2},
    {0, 0, fsFlagOpening, 36.0, 27.5, 29.0, 2.9},    {0, 0, fsFlagOpen, 36.0, 27.5, 29.0, 4.45},
    {1, 0, fsFlagOpen, 31.0, 24.0, 23.0, 5.2},       {1, 3, fsFlagClose, 31.0, 24.0, 23.0, 5.3},
    {2, 0, fsFlagOpen, 38.5, 30.0, 31.0, 7.75},      {2, -9, fsFlagOpen, 38.5, 30.0, 31.0, 9.99},
};

struct SceneCase {
    std::string name;
    Scene scene;
};

Scene Conveyor(Scene::Load::Direction direction) {
    const Scene::Load load{direction, 1.0, 0.3, 0.4, 0.2, 0.8,
                           [](double across, double along) { return 40.0 + 40.0 * along + (across < 0.5 ? 0 : 10); }};
    return Scene::Conveyor(Scene::Uniform(24.0), load);
}

// The scenes of the tests and the demo, one of each kind of layer among them.
std::vector<SceneCase> Scenes() {
    const Scene::Spot warm{0.75, 0.8, 0.1, 45.0}, cold{0.25, 0.75, 0.1, -5.0};
    const Lens lens(-1.5e-5, 160, 120);
    return {
        {"demo_room", VirtualDemo::DemoScene()},
        {"gradient_with_spots", Scene::Gradient(10, 90)
                                    .WithSpot({0.35, 0.20, 0.08, 98})
                                    .WithSpot({0.70, 0.70, 0.10, 70})
                                    .WithSpot({0.55, 0.20, 0.06, -15})},
        {"crossing_peak_under_still_peaks",
         Scene::MovingPeak(Scene::Uniform(24), 70, 0.3, 0.12, 0.5).WithPeak(warm).WithPeak(cold)},
        {"crossing_disc_under_a_box_and_a_swinging_disc",
         Scene::MovingObject(Scene::Gradient(10, 40), 80, 0.5, 0.15, 1.0)
             .WithBox({0.3, 0.3, 0.6, 0.7}, 50, 55)
             .WithSwingingSpot({0.5, 0.4, 0.1, -10}, 0.3, 3.0)},
        {"crossing_disc_on_a_reflecting_surface",
         Scene::MovingObject(Scene::Uniform(22), 80, 0.5, 0.15, 1.0).WithSurface(0.9, 20)},
        {"conveyor_down", Conveyor(Scene::Load::down)},
        {"conveyor_right", Conveyor(Scene::Load::right)},
        {"hot_range", Scene::Gradient(300, 520).WithPeak({0.7, 0.35, 0.1, 560}).WithSpot({0.25, 0.7, 0.08, 350})},
        {"field_through_a_lens", lens.View(Lens::Dots(20.0, 30.0, 1.5, {{40.3, 30.6}, {100.0, 70.2}}))},
        {"field_of_time", Scene([](const ScenePoint& p) { return 20.0 + 10.0 * std::sin(p.x * 0.1 + p.seconds); })},
    };
}

VirtualStream::SensorFrame Frame(VirtualCamera& camera, const CalibrationSet& set, const FrameState& s,
                                 uint64_t index) {
    if (s.range >= 0) {
        const CalibrationSet::RangeCalibration& r = set.Ranges()[static_cast<size_t>(s.range)];
        SetBias(camera, r.fid, static_cast<uint16_t>(r.skim + s.skimShift));
    }
    VirtualCamera::Temperatures t;
    t.chip = s.chip;
    t.flag = s.flagTemp;
    t.housing = s.housing;
    camera.SetTemperatures(t);
    return {index, static_cast<int64_t>(s.seconds * 1e7), set.Width(), set.Height(), s.flag, t, &camera};
}

// Index and count of the pixels in which two images differ.
std::string Differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    size_t first = a.size(), count = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            first = std::min(first, i);
            ++count;
        }
    return count == 0 ? "none" : std::to_string(count) + " pixels, the first at " + std::to_string(first);
}

struct Size {
    int32_t width;
    int32_t height;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }

class SensorModelSameAsReference : public ::testing::TestWithParam<Size> {};

TEST_P(SensorModelSameAsReference, EveryPixelOfEveryStateWithoutNoise) {
    const Size size = GetParam();
    const CalibrationSet set(kSerial, size.width, size.height);
    // The larger sizes take the demo's room and a conveyor only: the reference is slow.
    std::vector<SceneCase> scenes = Scenes();
    if (size.width > 160) scenes = {scenes[0], scenes[4]};
    for (const SceneCase& c : scenes) {
        SCOPED_TRACE(c.name);
        SensorModel model(set);
        ReferenceSensor reference(set);
        model.SetScene(c.scene);
        reference.SetScene(c.scene);
        VirtualCamera camera(kSerial, 20, 2213);
        const size_t pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
        std::vector<uint16_t> fast(pixels), slow(pixels);
        for (size_t k = 0; k < kStates.size(); ++k) {
            SCOPED_TRACE("state " + std::to_string(k));
            // The flag level creeps in the last states.
            if (k + 3 == kStates.size()) {
                model.SetLevelDrift(0.75);
                reference.SetLevelDrift(0.75);
            }
            const VirtualStream::SensorFrame frame = Frame(camera, set, kStates[k], k);
            model.Render(frame, fast.data());
            reference.Render(frame, slow.data());
            ASSERT_EQ(Differences(fast, slow), "none");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SensorModelSameAsReference, ::testing::Values(Size{160, 120}, Size{382, 288}, Size{640, 480}),
                         [](const ::testing::TestParamInfo<Size>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

TEST(SensorModel, ASceneChangedBetweenFramesIsRenderedAfresh) {
    const CalibrationSet set(kSerial, 160, 120);
    SensorModel model(set);
    ReferenceSensor reference(set);
    VirtualCamera camera(kSerial, 20, 2213);
    std::vector<uint16_t> fast(160 * 120), slow(160 * 120);
    const FrameState& s = kStates[1];
    for (const Scene& scene : {Scene::Uniform(30), Scene::Gradient(0, 60).WithSurface(0.8, 35), Scene::Uniform(30)}) {
        model.SetScene(scene);
        reference.SetScene(scene);
        const VirtualStream::SensorFrame frame = Frame(camera, set, s, 0);
        model.Render(frame, fast.data());
        reference.Render(frame, slow.data());
        ASSERT_EQ(Differences(fast, slow), "none");
    }
}

// The residual noise (noisy less clean frame) of a scene with a hot disc, per region: the
// background, the disc (whose slope is much steeper) and frames with the flag in view. Kurtosis
// and correlations are those of the residuals scaled by their region's deviation.
struct NoiseStatistics {
    double mean[3] = {};
    double deviation[3] = {};
    double kurtosis[3] = {};
    double alongRows = 0;  // of neighbours in a row
    double acrossRows = 0;
    double ofFrames = 0;  // of a pixel in consecutive frames with the flag open
};

template <class Model>
NoiseStatistics MeasureNoise(Model& noisy, const CalibrationSet& set, int frames) {
    const int32_t w = set.Width(), h = set.Height();
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const Scene scene = Scene::Uniform(0).WithSpot({0.5, 0.5, 0.25, 90});
    SensorModel clean(set);
    clean.SetScene(scene);
    noisy.SetScene(scene);
    noisy.SetNetd(0.2, 99);
    VirtualCamera camera(kSerial, 20, 2213);
    auto closed = [](int f) { return f % 4 == 3; };
    std::vector<uint16_t> a(pixels), b(pixels);
    std::vector<int> region(pixels * static_cast<size_t>(frames), -1);  // -1: a dead pixel
    std::vector<double> z(region.size());
    for (int f = 0; f < frames; ++f) {
        FrameState s = kStates[1];
        s.flag = closed(f) ? fsFlagClose : fsFlagOpen;
        const VirtualStream::SensorFrame frame = Frame(camera, set, s, static_cast<uint64_t>(f));
        noisy.Render(frame, a.data());
        clean.Render(frame, b.data());
        for (size_t i = 0; i < pixels; ++i) {
            if (set.IsDead(i)) continue;
            const ScenePoint p{static_cast<int32_t>(i % w), static_cast<int32_t>(i / w), w, h, 0};
            const size_t k = static_cast<size_t>(f) * pixels + i;
            region[k] = closed(f) ? 2 : scene.Temperature(p) > 50 ? 1 : 0;
            z[k] = static_cast<double>(a[i]) - b[i];
        }
    }
    NoiseStatistics st;
    double n[3] = {}, sum2[3] = {}, sum4[3] = {};
    for (size_t k = 0; k < z.size(); ++k)
        if (region[k] >= 0) {
            st.mean[region[k]] += z[k];
            n[region[k]] += 1;
        }
    for (int r = 0; r < 3; ++r) st.mean[r] /= n[r];
    for (size_t k = 0; k < z.size(); ++k)
        if (region[k] >= 0) sum2[region[k]] += (z[k] - st.mean[region[k]]) * (z[k] - st.mean[region[k]]);
    for (int r = 0; r < 3; ++r) st.deviation[r] = std::sqrt(sum2[r] / n[r]);
    for (size_t k = 0; k < z.size(); ++k) {
        if (region[k] < 0) continue;
        z[k] = (z[k] - st.mean[region[k]]) / st.deviation[region[k]];
        sum4[region[k]] += z[k] * z[k] * z[k] * z[k];
    }
    for (int r = 0; r < 3; ++r) st.kurtosis[r] = sum4[r] / n[r];
    // Mean products of pairs of live pixels.
    auto correlation = [&](size_t step, auto pairs) {
        double sum = 0, count = 0;
        for (size_t k = 0; k + step < z.size(); ++k)
            if (region[k] >= 0 && region[k + step] >= 0 && pairs(k)) {
                sum += z[k] * z[k + step];
                count += 1;
            }
        return sum / count;
    };
    st.alongRows = correlation(1, [&](size_t k) { return k % w + 1 < static_cast<size_t>(w); });
    st.acrossRows = correlation(static_cast<size_t>(w), [&](size_t k) { return k % pixels + w < pixels; });
    st.ofFrames = correlation(pixels, [&](size_t k) { return !closed(static_cast<int>(k / pixels)) && !closed(static_cast<int>(k / pixels) + 1); });
    return st;
}

}  // namespace

TEST(SensorModel, NoiseHasTheReferenceStatistics) {
    const CalibrationSet set(kSerial, 160, 120);
    constexpr int kFrames = 40;
    SensorModel model(set);
    ReferenceSensor reference(set);
    const NoiseStatistics fast = MeasureNoise(model, set, kFrames);
    const NoiseStatistics slow = MeasureNoise(reference, set, kFrames);
    const char* regions[] = {"background", "hot disc", "flag in view"};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(regions[r]);
        // Several counts of deviation, and means that are zero within their errors.
        EXPECT_GT(slow.deviation[r], 3.0);
        EXPECT_NEAR(fast.deviation[r] / slow.deviation[r], 1.0, 0.03);
        EXPECT_NEAR(fast.mean[r], 0.0, 0.1 * slow.deviation[r]);
        // Gaussian tails: a normal distribution has 3, a uniform one 1.8.
        EXPECT_NEAR(fast.kurtosis[r], slow.kurtosis[r], 0.15);
    }
    EXPECT_NEAR(fast.alongRows, 0.0, 0.01);
    EXPECT_NEAR(fast.acrossRows, 0.0, 0.01);
    EXPECT_NEAR(fast.ofFrames, 0.0, 0.01);
}

TEST(SensorModel, NoiseIsTheSameForTheSameSeed) {
    const CalibrationSet set(kSerial, 160, 120);
    const Scene scene = VirtualDemo::DemoScene();
    std::vector<std::vector<uint16_t>> frames[3];
    for (int run = 0; run < 3; ++run) {
        SensorModel model(set);
        model.SetScene(scene);
        model.SetNetd(0.05, run < 2 ? 7 : 8);
        VirtualCamera camera(kSerial, 20, 2213);
        for (size_t k = 0; k < 4; ++k) {
            frames[run].emplace_back(160 * 120);
            model.Render(Frame(camera, set, kStates[k], k), frames[run].back().data());
        }
    }
    EXPECT_EQ(frames[0], frames[1]);
    for (size_t k = 0; k < 4; ++k) EXPECT_NE(frames[0][k], frames[2][k]) << "frame " << k;
}

TEST(SensorModel, KeepsOneRangeOfCoefficients) {
    // The coefficients of the range in use, the fixed pattern and the still scene's energies and
    // slopes: 30 bytes a pixel, where the set itself holds 40 and every range's coefficients 48.
    const CalibrationSet set(kSerial, 382, 288);
    SensorModel model(set);
    model.SetScene(VirtualDemo::DemoScene());
    model.SetNetd(0.05);
    VirtualCamera camera(kSerial, 20, 2213);
    std::vector<uint16_t> image(382 * 288);
    size_t first = 0;
    for (size_t k : {1, 6, 8, 2}) {
        model.Render(Frame(camera, set, kStates[k], k), image.data());
        if (first == 0) first = model.Bytes();
        EXPECT_EQ(model.Bytes(), first) << "range " << kStates[k].range;
    }
    EXPECT_LE(first, 31u * 382 * 288);
}
