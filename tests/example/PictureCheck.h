// Checks a picture of the viewer showing the demo's scene: the false-colour image fills the
// 960 x 600 view, five green crosshairs sit at the measuring points, and the colours follow the
// scene (the hot mug bright, the cold drink dark).
#ifndef IMAGER_TESTS_EXAMPLE_PICTURECHECK_H
#define IMAGER_TESTS_EXAMPLE_PICTURECHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Palette.h"

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // top row first

    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

inline bool IsGreenPixel(const uint8_t* p) { return p[0] == 0 && p[1] == 255 && p[2] == 0; }

// The palette entry of a pixel, -1 when it is no palette colour.
inline int PaletteIndex(const uint8_t* p) {
    for (int i = 0; i < calorix::PaletteSize; ++i)
        if (p[0] == calorix::Iron[i][0] && p[1] == calorix::Iron[i][1] && p[2] == calorix::Iron[i][2]) return i;
    return -1;
}

// The view's picture of a 160 x 120 temperature image; each image pixel covers 6 x 5 view pixels.
inline void ExpectDemoPicture(const Picture& p) {
    constexpr uint32_t kW = 960, kH = 600, kImageW = 160, kImageH = 120, kSx = kW / kImageW, kSy = kH / kImageH;
    ASSERT_GE(p.width, kW);
    ASSERT_GE(p.height, kH);

    // Every pixel of the view is a palette colour or green (crosshairs and read-outs).
    int foreign = 0, green = 0;
    std::vector<int> index(static_cast<size_t>(kW) * kH, -1);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const uint8_t* px = p.At(x, y);
            if (IsGreenPixel(px)) {
                ++green;
                continue;
            }
            index[static_cast<size_t>(y) * kW + x] = PaletteIndex(px);
            if (index[static_cast<size_t>(y) * kW + x] < 0) ++foreign;
        }
    EXPECT_EQ(foreign, 0) << "pixels that are neither palette colours nor green";

    // Five crosshairs: 7 image pixels across and down through each measuring point.
    const uint32_t points[5][2] = {{kImageW / 2, kImageH / 2},
                                   {kImageW / 4, kImageH / 4},
                                   {3 * (kImageW / 4), kImageH / 4},
                                   {kImageW / 4, 3 * (kImageH / 4)},
                                   {3 * (kImageW / 4), 3 * (kImageH / 4)}};
    for (const auto& pt : points)
        for (int d = -3; d <= 3; ++d) {
            EXPECT_TRUE(IsGreenPixel(p.At((pt[0] + d) * kSx + kSx / 2, pt[1] * kSy + kSy / 2)))
                << "crosshair at " << pt[0] << "," << pt[1] << " offset " << d;
            EXPECT_TRUE(IsGreenPixel(p.At(pt[0] * kSx + kSx / 2, (pt[1] + d) * kSy + kSy / 2)))
                << "crosshair at " << pt[0] << "," << pt[1] << " offset " << d;
        }
    // Crosshairs (5 x 13 image pixels) and five read-outs, nothing more.
    EXPECT_GE(green, 5 * 13 * static_cast<int>(kSx * kSy));
    EXPECT_LT(green, 5 * 13 * static_cast<int>(kSx * kSy) + 5 * 3000);

    // The colours follow the scene: the scale runs from the cold object (entry 0) to the hot one (239).
    auto band = [&](uint32_t top, uint32_t bottom, int* lo, int* hi) {
        *lo = 999;
        *hi = -1;
        for (uint32_t y = top * kSy; y < bottom * kSy; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const int i = index[static_cast<size_t>(y) * kW + x];
                if (i < 0) continue;
                *lo = std::min(*lo, i);
                *hi = std::max(*hi, i);
            }
    };
    int lo = 0, hi = 0;
    band(64, 85, &lo, &hi);  // the rows the hot mug swings along
    EXPECT_GE(hi, 235) << "the mug is the brightest";
    band(100, 116, &lo, &hi);  // the rows of the cold drink
    EXPECT_LE(lo, 5) << "the drink is the darkest";
    band(0, 8, &lo, &hi);  // the wall under the ceiling, warmer than the window below it
    EXPECT_GT(lo, 60);
    EXPECT_LT(hi, 180);
}

#endif
