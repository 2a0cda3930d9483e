// The live chain through the manager while the calibrated virtual camera's temperatures drift:
// warming up from power-on, its housing ramped 5 degrees up over a minute and down again, its
// chip ramped by its cooler. The camera runs a flag cycle by itself every five seconds; each
// temperature image is held to the scene (support/DriftRun.h). Each run reports its worst and
// mean error between and around the flag cycles, and holds them to bounds that the chain meets
// with a margin, tight enough that a fault in the flag offsets, their forecast or the
// flag-housing correction shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/DriftRun.h"

namespace {

// Worst and mean absolute error, degrees C, between and around the flag cycles.
struct Bounds {
    double betweenWorst;
    double betweenMean;
    double aroundWorst;
    double aroundMean;
};

struct DriftCase {
    std::string name;
    drift::Scenario (*scenario)();
    const VirtualLayout& (*layout)();
    Bounds bounds;
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

// The figures of the chain as it is (docs/accuracy.md), and bounds a little above them.
const DriftCase kCases[] = {
    {"warm_up_160x120", drift::WarmUp, drift::Small, {1.8, 0.30, 0.4, 0.05}},
    {"warm_up_640x480", drift::WarmUp, drift::Large, {1.7, 0.32, 0.5, 0.06}},
    {"housing_ramp_160x120", drift::HousingRamp, drift::Small, {1.6, 0.12, 0.7, 0.07}},
    {"housing_ramp_640x480", drift::HousingRamp, drift::Large, {1.8, 0.15, 0.8, 0.10}},
    {"chip_ramp_160x120", drift::ChipRamp, drift::Small, {0.4, 0.11, 0.2, 0.03}},
    {"chip_ramp_640x480", drift::ChipRamp, drift::Large, {0.4, 0.12, 0.2, 0.03}},
};

class DriftThroughTheManager : public ::testing::TestWithParam<DriftCase> {};

}  // namespace

TEST_P(DriftThroughTheManager, TemperaturesStayNearTheScene) {
    const DriftCase& c = GetParam();
    const drift::Summary s = drift::ThroughManager(c.layout(), c.scenario());
    std::printf("%s through the manager: %s\n", c.name.c_str(), s.Text().c_str());
    EXPECT_GE(s.cycles, drift::kSanitized ? 1 : 15);
    EXPECT_LE(s.between.worst, c.bounds.betweenWorst) << s.Text();
    EXPECT_LE(s.around.worst, c.bounds.aroundWorst) << s.Text();
    // A run cut short under the sanitizers is not the whole scenario's mean.
    if (drift::kSanitized) return;
    EXPECT_LE(s.between.meanAbs, c.bounds.betweenMean) << s.Text();
    EXPECT_LE(s.around.meanAbs, c.bounds.aroundMean) << s.Text();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriftThroughTheManager, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DriftCase>& i) { return i.param.name; });
