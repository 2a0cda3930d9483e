// Raw frames of a calibrated virtual camera through the live chain back to the scene's
// temperatures: exactly without noise in each calibrated range, on average with noise, through an
// emissivity, and visibly wrong when a stage of the chain is left out. The expected values come
// from the camera's own physics (RadiationModel), never from the library's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Cali.h"
#include "OpCorr.h"
#include "RadiationModel.h"
#include "support/CalibratedCamera.h"

namespace {

const VirtualLayout& Layout(int32_t rawWidth, int32_t rawHeight, int32_t rate) {
    const VirtualLayout* layout = FormatFileWriter::Find(rawWidth, rawHeight, rate);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

const VirtualLayout& Small() { return Layout(160, 121, 120); }

// Scene minus temperature image, over the pixels that are not dead.
struct Errors {
    double maxAbs = 0;
    double mean = 0;
    double lowest = 1e9;
    double highest = -1e9;
    size_t count = 0;
};

Errors Compare(CalibratedCamera& c) {
    const std::vector<double> t = c.Temperatures();
    Errors e;
    double sum = 0;
    for (int32_t y = 0; y < c.Height(); ++y) {
        for (int32_t x = 0; x < c.Width(); ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(c.Width()) + static_cast<size_t>(x);
            if (c.set.IsDead(i)) continue;
            const double d = t[i] - c.Scene(x, y);
            e.maxAbs = std::max(e.maxAbs, std::fabs(d));
            e.lowest = std::min(e.lowest, d);
            e.highest = std::max(e.highest, d);
            sum += d;
            ++e.count;
        }
    }
    e.mean = e.count > 0 ? sum / static_cast<double>(e.count) : 0.0;
    return e;
}

// Largest difference, in energy counts, between the energy image and the scene's energy that the
// chain's integer arithmetic leaves: half a count of the raw value times a gain of up to 1.12, and
// less than a count each from the shift of the gain product, the truncated offset and the
// truncated flag energy.
constexpr double kChainCounts = 0.5 * 1.12 + 3.0;

// The two halves of the chain against the camera's physics, over the pixels that are not dead:
// the energy image against the scene's energy, and the temperature image against the temperature
// that the camera's curve gives for the measured energy.
struct ChainErrors {
    double energyLowest = 1e9;
    double energyHighest = -1e9;
    double table = 0;
};

ChainErrors CompareChain(CalibratedCamera& c, const RadiationModel& model) {
    std::vector<int16_t> energy(static_cast<size_t>(c.Width()) * static_cast<size_t>(c.Height()));
    if (c.ip.GetCurrentBuffer(ipdtEnergy, static_cast<int32_t>(energy.size() * sizeof(int16_t)), energy.data()) != 0)
        throw std::runtime_error("no energy image");
    const std::vector<double> t = c.Temperatures();
    const Scene& scene = c.sensor.GetScene();
    const double reflected = (1.0 - scene.Emissivity()) * model.Energy(scene.Surroundings());
    ChainErrors e;
    for (int32_t y = 0; y < c.Height(); ++y) {
        for (int32_t x = 0; x < c.Width(); ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(c.Width()) + static_cast<size_t>(x);
            if (c.set.IsDead(i)) continue;
            const double d = energy[i] - (scene.Emissivity() * model.Energy(c.Scene(x, y)) + reflected);
            e.energyLowest = std::min(e.energyLowest, d);
            e.energyHighest = std::max(e.energyHighest, d);
            e.table = std::max(e.table, std::fabs(t[i] - model.Temperature(energy[i])));
        }
    }
    return e;
}

// The pixels that replace a dead one: the first four good ones among its direct neighbours, its
// diagonals and then the square rings of radius 2 to 4 (top and bottom edge, then left and right
// edge), never in the last row or column.
std::vector<size_t> ReplacementNeighbours(const CalibrationSet& set, size_t dead) {
    const int32_t w = set.Width();
    const int32_t h = set.Height();
    const int32_t x = static_cast<int32_t>(dead % static_cast<size_t>(w));
    const int32_t y = static_cast<int32_t>(dead / static_cast<size_t>(w));
    std::vector<std::pair<int32_t, int32_t>> order = {{-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                                      {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int32_t r = 2; r <= 4; ++r) {
        for (int32_t dx = -r; dx <= r; ++dx) order.emplace_back(dx, -r);
        for (int32_t dx = -r; dx <= r; ++dx) order.emplace_back(dx, r);
        for (int32_t dy = -r + 1; dy < r; ++dy) order.emplace_back(-r, dy);
        for (int32_t dy = -r + 1; dy < r; ++dy) order.emplace_back(r, dy);
    }
    std::vector<size_t> found;
    for (const auto& d : order) {
        const int32_t nx = x + d.first;
        const int32_t ny = y + d.second;
        if (nx < 0 || nx > w - 2 || ny < 0 || ny > h - 2) continue;
        const size_t n = static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx);
        if (!set.IsDead(n) && found.size() < 4) found.push_back(n);
    }
    return found;
}

struct ExactCase {
    const char* name;
    const VirtualLayout* layout;
    float lo;
    float hi;
    int32_t flags;
    Scene scene;
    uint16_t mode;   // resolution mode in effect
    double coldest;  // the scene's lowest temperature, where the curve is flattest
};

Scene WithSpots(Scene s, double hot1, double hot2, double cold1, double cold2) {
    return s.WithSpot({0.35, 0.20, 0.08, hot1})
        .WithSpot({0.70, 0.70, 0.10, hot2})
        .WithSpot({0.55, 0.20, 0.06, cold1})
        .WithSpot({0.20, 0.75, 0.07, cold2});
}

// Each calibrated range with a scene across it, hot and cold spots near its ends.
const std::vector<ExactCase>& ExactCases() {
    static const std::vector<ExactCase> cases = {
        {"-20..100", &Small(), -20, 100, 0x001, WithSpots(Scene::Gradient(10, 90), 98, 70, -15, 2), 1, -15},
        {"-20..100 at 382 x 288", &Layout(384, 290, 80), -20, 100, 0x001,
         WithSpots(Scene::Gradient(10, 90), 98, 70, -15, 2), 1, -15},
        {"0..250 from the primary table file", &Small(), 0, 250, 0x001,
         WithSpots(Scene::Gradient(20, 230), 245, 160, 5, 12), 1, 5},
        // Asks for hundredths with high resolution allowed, but they cannot hold 900 degrees.
        {"150..900 in tenths", &Small(), 150, 900, 0x101, WithSpots(Scene::Gradient(300, 700), 690, 332.83, 305, 520),
         1, 300},
    };
    return cases;
}

}  // namespace

TEST(CalibrationSet, IsWhatTheLibraryReads) {
    TempDir dir;
    const CalibrationSet set(CalibratedCamera::Serial, 160, 120);
    ASSERT_TRUE(set.Write(dir.Path()));

    ConfigCali cali;
    ASSERT_EQ(cali.Load(dir.WidePath().c_str(), static_cast<int32_t>(CalibratedCamera::Serial)), 0);
    EXPECT_EQ(cali.Main->TecB, 420);
    EXPECT_FLOAT_EQ(cali.Main->TempFlagOffset, 0.4f);
    EXPECT_FLOAT_EQ(cali.Main->TempChipFactor, 1.02f);
    EXPECT_EQ(cali.Main->FlagCycles, 8);
    EXPECT_EQ(cali.Main->FlagCycles_Ignore, 3);
    ASSERT_EQ(cali.GetOpticsCount(), 1);
    EXPECT_EQ(cali.GetOpticsFOV(0), 23);
    ASSERT_EQ(cali.GetTempRangeCount(23), 3);
    const auto& ranges = cali.Temperature->Optics[0]->TempRanges;
    EXPECT_EQ(ranges[0]->TableParams->E3, 10000);
    EXPECT_DOUBLE_EQ(ranges[1]->TableParams->Lambda, 0.0);
    EXPECT_EQ(cali.GetTempRangeDecimal(23, 150, 900), 2);

    // The primary table file gives back the curve the sensor follows.
    TempTable table(19384);
    TempTableParams fitted;
    const std::wstring prn = dir.WideFile(set.PrimaryTableName(1));
    ASSERT_EQ(table.LoadPrimaryTable(prn.c_str(), &fitted, 0, 250, false), 0);
    const TempTableParams& truth = set.Ranges()[1].response;
    EXPECT_EQ(fitted.T1, 25);
    EXPECT_EQ(fitted.T3, 200);
    EXPECT_NEAR(fitted.E1, truth.E1, 1);
    EXPECT_NEAR(fitted.E3, truth.E3, 1);
    EXPECT_NEAR(fitted.Lambda, truth.Lambda, 0.05);

    // One data file per range: header, shifts, bases and six planes.
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(set.DataFile(r).size(), 40u + 12u * 160u * 120u);
        std::FILE* f = std::fopen(dir.File(set.DataFileName(r)).c_str(), "rb");
        ASSERT_NE(f, nullptr) << set.DataFileName(r);
        std::fclose(f);
    }
    EXPECT_EQ(set.DataFileName(0), "Cali-30417-23-M20-100.dat");
    EXPECT_EQ(set.PrimaryTableName(1), "Kennlinie-30417-23-0-250.prn");
    EXPECT_EQ(set.DeadPixels().size(), 7u);
}

TEST(EndToEnd, CameraReadingsAreThePhysicalTemperaturesOnceCalibrated) {
    CalibratedCamera c(Small());
    ASSERT_EQ(c.SetUpRange(-20, 100), 0);
    VirtualCamera::Temperatures t = c.camera->GetTemperatures();
    t.chip = 31.0;
    t.flag = 26.5;
    t.housing = 27.0;
    c.camera->SetTemperatures(t);
    EXPECT_NEAR(c.hid.GetTempFlag(), c.sensor.FlagTemperature(t), 1e-4);
    EXPECT_NEAR(c.hid.GetTempBox(), c.sensor.HousingTemperature(t), 1e-4);
    EXPECT_NEAR(c.hid.GetTempChip(), c.sensor.ChipTemperature(t), 0.03);
}

TEST(EndToEnd, ExactAfterTheFirstFlagCycle) {
    for (const ExactCase& k : ExactCases()) {
        SCOPED_TRACE(k.name);
        CalibratedCamera c(*k.layout, k.flags);
        c.sensor.SetScene(k.scene);
        ASSERT_EQ(c.SetUp(k.lo, k.hi), 0);
        int16_t reported = -1;
        ASSERT_EQ(c.ip.GetTemprangeDecimal(&reported, true), 0);
        EXPECT_EQ(reported, static_cast<int16_t>(k.mode));
        EXPECT_EQ(c.ip.Global.TempRangeDecimal, k.mode);
        c.Feed(5);
        ASSERT_TRUE(c.FlagCycle());

        // Each temperature is the camera's own for the measured energy, rounded to the encoding's
        // step, and each energy is the scene's but for the chain's integer arithmetic. Where the
        // curve is flat, at the cold end of a range in tenths, the two add up to a little more
        // than a tenth of a degree; the mean stays far below.
        const RadiationModel& model = c.set.Model(static_cast<size_t>(c.set.RangeIndex(k.lo, k.hi)));
        const ChainErrors chain = CompareChain(c, model);
        const double halfStep = k.mode == 2 ? 0.005 : 0.05;
        EXPECT_LE(chain.table, halfStep + 0.001);
        EXPECT_GE(chain.energyLowest, -kChainCounts);
        EXPECT_LE(chain.energyHighest, kChainCounts);
        const Errors e = Compare(c);
        EXPECT_LE(std::fabs(e.mean), 0.03) << "from " << e.lowest << " to " << e.highest;
        EXPECT_LE(e.maxAbs, halfStep + kChainCounts / model.Slope(k.coldest)) << "mean " << e.mean;
        EXPECT_EQ(e.count, static_cast<size_t>(c.Width()) * static_cast<size_t>(c.Height()) - c.set.DeadPixels().size());

        const std::vector<double> t = c.Temperatures();
        for (size_t dead : c.set.DeadPixels()) {
            const std::vector<size_t> n = ReplacementNeighbours(c.set, dead);
            ASSERT_FALSE(n.empty());
            double mean = 0;
            for (size_t j : n) mean += t[j];
            mean /= static_cast<double>(n.size());
            EXPECT_NEAR(t[dead], mean, 0.15) << "dead pixel " << dead;
        }
    }
}

TEST(EndToEnd, HundredthsWhereTheRangeHoldsThem) {
    CalibratedCamera c(Small(), 0x101);
    ASSERT_TRUE(c.ip.Cali->Loaded);
    c.ip.Cali->Temperature->Optics[0]->TempRanges[0]->Decimal = 2;  // -20..100 asks for hundredths
    c.sensor.SetScene(WithSpots(Scene::Gradient(10, 90), 98, 70, -15, 2));
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    int16_t reported = -1;
    ASSERT_EQ(c.ip.GetTemprangeDecimal(&reported, true), 0);
    EXPECT_EQ(reported, 2);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    const Errors e = Compare(c);
    EXPECT_LE(e.maxAbs, 0.2) << "mean " << e.mean << ", from " << e.lowest << " to " << e.highest;
}

// A furnace wall hotter than the range must read hot: up to the table's upper end, 25 degrees above
// the range, never below the range's upper limit (hundredths would have wrapped it to deep cold).
TEST(EndToEnd, AboveTheRangeReadsItsUpperEnd) {
    CalibratedCamera c(Small(), 0x101);
    c.sensor.SetScene(Scene::Gradient(600, 800).WithSpot({0.5, 0.5, 0.2, 960}));
    ASSERT_EQ(c.SetUp(150, 900), 0);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    const std::vector<double> t = c.Temperatures();
    size_t above = 0;
    for (int32_t y = 0; y < c.Height(); ++y) {
        for (int32_t x = 0; x < c.Width(); ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(c.Width()) + static_cast<size_t>(x);
            if (c.set.IsDead(i)) continue;
            const double scene = c.Scene(x, y);
            const std::string where = "pixel " + std::to_string(x) + ", " + std::to_string(y) + " of " +
                                      std::to_string(scene) + " degrees";
            if (scene > 900) {
                ++above;
                ASSERT_GE(t[i], 900.0) << where;
                ASSERT_LE(t[i], 925.2) << where;
            } else {
                ASSERT_NEAR(t[i], scene, 0.2) << where;
            }
        }
    }
    EXPECT_GT(above, 100u);
}

TEST(EndToEnd, NoisyBlockMeansFollowTheScene) {
    for (const ExactCase& k : ExactCases()) {
        if (k.layout != &Small()) continue;
        SCOPED_TRACE(k.name);
        CalibratedCamera c(*k.layout, k.flags);
        c.sensor.SetScene(k.scene);
        c.sensor.SetNetd(0.050, 7);
        ASSERT_EQ(c.SetUp(k.lo, k.hi), 0);
        c.Feed(5);
        ASSERT_TRUE(c.FlagCycle());
        const RadiationModel& model = c.set.Model(static_cast<size_t>(c.set.RangeIndex(k.lo, k.hi)));

        const std::vector<double> t = c.Temperatures();
        double worst = 0;
        for (int32_t by = 0; by + 10 <= c.Height(); by += 10) {
            for (int32_t bx = 0; bx + 10 <= c.Width(); bx += 10) {
                double measured = 0, scene = 0;
                for (int32_t y = by; y < by + 10; ++y) {
                    for (int32_t x = bx; x < bx + 10; ++x) {
                        measured += t[static_cast<size_t>(y) * static_cast<size_t>(c.Width()) + static_cast<size_t>(x)];
                        scene += c.Scene(x, y);
                    }
                }
                worst = std::max(worst, std::fabs(measured - scene) / 100.0);
            }
        }
        // The flag stage truncates its average of the closed-flag frames; once noise dithers the
        // sum, that lowers each offset by half a count on average and so raises every energy by
        // as much. 150..900 spreads 775 degrees over the sensor's 14 bits, about 12 counts a
        // degree where its scenes lie, so there the half count shows as up to 0.045 degrees more.
        const double truncation = k.lo == 150 ? 0.5 / model.Slope(k.coldest) : 0.0;
        EXPECT_LE(worst, 0.05 + truncation);
        // The noise is really there: single pixels stray further than the block means.
        const Errors e = Compare(c);
        EXPECT_GT(e.maxAbs, 0.1);
    }
}

TEST(EndToEnd, EmissivityAndSurroundings) {
    CalibratedCamera c(Small());
    c.sensor.SetScene(Scene::Uniform(60).WithSurface(0.9, 20));
    ASSERT_EQ(c.SetUpRange(-20, 100), 0);
    ASSERT_EQ(c.SetTable(0.9f, 20.0f), 0);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    Errors e = Compare(c);
    EXPECT_LE(e.maxAbs, 0.1) << "mean " << e.mean;

    ASSERT_EQ(c.SetTable(1.0f, 20.0f), 0);
    c.Feed(2);
    e = Compare(c);
    EXPECT_LT(e.highest, -1.0) << "emissivity 1 should read the surface colder";
}

TEST(EndToEnd, MovingObjectIsSeenWhereItIs) {
    CalibratedCamera c(Small());
    // Crosses the image in a second: 120 frames.
    c.sensor.SetScene(Scene::MovingObject(Scene::Uniform(22), 80, 0.5, 0.15, 1.0));
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    for (int step = 0; step < 4; ++step) {
        c.Feed(15);
        const Errors e = Compare(c);
        EXPECT_LE(e.maxAbs, 0.1) << "at " << c.lastTimestamp * 1e-7 << " s";
    }
}

TEST(EndToEnd, WithoutAFlagCycleTheFixedPatternShows) {
    CalibratedCamera c(Small());
    c.sensor.SetScene(Scene::Uniform(40));
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    c.Feed(30);
    const Errors e = Compare(c);
    EXPECT_GT(e.maxAbs, 1.0);
    EXPECT_GT(e.highest - e.lowest, 1.0);
}

TEST(EndToEnd, WithoutBiasWritesTheTemperaturesAreWrong) {
    CalibratedCamera c(Small());
    c.sensor.SetScene(Scene::Gradient(10, 90));
    ASSERT_EQ(c.SetUp(-20, 100, false), 0);
    EXPECT_EQ(c.sensor.ActiveRange(*c.camera), -1);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    const Errors e = Compare(c);
    EXPECT_GT(e.maxAbs, 5.0);
}

TEST(EndToEnd, WithoutCorrectionTheGainSpreadShows) {
    CalibratedCamera c(Small());
    c.sensor.SetScene(Scene::Uniform(60));
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    Errors e = Compare(c);
    EXPECT_LE(e.highest - e.lowest, 0.4);

    auto* corr = static_cast<OpCorr*>(c.ip.Operations[opCorr]);
    ASSERT_NE(corr, nullptr);
    ASSERT_EQ(corr->SetCorrection(false), 0);
    c.Feed(2);
    e = Compare(c);
    EXPECT_GT(e.highest - e.lowest, 1.0);
}

TEST(EndToEnd, ASkimChangeShowsUntilTheNextFlagCycle) {
    CalibratedCamera c(Small());
    c.sensor.SetScene(Scene::Gradient(10, 90));
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    ASSERT_LE(Compare(c).maxAbs, 0.2);

    // Three skim units up lower the sensor's level by about 180 counts.
    ASSERT_EQ(c.ip.SetSkim(static_cast<uint16_t>(c.set.Ranges()[0].skim + 3)), 0);
    c.Feed(2);
    Errors e = Compare(c);
    EXPECT_LT(e.highest, -1.0);
    ASSERT_TRUE(c.FlagCycle());
    e = Compare(c);
    EXPECT_LE(e.maxAbs, 0.2);
}
