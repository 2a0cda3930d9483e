// A furnace-hot object in the 150..900 range, whose calibration asks for hundredths: nothing above
// 327.67 degrees fits in them, so the range runs in tenths, and the spot search and a maximum picker
// find the hottest object where and as hot as the scene has it (a wrapped code would read it as
// deep cold and report the room's coolest corner instead).
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "OpSpot.h"
#include "OpT2Cl.h"
#include "support/CalibratedCamera.h"

namespace {

struct Report {
    int32_t x, y;
};
std::vector<Report> g_hot;
void OnHot(uint16_t, int32_t x, int32_t y) { g_hot.push_back({x, y}); }

const VirtualLayout& Small() {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

}  // namespace

TEST(HotRangeOnCamera, SpotSearchAndMaximumPickerFindTheHottestObject) {
    // 0x100 allows high resolution; 0x020 adds the colour stage, 0x010 runs the search at full rate.
    CalibratedCamera c(Small(), 0x131);
    ASSERT_TRUE(c.ip.Cali->Loaded);
    constexpr double kHottest = 690.0;
    const Scene::Spot hot{0.7, 0.35, 0.1, kHottest};
    c.sensor.SetScene(Scene::Gradient(300, 520).WithPeak(hot).WithSpot({0.25, 0.7, 0.08, 350.0}));
    ASSERT_EQ(c.SetUp(150, 900), 0);
    int16_t decimal = -1;
    ASSERT_EQ(c.ip.GetTemprangeDecimal(&decimal, true), 0);
    EXPECT_EQ(decimal, 1) << "900 degrees do not fit in hundredths";
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());

    auto* spot = static_cast<OpSpot*>(c.ip.Operations[opSpot]);
    auto* classes = static_cast<OpTemp2Class*>(c.ip.Operations[opT2Cl]);
    ASSERT_NE(spot, nullptr);
    ASSERT_NE(classes, nullptr);
    g_hot.clear();
    ASSERT_EQ(spot->SetCallback_OnHotspot(OnHot), 0);
    ASSERT_EQ(spot->SetHotSpotPickerSize({3, 3}), 0);
    TempPickerInfoHeader whole{};
    whole.Index = 0;
    whole.Mode = 2;  // maximum
    whole.Right = c.Width();
    whole.Bottom = c.Height();
    whole.AlarmLow = -1000;
    whole.AlarmHigh = 1000;
    ASSERT_EQ(classes->SetTempPickerCount(1), S_OK);
    ASSERT_EQ(classes->ConfigTempPicker(&whole), S_OK);
    c.Feed(6);

    ASSERT_FALSE(g_hot.empty());
    const Report& r = g_hot.back();
    EXPECT_NEAR(r.x + 0.5, hot.cx * c.Width(), 1.0);
    EXPECT_NEAR(r.y + 0.5, hot.cy * c.Height(), 1.0);
    int64_t time = 0;
    float maximum = NAN, v = 0;
    while (classes->GetTempPicker(0, &time, &v) == S_OK) maximum = v;
    // The cone's tip falls between pixel centres: the hottest pixel is within a pixel of it.
    double hottestPixel = -1000;
    for (int32_t y = 0; y < c.Height(); ++y)
        for (int32_t x = 0; x < c.Width(); ++x) hottestPixel = std::max(hottestPixel, c.Scene(x, y));
    EXPECT_GT(hottestPixel, 600.0);
    EXPECT_NEAR(maximum, hottestPixel, 0.2);
}
