// The live chain through the manager while the calibrated virtual camera's temperatures drift:
// warming up from power-on, its housing ramped 5 degrees up over a minute and down again, its
// chip ramped by its cooler. The camera runs a flag cycle by itself every five seconds; each
// temperature image is held to the scene (support/DriftRun.h). Each run reports its worst and
// mean error between and around the flag cycles, and holds them to bounds that the chain meets
// with a margin, tight enough that a fault in the flag offsets, their forecast or the
// flag-housing correction shows.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/DriftRun.h"

namespace {

// The figures of the chain as it is (docs/accuracy.md), and bounds a little above them.
const drift::Case kCases[] = {
    {"warm_up_160x120", drift::WarmUp, drift::Small, {1.8, 0.30, 0.4, 0.05}},
    {"warm_up_640x480", drift::WarmUp, drift::Large, {1.7, 0.32, 0.5, 0.06}},
    {"housing_ramp_160x120", drift::HousingRamp, drift::Small, {1.6, 0.12, 0.7, 0.07}},
    {"housing_ramp_640x480", drift::HousingRamp, drift::Large, {1.8, 0.15, 0.8, 0.10}},
    {"chip_ramp_160x120", drift::ChipRamp, drift::Small, {0.4, 0.11, 0.2, 0.03}},
    {"chip_ramp_640x480", drift::ChipRamp, drift::Large, {0.4, 0.12, 0.2, 0.03}},
};

class DriftThroughTheManager : public ::testing::TestWithParam<drift::Case> {};

}  // namespace

TEST_P(DriftThroughTheManager, TemperaturesStayNearTheScene) {
    const drift::Case& c = GetParam();
    drift::ExpectWithinBounds("manager", c, drift::ThroughManager(c.layout(), c.scenario()));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriftThroughTheManager, ::testing::ValuesIn(kCases), drift::CaseName);

// The figures of docs/accuracy.md, through the manager and through the wrapper: with the readout's
// drift, with the forecast and without it, and without the readout's drift (the flag's lag and the
// flag-housing term alone). About a minute and a half; run with --gtest_also_run_disabled_tests.
TEST(DriftFigures, DISABLED_Table) {
    std::printf("| Scenario | Stream | Path | Drift | Forecast | Between: worst | mean | bias | Around: worst | mean "
                "|\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (drift::Scenario (*scenario)() : {drift::WarmUp, drift::HousingRamp, drift::ChipRamp})
        for (const VirtualLayout& (*layout)() : {drift::Small, drift::Large})
            for (bool wrapper : {false, true})
                for (int variant = 0; variant < 3; ++variant) {
                    drift::Scenario s = scenario();
                    const bool forecast = variant != 1;
                    if (variant == 2) s.coupling = {};
                    const VirtualLayout& l = layout();
                    const drift::Summary r =
                        wrapper ? drift::ThroughWrapper(l, s, forecast) : drift::ThroughManager(l, s, forecast);
                    std::printf("| %s | %d x %d, %d Hz | %s | %s | %s | %.1f | %.3f | %+.3f | %.1f | %.3f |\n", s.name,
                                l.width, l.height, l.rawRate, wrapper ? "wrapper" : "manager",
                                variant == 2 ? "off" : "on", forecast ? "on" : "off", r.between.worst,
                                r.between.meanAbs, r.between.bias, r.around.worst, r.around.meanAbs);
                }
}
