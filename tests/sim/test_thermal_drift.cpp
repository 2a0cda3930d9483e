// The virtual camera's own drift: its temperatures after power-on and as the room changes, in
// seconds of its frame clock whatever its frame rate, against the closed forms of first-order
// bodies; and its readout's level following the housing and the chip, pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CalibrationSet.h"
#include "SensorModel.h"
#include "ThermalModel.h"
#include "VirtualCamera.h"
#include "support/ReferenceSensor.h"

namespace {

constexpr uint32_t kSerial = 20937;

// A camera switched on cold in a room at `ambient`: every temperature at the ambient.
void SwitchOnCold(VirtualCamera& camera, double ambient, const ThermalModel::Settings& s) {
    VirtualCamera::Temperatures t;
    t.chip = t.flag = t.housing = ambient;
    camera.SetTemperatures(t);
    camera.SetThermalDrift(s);
}

void RunFor(VirtualCamera& camera, double rate, double seconds) {
    camera.SetFrameRate(rate);
    camera.AdvanceFrames(static_cast<uint32_t>(std::lround(seconds * rate)));
}

ThermalModel::Settings WarmUp() {
    ThermalModel::Settings s;
    s.on = true;
    s.ambient = ThermalModel::Profile::Constant(22.0);
    s.housingRise = 8.0;
    s.housingSeconds = 100.0;
    s.flagSeconds = 5.0;
    s.chipRise = ThermalModel::Profile::Constant(4.0);
    s.chipSeconds = 20.0;
    return s;
}

// x(t) of a body of time constant b that follows one of time constant a, both starting from 0
// toward 1: 1 - (a exp(-t/a) - b exp(-t/b)) / (a - b).
double Follower(double t, double a, double b) { return 1.0 - (a * std::exp(-t / a) - b * std::exp(-t / b)) / (a - b); }

}  // namespace

