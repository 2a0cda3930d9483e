// A camera unplugged and plugged in again while the service runs: it is reported offline with the
// reason, then online again without a restart of the service, while the other camera's
// measurements go on without a gap.
#include "MonitorTestSupport.h"

TEST(Unplug, CameraComesBackAndTheOtherNeverStops) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/#");
    RunningService service(BrokerPart(broker.Port()) + R"(
[[cameras]]
name = "first"
virtual = true
serial = 30301
[[cameras.areas]]
name = "all"
rect = [0, 0, 160, 120]
[[cameras]]
name = "second"
virtual = true
serial = 30302
[[cameras.areas]]
name = "all"
rect = [0, 0, 160, 120]
)");
    const auto online = [](const Json& j) { return j["state"] == "online"; };
    ASSERT_GE(bus.WaitForMessage("test/first/status", online, 10.0), 0);
    ASSERT_GE(bus.WaitForMessage("test/second/measurements", [](const Json&) { return true; }, 10.0), 0);
    const auto camera = VirtualBySerial(30301);
    ASSERT_TRUE(camera);

    camera->Unplug();
    const int offline = bus.WaitForMessage("test/first/status", [](const Json& j) { return j["state"] == "offline"; }, 5.0);
    ASSERT_GE(offline, 0) << "no offline status";
    EXPECT_EQ(bus.Messages()[offline].Body()["reason"], "the camera was unplugged");
    // Away for a while: the service looks for it again and again meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    camera->Plug();
    const int back = bus.WaitForMessage("test/first/status", online, 10.0, offline);
    ASSERT_GT(back, offline) << "the camera was not picked up again";
    ASSERT_GE(bus.WaitForMessage("test/first/measurements", [](const Json&) { return true; }, 5.0, back), 0);

    // The second camera all along: a measurement each interval, each of later frames.
    const auto second = bus.On("test/second/measurements");
    ASSERT_GT(second.size(), 15u);
    for (size_t i = 1; i < second.size(); ++i) {
        EXPECT_LT(std::chrono::duration<double>(second[i].arrived - second[i - 1].arrived).count(), 0.35) << i;
        EXPECT_GT(second[i].Body()["counter"], second[i - 1].Body()["counter"]);
    }
}
