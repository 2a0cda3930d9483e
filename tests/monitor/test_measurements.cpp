// Measurements on the bus against the virtual camera's scene, in every message over more than
// 100 frames: areas' minimum, mean and maximum, a point, and the hot and cold spots' places and
// temperatures.
#include <cmath>

#include "MonitorTestSupport.h"

namespace {

constexpr double kTolerance = 0.2;
// The extremes of many pixels carry the sensor's noise at its largest.
constexpr double kExtremeTolerance = 0.35;

// Hot disc centred at (40, 60), cold one at (120, 60), both of radius 18 pixels, on 30 degrees C.
const char* const kScene = R"(
[[cameras]]
name = "room"
virtual = true
[cameras.scene]
background = 30.0
discs = [ { x = 0.25, y = 0.5, radius = 0.15, celsius = 60.0 },
          { x = 0.75, y = 0.5, radius = 0.15, celsius = 0.0 } ]
[cameras.spots]
size = 3
[[cameras.points]]
name = "wall"
x = 80.5
y = 20.0
[[cameras.areas]]
name = "hot"
rect = [36, 56, 44, 64]
[[cameras.areas]]
name = "wall"
rect = [70, 10, 90, 30]
[[cameras.areas]]
name = "across"
rect = [30, 58, 130, 62]
mode = "max"
)";

const Json& Named(const Json& list, const std::string& name) {
    for (const Json& item : list)
        if (item["name"] == name) return item;
    throw std::runtime_error("no " + name);
}

// How far the spot's 3 x 3 square reaches from a disc's centre, in pixels, as the scene measures
// from pixel centres.
double Reach(const Json& spot, double cx, double cy) {
    double reach = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            reach = std::max(reach, std::hypot(spot["x"].get<double>() + dx + 0.5 - cx, spot["y"].get<double>() + dy + 0.5 - cy));
    return reach;
}

}  // namespace

TEST(Measurements, AreasPointsAndSpotsAreTheScenes) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/room/measurements");
    RunningService service(BrokerPart(broker.Port(), "test", 0.05) + kScene);
    int64_t first = -1;
    ASSERT_TRUE(bus.WaitFor([&](const std::vector<Message>& all) {
        if (all.empty()) return false;
        first = Json::parse(all.front().payload)["counter"];
        return Json::parse(all.back().payload)["counter"].get<int64_t>() - first >= 100;
    }, 20.0)) << "fewer than 100 frames measured";
    const std::vector<Message> all = bus.Messages();
    ASSERT_GE(all.size(), 10u);
    for (const Message& m : all) {
        const Json j = m.Body();
        SCOPED_TRACE("frame " + std::to_string(j["counter"].get<int64_t>()));
        const Json& hot = Named(j["areas"], "hot");
        EXPECT_NEAR(hot["mean"].get<double>(), 60.0, kTolerance);
        EXPECT_EQ(hot["value"], hot["mean"]);
        const Json& wall = Named(j["areas"], "wall");
        EXPECT_NEAR(wall["mean"].get<double>(), 30.0, kTolerance);
        EXPECT_NEAR(wall["min"].get<double>(), 30.0, kExtremeTolerance);
        EXPECT_NEAR(wall["max"].get<double>(), 30.0, kExtremeTolerance);
        const Json& across = Named(j["areas"], "across");
        EXPECT_NEAR(across["value"].get<double>(), 60.0, kExtremeTolerance);
        EXPECT_NEAR(across["min"].get<double>(), 0.0, kExtremeTolerance);
        EXPECT_EQ(across["alarm"], false);
        EXPECT_NEAR(Named(j["points"], "wall")["celsius"].get<double>(), 30.0, kTolerance);
        const Json& spots = j["spots"];
        EXPECT_LE(Reach(spots["hot"], 40.0, 60.0), 18.0) << spots;
        EXPECT_LE(Reach(spots["cold"], 120.0, 60.0), 18.0) << spots;
        EXPECT_NEAR(spots["hot"]["celsius"].get<double>(), 60.0, kTolerance);
        EXPECT_NEAR(spots["cold"]["celsius"].get<double>(), 0.0, kTolerance);
        EXPECT_EQ(j["camera"], "room");
    }
}
