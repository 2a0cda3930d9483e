// The broker stopped and started again (without its retained messages): the service reconnects,
// publishes its status and alarm states again, and delivers every alarm that began while the
// broker was away, as the scene has them.
#include <cmath>

#include "MonitorTestSupport.h"

namespace {

constexpr double kFrame = 1.0 / 120.0;
// The disc crosses every 2.3 s.
constexpr Crossing kCrossing{0.5};

bool AreaAbove(double seconds, double limit) { return kCrossing.GateMean(seconds) > limit; }

// The frame times at which the alarm rises between two times: 0.1 s after the area's mean went
// past 40.
std::vector<double> RisesBetween(double from, double to) {
    std::vector<double> rises;
    bool above = AreaAbove(from - 0.1, 40.0);
    for (double t = from - 0.1; t < to - 0.1; t += 1e-3) {
        const bool now = AreaAbove(t, 40.0);
        if (now && !above) rises.push_back(t + 0.1);
        // Falling back needs the hysteresis: 2 degrees below the limit.
        above = now || (above && AreaAbove(t, 38.0));
    }
    return rises;
}

double LastFrameTime(Subscriber& bus, const std::string& topic) {
    const auto m = bus.On(topic);
    return m.empty() ? NAN : m.back().Body()["frame_time"].get<double>();
}

}  // namespace

TEST(Reconnect, BrokerRestartLosesNoAlarmAndGetsTheStatesBack) {
    Broker broker;
    RunningService service(BrokerPart(broker.Port()) + kCrossing.Camera("line", ", min_duration = 0.1"));
    const std::string alarms = "test/line/alarms/gate", measurements = "test/line/measurements";
    double stopped = NAN;
    {
        Subscriber before(broker.Port(), "test/#");
        ASSERT_GE(before.WaitForMessage(alarms, [](const Json& j) { return j["state"] == "in"; }, 15.0), 0);
        ASSERT_GE(before.WaitForMessage(measurements, [](const Json&) { return true; }, 2.0), 0);
        broker.Stop();
        stopped = std::max(LastFrameTime(before, measurements), LastFrameTime(before, alarms));
    }
    // Away for longer than a crossing: at least one alarm rises and ends meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    broker.Start();
    Subscriber after(broker.Port(), "test/#");
    ASSERT_GE(after.WaitForMessage(measurements, [](const Json&) { return true; }, 10.0), 0) << "no reconnect";
    const double restarted = after.On(measurements).front().Body()["frame_time"];
    // The camera went on meanwhile; the measurements of that time were dropped and counted.
    EXPECT_GE(after.On(measurements).front().Body()["dropped"].get<int>(), 20);

    // Every rise of the alarm while the broker was away, in order, at the scene's times: those hold
    // for the frames while the camera keeps its rate (a sanitizer's build may not keep up).
    const std::vector<double> expected = RisesBetween(stopped + kFrame, restarted);
    ASSERT_FALSE(expected.empty());
    std::vector<double> rises;
    for (const Message& m : after.On(alarms))
        if (m.Body()["state"] == "in" && m.Body()["frame_time"].get<double>() < restarted)
            rises.push_back(m.Body()["frame_time"]);
    const bool keptUp = after.On(measurements).front().Body()["frames_lost"] == 0;
    if (!keptUp) {
        EXPECT_FALSE(rises.empty()) << "the rises while the broker was away are lost";
        GTEST_SKIP() << "the camera lost frames: the rises were not held to the scene's";
    }
    std::string seen = "stopped " + std::to_string(stopped) + " restarted " + std::to_string(restarted) + ":";
    for (double r : rises) seen += " " + std::to_string(r);
    seen += " expected";
    for (double r : expected) seen += " " + std::to_string(r);
    ASSERT_EQ(rises.size(), expected.size()) << "rises lost while the broker was away: " << seen;
    for (size_t i = 0; i < rises.size(); ++i) EXPECT_NEAR(rises[i], expected[i], 2 * kFrame);

    // A subscriber that comes later gets the status and the alarm's state from the broker, which
    // forgot them when it stopped: the service published them again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Subscriber late(broker.Port(), "test/+/+/#");
    Subscriber lateStatus(broker.Port(), "test/line/status");
    const int status = lateStatus.WaitForMessage("test/line/status", [](const Json& j) { return j["state"] == "online"; }, 5.0);
    ASSERT_GE(status, 0);
    EXPECT_TRUE(lateStatus.Messages()[status].retained);
    ASSERT_GE(late.WaitForMessage(alarms, [](const Json&) { return true; }, 5.0), 0);
    const Message state = late.On(alarms).front();
    EXPECT_TRUE(state.retained);
    EXPECT_EQ(state.payload, after.On(alarms).back().payload) << "the retained state is the last event";
}
