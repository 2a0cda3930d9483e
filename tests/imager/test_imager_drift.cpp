// The wrapper on the calibrated virtual camera while its temperatures drift: warming up from
// power-on, its housing ramped 5 degrees up over a minute and down again, its chip ramped by its
// cooler. The wrapper's own five-second temperature check starts the flag cycles, and its clock is
// the camera's frame clock. Each image the wrapper hands over is held to the scene
// (support/DriftRun.h); each run reports its worst and mean error between and around the flag
// cycles and holds them to bounds that the wrapper meets with a margin, tight enough that a fault
// in its flag control shows.
#include <gtest/gtest.h>

#include "support/DriftRun.h"

namespace {

// The figures of the wrapper as it is (docs/accuracy.md), and bounds a little above them. Around
// a cycle the wrapper shows the last image before it, frozen, and then fresh offsets.
const drift::Case kCases[] = {
    {"warm_up_160x120", drift::WarmUp, drift::Small, {1.4, 0.28, 1.5, 0.12}},
    {"warm_up_640x480", drift::WarmUp, drift::Large, {1.5, 0.29, 1.5, 0.26}},
    {"housing_ramp_160x120", drift::HousingRamp, drift::Small, {2.6, 0.26, 2.6, 0.12}},
    {"housing_ramp_640x480", drift::HousingRamp, drift::Large, {2.9, 0.27, 2.9, 0.25}},
    {"chip_ramp_160x120", drift::ChipRamp, drift::Small, {0.7, 0.12, 0.7, 0.06}},
    {"chip_ramp_640x480", drift::ChipRamp, drift::Large, {0.7, 0.12, 0.7, 0.11}},
};

class DriftThroughTheWrapper : public ::testing::TestWithParam<drift::Case> {};

}  // namespace

TEST_P(DriftThroughTheWrapper, TemperaturesStayNearTheScene) {
    const drift::Case& c = GetParam();
    drift::ExpectWithinBounds("wrapper", c, drift::ThroughWrapper(c.layout(), c.scenario()));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriftThroughTheWrapper, ::testing::ValuesIn(kCases), drift::CaseName);
