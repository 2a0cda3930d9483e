// Alarms on the bus, against the virtual camera's scene: a disc that crosses an area raises the
// alarm after its minimum duration with the scene's temperature, drives the camera's output, and
// clears it when it leaves; at the threshold the hysteresis keeps the alarm from chattering.
#include <cmath>

#include "MonitorTestSupport.h"

namespace {

constexpr double kFrame = 1.0 / 120.0;
constexpr double kTolerance = 0.2;
constexpr Crossing kCrossing{0.5};

double SceneMean(double seconds) { return kCrossing.GateMean(seconds); }

// The first frame time from `from` on at which the scene's mean over the area is past the value
// (above it, or below it).
double FirstTime(double from, double value, bool above) {
    for (double t = from; t < from + 10.0; t += 1e-4)
        if (above ? SceneMean(t) > value : SceneMean(t) < value) return t;
    return NAN;
}

std::string CrossingConfig(uint16_t port) {
    return BrokerPart(port, "test", 0.1) +
           kCrossing.Camera("line", ", min_duration = 0.2, output = true",
                            "serial = 30201\noutput_alarm = 1000\noutput_normal = 5\n");
}

}  // namespace

TEST(Alarms, CrossingDiscRaisesAndClearsTheAlarm) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/#");
    RunningService service(CrossingConfig(broker.Port()));
    const std::string topic = "test/line/alarms/gate";
    const int in = bus.WaitForMessage(topic, [](const Json& j) { return j["state"] == "in"; }, 15.0);
    ASSERT_GE(in, 0) << "no alarm within 15 s";
    const int out = bus.WaitForMessage(topic, [](const Json& j) { return j["state"] == "out"; }, 5.0, in);
    ASSERT_GT(out, in) << "the alarm did not clear";
    const std::vector<Message> all = bus.Messages();
    const Json raised = all[in].Body(), cleared = all[out].Body();

    // The frames show the scene at their frame times only while the camera keeps its rate: the
    // comparisons with the scene's times need a run without lost frames (a sanitizer's build may
    // not keep up).
    const auto measured = bus.On("test/line/measurements");
    const bool keptUp = !measured.empty() && measured.back().Body()["frames_lost"] == 0;
    if (keptUp) {
        // Raised the minimum duration after the scene's area went past the limit, at the scene's value.
        const double frameIn = raised["frame_time"];
        const double past = FirstTime(frameIn - 1.0, 40.0, true);
        EXPECT_GE(frameIn, past + 0.2 - kFrame);
        EXPECT_LE(frameIn, past + 0.2 + 2 * kFrame);
        EXPECT_NEAR(raised["value"].get<double>(), SceneMean(frameIn), kTolerance);
        EXPECT_EQ(raised["limit"], "above");
        EXPECT_EQ(raised["threshold"], 40.0);
        // On the bus within the minimum duration and one publish interval of the area going past the
        // limit: the camera's clock is put on the wall clock by the event's own two times.
        const double clockOffset = WallSeconds(raised["time"].get<std::string>()) - frameIn;
        EXPECT_LE(WallSeconds(all[in].wall) - (clockOffset + past), 0.2 + 0.1 + 0.05);

        // Cleared once the area is back inside the limit by the hysteresis.
        const double frameOut = cleared["frame_time"];
        EXPECT_NEAR(frameOut, FirstTime(frameIn, 38.0, false), 2 * kFrame);
    }
    EXPECT_LT(cleared["value"].get<double>(), 38.0);
    EXPECT_EQ(cleared["area"], "gate");
    EXPECT_EQ(cleared["camera"], "line");

    // The next crossing: alarm again; the output follows the alarm.
    const auto camera = VirtualBySerial(30201);
    ASSERT_TRUE(camera);
    const int again = bus.WaitForMessage(topic, [](const Json& j) { return j["state"] == "in"; }, 5.0, out + 1);
    ASSERT_GT(again, out);
    EXPECT_EQ(camera->Pif().out, 1000) << "the output shows the alarm";
    const int over = bus.WaitForMessage(topic, [](const Json& j) { return j["state"] == "out"; }, 5.0, again + 1);
    ASSERT_GT(over, again);
    EXPECT_EQ(camera->Pif().out, 5) << "the output shows no alarm";
    // Each change once: in, out, in, out.
    std::vector<std::string> states;
    for (const Message& m : bus.On(topic)) states.push_back(m.Body()["state"]);
    EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + 4),
              (std::vector<std::string>{"in", "out", "in", "out"}));
    if (!keptUp) GTEST_SKIP() << "the camera lost frames: the alarm's times were not held to the scene's";
}

// A pixel of a uniform scene at the limit: its value flickers across the limit with the sensor's
// noise. Without hysteresis the alarm follows every flicker; with one of half a degree it rises
// once and stays.
TEST(Alarms, HysteresisHoldsAtTheThreshold) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/#");
    // Two areas on the same pixel; the limit lies between the two readings the noise gives most.
    RunningService service(BrokerPart(broker.Port()) + R"(
[[cameras]]
name = "still"
virtual = true
[cameras.scene]
background = 40.0
[[cameras.areas]]
name = "bare"
rect = [80, 60, 81, 61]
alarm = { above = 40.05 }
[[cameras.areas]]
name = "held"
rect = [80, 60, 81, 61]
alarm = { above = 40.05, hysteresis = 0.5 }
)");
    ASSERT_TRUE(bus.WaitFor([](const std::vector<Message>& all) {
        int bare = 0;
        for (const Message& m : all) bare += m.topic == "test/still/alarms/bare";
        return bare >= 6;
    }, 20.0)) << "the bare area's alarm does not follow the noise";
    const auto held = bus.On("test/still/alarms/held");
    ASSERT_EQ(held.size(), 1u) << "the held area's alarm chattered";
    EXPECT_EQ(held[0].Body()["state"], "in");
}
