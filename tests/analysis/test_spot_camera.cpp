// Spot search on the calibrated virtual camera through the manager: a hot object crossing the
// field of view is reported where the scene has it in every search cycle, an exclude area over its
// track moves the report to the next hottest object, and a cold object is found where it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "OpSpot.h"
#include "support/CalibratedCamera.h"

namespace {

struct Report {
    int frame;
    int32_t x, y;
};
int g_frame = 0;
std::vector<Report> g_hot;
std::vector<Report> g_cold;

void OnHot(uint16_t, int32_t x, int32_t y) { g_hot.push_back({g_frame, x, y}); }
void OnCold(uint16_t, int32_t x, int32_t y) { g_cold.push_back({g_frame, x, y}); }

// The scene: 24 degrees, a 70-degree cone crossing the upper part at half an image width per
// second, a 45-degree cone standing at the lower right and a -5-degree one at the lower left.
constexpr double kHotRow = 0.3, kHotRadius = 0.12, kSpeed = 0.5;
constexpr int kFrames = 120;  // one second of the camera's stream
const Scene::Spot kWarm{0.75, 0.8, 0.1, 45.0};
const Scene::Spot kCold{0.25, 0.75, 0.1, -5.0};

Scene TheScene() {
    return Scene::MovingPeak(Scene::Uniform(24), 70, kHotRow, kHotRadius, kSpeed).WithPeak(kWarm).WithPeak(kCold);
}

const VirtualLayout& Small() {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

// Whether a reported pixel lies within one pixel of a point given in pixel units.
bool Near(const Report& r, double x, double y) {
    return std::fabs(r.x + 0.5 - x) <= 1.0 && std::fabs(r.y + 0.5 - y) <= 1.0;
}

}  // namespace

TEST(SpotOnCamera, FollowsTheSceneInEverySearchCycle) {
    struct Case {
        const char* name;
        int32_t flags;
        int lag;    // frames from a search's first stage to its report
        int cycle;  // frames per hot search
    } cases[] = {
        {"one stage per frame", 0x021, 2, 6},
        {"full rate: all stages in one frame", 0x031, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CalibratedCamera c(Small(), k.flags);
        c.sensor.SetScene(TheScene());
        c.sensor.SetNetd(0.050, 11);
        ASSERT_EQ(c.SetUp(-20, 100), 0);
        c.Feed(5);
        ASSERT_TRUE(c.FlagCycle());
        auto* spot = static_cast<OpSpot*>(c.ip.Operations[opSpot]);
        ASSERT_NE(spot, nullptr);
        g_hot.clear();
        g_cold.clear();
        ASSERT_EQ(spot->SetCallback_OnHotspot(OnHot), 0);
        ASSERT_EQ(spot->SetCallback_OnColdspot(OnCold), 0);
        ASSERT_EQ(spot->SetHotSpotPickerSize({3, 3}), 0);
        ASSERT_EQ(spot->SetColdSpotPickerSize({3, 3}), 0);

        const double w = c.Width(), h = c.Height();
        std::vector<double> seconds;
        auto feed = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                g_frame = static_cast<int>(seconds.size());
                ASSERT_EQ(c.Feed(), 0);
                seconds.push_back(c.lastTimestamp * 1e-7);
            }
        };
        feed(kFrames);
        int checked = 0;
        for (const Report& r : g_hot) {
            const double t = seconds[static_cast<size_t>(r.frame - k.lag)];
            const double x = Scene::CrossingCentre(t, kHotRadius, kSpeed, c.Width(), c.Height()) * w;
            if (x < 4 || x > w - 4) continue;  // partly outside the image: its hottest point is not its centre
            EXPECT_TRUE(Near(r, x, kHotRow * h)) << "frame " << r.frame << ": (" << r.x << ", " << r.y
                                                  << ") for (" << x << ", " << kHotRow * h << ")";
            ++checked;
        }
        // A report for every cycle, as far as the object moves a pixel per cycle.
        const double pixels = kSpeed * w * kFrames / 120.0;
        EXPECT_GE(checked, static_cast<int>(std::min(static_cast<double>(kFrames) / k.cycle, pixels) * 0.75));
        ASSERT_FALSE(g_cold.empty());
        EXPECT_TRUE(Near(g_cold.back(), kCold.cx * w, kCold.cy * h)) << g_cold.back().x << ", " << g_cold.back().y;

        // An exclude band over the hot object's track: the report moves to the warm cone.
        const auto top = static_cast<int32_t>((kHotRow - kHotRadius) * h) - 1;
        const auto bottom = static_cast<int32_t>((kHotRow + kHotRadius) * h) + 1;
        const tagRECT band{0, top, c.Width() - 1, bottom};
        ASSERT_EQ(spot->SetSpotExcludeAreas(1, &band), 0);
        const size_t before = g_hot.size();
        feed(12);
        ASSERT_GT(g_hot.size(), before);
        EXPECT_TRUE(Near(g_hot.back(), kWarm.cx * w, kWarm.cy * h)) << g_hot.back().x << ", " << g_hot.back().y;
        EXPECT_TRUE(Near(g_cold.back(), kCold.cx * w, kCold.cy * h));
    }
}
