// The colour image on the calibrated virtual camera through the manager: decoded back to RGB, every
// pixel has the palette colour of its class; the hot object is the palette's top colour and the
// cold one its bottom.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "OpCl2C.h"
#include "OpT2Cl.h"
#include "support/CalibratedCamera.h"

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;

std::vector<uint8_t> g_colour;
void OnColourFrame(uint16_t, FrameBuffer* frame) {
    const auto* p = static_cast<const uint8_t*>(frame->data);
    g_colour.assign(p, p + kWidth * kHeight * 2);
}

const VirtualLayout& Small() {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

struct Colour {
    double r, g, b;
};

// BT.601 studio-range decoding in floating point, independent of the library's integer form.
Colour Decode(int y, int u, int v) {
    const double c = 1.164383 * (y - 16), d = u - 128.0, e = v - 128.0;
    auto clamp = [](double x) { return x < 0 ? 0.0 : (x > 255 ? 255.0 : x); };
    return {clamp(c + 1.596027 * e), clamp(c - 0.391762 * d - 0.812968 * e), clamp(c + 2.017232 * d)};
}

double Distance(const Colour& a, int32_t rgb) {
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::max({std::fabs(a.r - r), std::fabs(a.g - g), std::fabs(a.b - b)});
}

}  // namespace

TEST(ColourOnCamera, DecodedColoursAreThePaletteColoursOfTheClasses) {
    ImgProcConfig callbacks{};
    callbacks.OnFrame[ipdtColor] = OnColourFrame;
    CalibratedCamera c(Small(), 0x021, &callbacks);
    ASSERT_EQ(c.Width(), kWidth);
    ASSERT_EQ(c.Height(), kHeight);
    const Scene::Spot hot{0.3, 0.3, 0.1, 70.0}, cold{0.7, 0.7, 0.1, -5.0};
    c.sensor.SetScene(Scene::Gradient(20, 30).WithSpot(hot).WithSpot(cold));
    c.sensor.SetNetd(0.050, 5);
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    auto* classes = static_cast<OpTemp2Class*>(c.ip.Operations[opT2Cl]);
    auto* colours = static_cast<OpClass2Color*>(c.ip.Operations[opCl2C]);
    ASSERT_NE(classes, nullptr);
    ASSERT_NE(colours, nullptr);
    ASSERT_EQ(classes->SetMinMax(0, 60), S_OK);
    g_colour.clear();
    c.Feed();

    std::vector<uint16_t> cls(static_cast<size_t>(kWidth * kHeight));
    ASSERT_EQ(c.ip.GetCurrentBuffer(ipdtColorClass, static_cast<int32_t>(cls.size() * 2), cls.data()), S_OK);
    std::vector<uint8_t> read(cls.size() * 2);
    ASSERT_EQ(c.ip.GetCurrentBuffer(ipdtColor, static_cast<int32_t>(read.size()), read.data()), S_OK);
    ASSERT_EQ(g_colour.size(), read.size());
    EXPECT_EQ(read, g_colour);

    std::vector<int32_t> palette(240);
    for (int j = 0; j < 240; ++j) ASSERT_EQ(colours->GetPaletteRGBColor(0, j, &palette[static_cast<size_t>(j)]), S_OK);
    // Pairs of one class carry its chroma exactly; the pairs across a class step carry the mean
    // class's chroma and are left out. Most pairs are of one class.
    std::vector<int32_t> yuv(240);
    for (int j = 0; j < 240; ++j) ASSERT_EQ(colours->GetPaletteYUVColor(0, j, &yuv[static_cast<size_t>(j)]), S_OK);
    size_t same = 0;
    double worst = 0;
    for (size_t p = 0; p < cls.size() / 2; ++p) {
        const uint16_t c0 = cls[2 * p], c1 = cls[2 * p + 1];
        ASSERT_LT(c0, 240);
        ASSERT_LT(c1, 240);
        // Every pixel has its own class's luma, every pair the chroma of its mean class.
        const uint8_t* q = &g_colour[4 * p];
        const int32_t mean = yuv[(c0 + c1) / 2u];
        ASSERT_EQ(q[0], yuv[c0] >> 16) << "pixel " << 2 * p;
        ASSERT_EQ(q[2], yuv[c1] >> 16) << "pixel " << 2 * p + 1;
        ASSERT_EQ(q[1], (mean >> 8) & 0xFF) << "pair " << p;
        ASSERT_EQ(q[3], mean & 0xFF) << "pair " << p;
        if (c0 != c1) continue;
        ++same;
        worst = std::max(worst, Distance(Decode(q[0], q[1], q[3]), palette[c0]));
        worst = std::max(worst, Distance(Decode(q[2], q[1], q[3]), palette[c1]));
    }
    EXPECT_LE(worst, 2.5) << "the integer conversion's rounding";
    EXPECT_GT(same, cls.size() / 2 / 2);

    // The hot object (70 degrees) is above the range: the top colour; the cold one the bottom.
    const auto at = [&](double fx, double fy) {
        const size_t i = static_cast<size_t>(fy * kHeight) * kWidth + static_cast<size_t>(fx * kWidth);
        return std::make_pair(cls[i], Decode(g_colour[i / 2 * 4 + (i % 2) * 2], g_colour[i / 2 * 4 + 1], g_colour[i / 2 * 4 + 3]));
    };
    const auto top = at(hot.cx, hot.cy);
    EXPECT_EQ(top.first, 239);
    EXPECT_LE(Distance(top.second, 0xFFFFFF), 2.5);
    const auto bottom = at(cold.cx, cold.cy);
    EXPECT_EQ(bottom.first, 0);
    EXPECT_LE(Distance(bottom.second, 0x000000), 2.5);
}