TEST(ThermalModel, ProfileIsStraightBetweenItsPointsAndLevelBeyond) {
    const ThermalModel::Profile p{{{10.0, 25.0}, {70.0, 30.0}, {130.0, 25.0}}};
    const struct {
        double seconds, value;
    } cases[] = {{0, 25}, {10, 25}, {40, 27.5}, {70, 30}, {100, 27.5}, {130, 25}, {500, 25}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(p.At(c.seconds), c.value) << c.seconds << " s";
    EXPECT_DOUBLE_EQ(ThermalModel::Profile{}.At(3.0), 0.0);
    // A step: two points at the same time.
    const ThermalModel::Profile step{{{5.0, 1.0}, {5.0, 2.0}}};
    EXPECT_DOUBLE_EQ(step.At(4.9), 1.0);
    EXPECT_DOUBLE_EQ(step.At(5.1), 2.0);
}

// Housing, flag and chip after power-on: the housing toward ambient + rise, the flag behind it,
// the chip toward the housing plus its own heat; the same at 30 and at 120 frames a second.
TEST(ThermalModel, WarmsUpAfterPowerOnInSecondsWhateverTheFrameRate) {
    const ThermalModel::Settings s = WarmUp();
    for (double rate : {30.0, 120.0}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        VirtualCamera camera(kSerial, 20, 2213);
        SwitchOnCold(camera, 22.0, s);
        double done = 0.0;
        for (double t : {10.0, 50.0, 100.0, 300.0}) {
            RunFor(camera, rate, t - done);
            done = t;
            const VirtualCamera::Temperatures got = camera.GetTemperatures();
            const double housing = 22.0 + 8.0 * (1.0 - std::exp(-t / 100.0));
            const double flag = 22.0 + 8.0 * Follower(t, 100.0, 5.0);
            // The chip's target is the housing plus 4 degrees that it reaches with the chip's
            // own time constant from the moment of power-on.
            const double chip = 22.0 + 8.0 * Follower(t, 100.0, 20.0) + 4.0 * (1.0 - std::exp(-t / 20.0));
            // Steps of a frame follow the target of each step's end: within a frame's share.
            const double tolerance = 8.0 / (rate * 5.0);
            EXPECT_NEAR(got.housing, housing, tolerance) << t << " s";
            EXPECT_NEAR(got.flag, flag, tolerance) << t << " s";
            EXPECT_NEAR(got.chip, chip, tolerance) << t << " s";
        }
        EXPECT_NEAR(camera.GetTemperatures().housing, 30.0, 0.5);
    }
}

// A warm camera in a room that warms steadily: the housing follows the ambient a time constant
// behind, the flag the housing a time constant of its own behind.
TEST(ThermalModel, AWarmCameraFollowsTheAmbient) {
    ThermalModel::Settings s = WarmUp();
    s.housingSeconds = 4.0;
    s.ambient = ThermalModel::Profile{{{0.0, 22.0}, {100.0, 32.0}}};  // 0.1 degrees a second
    VirtualCamera camera(kSerial, 20, 2213);
    VirtualCamera::Temperatures warm;
    warm.housing = warm.flag = 30.0;
    warm.chip = 34.0;
    camera.SetTemperatures(warm);
    camera.SetThermalDrift(s);
    RunFor(camera, 120.0, 90.0);
    const VirtualCamera::Temperatures t = camera.GetTemperatures();
    EXPECT_NEAR(t.housing, 31.0 + 8.0 - 0.1 * 4.0, 0.01);
    EXPECT_NEAR(t.flag, t.housing - 0.1 * 5.0, 0.01);
    EXPECT_NEAR(t.chip, t.housing + 4.0 - 0.1 * 20.0, 0.05);

    // A chip that its cooler holds at 30 degrees stays there while the housing warms.
    s.chipShare = 0.0;
    s.chipRise = ThermalModel::Profile::Constant(30.0);
    VirtualCamera cooled(kSerial, 20, 2213);
    warm.chip = 30.0;
    cooled.SetTemperatures(warm);
    cooled.SetThermalDrift(s);
    RunFor(cooled, 120.0, 90.0);
    EXPECT_NEAR(cooled.GetTemperatures().housing, t.housing, 1e-9);
    EXPECT_DOUBLE_EQ(cooled.GetTemperatures().chip, 30.0);
}

// Off, only the flag moves: toward the housing, with its time constant in seconds.
TEST(ThermalModel, OffTheHousingAndChipStayAndTheFlagFollows) {
    ThermalModel::Settings s;
    s.flagSeconds = 2.0;
    VirtualCamera camera(kSerial, 20, 2213);
    VirtualCamera::Temperatures t;
    t.chip = 31.0;
    t.housing = 27.0;
    t.flag = 25.0;
    camera.SetTemperatures(t);
    camera.SetThermalDrift(s);
    RunFor(camera, 30.0, 2.0);
    const VirtualCamera::Temperatures got = camera.GetTemperatures();
    EXPECT_EQ(got.chip, 31.0);
    EXPECT_EQ(got.housing, 27.0);
    EXPECT_NEAR(got.flag, 27.0 - 2.0 * std::exp(-1.0), 1e-9);
}

namespace {

// A closed-flag frame at these temperatures, biased for the first range.
std::vector<uint16_t> ClosedFrame(SensorModel& model, const CalibrationSet& set, VirtualCamera& camera, double chip,
                                  double housing, uint64_t index) {
    VirtualCamera::Temperatures t;
    t.chip = chip;
    t.flag = t.housing = housing;
    std::vector<uint16_t> image(static_cast<size_t>(set.Width()) * static_cast<size_t>(set.Height()));
    model.Render({index, 0, set.Width(), set.Height(), fsFlagClose, t, &camera}, image.data());
    return image;
}

struct Shares {
    double lowest = 1e9;
    double highest = -1e9;
    double mean = 0;
    std::vector<double> each;
};

// Per good pixel, (b - a) / degrees.
Shares Compare(const CalibrationSet& set, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b,
               double degrees) {
    Shares s;
    for (size_t i = 0; i < a.size(); ++i) {
        if (set.IsDead(i)) continue;
        const double d = (static_cast<double>(b[i]) - a[i]) / degrees;
        s.lowest = std::min(s.lowest, d);
        s.highest = std::max(s.highest, d);
        s.mean += d;
        s.each.push_back(d);
    }
    s.mean /= static_cast<double>(s.each.size());
    return s;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

}  // namespace

// The level moves by each pixel's own share of the coupling per degree of the housing and of
// the chip, linearly, over the whole spread; switched off, the frames are the reference's again.
TEST(SensorModel, TheLevelFollowsTheHousingAndTheChipPixelByPixel) {
    const CalibrationSet set(kSerial, 160, 120);
    SensorModel model(set);
    VirtualCamera camera(kSerial, 20, 2213);
    model.SetOffsetCoupling({60.0, 40.0, 0.5});
    const std::vector<uint16_t> base = ClosedFrame(model, set, camera, 30.0, 25.0, 0);
    // Two and four degrees of the housing, then two degrees of the chip.
    const Shares housing = Compare(set, base, ClosedFrame(model, set, camera, 30.0, 27.0, 1), 2.0);
    const Shares housing4 = Compare(set, base, ClosedFrame(model, set, camera, 30.0, 29.0, 2), 4.0);
    // The chip's reading is scaled to the physical temperature that the coupling follows.
    const Shares chip =
        Compare(set, base, ClosedFrame(model, set, camera, 32.0, 25.0, 3), 2.0 * set.Main().TempChipFactor);
    struct {
        const char* what;
        const Shares& s;
        double coupling;
        double rounding;  // counts a degree that the rounding of the raw values leaves
    } cases[] = {{"housing", housing, 60.0, 0.5}, {"housing 4", housing4, 60.0, 0.25}, {"chip", chip, 40.0, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.s.mean, c.coupling, 1.0);
        EXPECT_GE(c.s.lowest, 0.5 * c.coupling - c.rounding);
        EXPECT_LE(c.s.highest, 1.5 * c.coupling + c.rounding);
        // Spread over its whole width, not one value for all.
        EXPECT_LT(c.s.lowest, 0.55 * c.coupling);
        EXPECT_GT(c.s.highest, 1.45 * c.coupling);
    }
    EXPECT_GT(Correlation(housing.each, housing4.each), 0.99) << "linear in the housing";
    EXPECT_LT(std::fabs(Correlation(housing.each, chip.each)), 0.05) << "each pixel's own share of each";

    // Switched off, as if never on.
    model.SetOffsetCoupling({});
    ReferenceSensor reference(set);
    std::vector<uint16_t> slow(base.size());
    VirtualCamera::Temperatures t;
    t.chip = 32.0;
    t.flag = t.housing = 29.0;
    const VirtualStream::SensorFrame frame{4, 0, set.Width(), set.Height(), fsFlagClose, t, &camera};
    reference.Render(frame, slow.data());
    EXPECT_EQ(ClosedFrame(model, set, camera, 32.0, 29.0, 4), slow);
}
