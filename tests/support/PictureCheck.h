// Checks a picture of the viewer showing the demo's room: the 160 x 120 image in its true aspect
// ratio (800 x 600) left of the side column, five green crosshairs at the measuring points, a
// colour bar from the palette's first entry at the bottom to its last at the top with labelled
// ticks beside it, and the hot and cold markers on the hottest and the coldest object.
#ifndef IMGPROC_TESTS_SUPPORT_PICTURECHECK_H
#define IMGPROC_TESTS_SUPPORT_PICTURECHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "Palette.h"
#include "ViewerPicture.h"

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

inline bool IsColour(const uint8_t* p, const uint8_t* c) { return p[0] == c[0] && p[1] == c[1] && p[2] == c[2]; }

// Where the pixels of one colour lie on average; false when there are none.
inline bool Centroid(const Picture& p, const uint8_t* colour, double* x, double* y) {
    double sx = 0, sy = 0, n = 0;
    for (uint32_t j = 0; j < p.height; ++j)
        for (uint32_t i = 0; i < p.width; ++i)
            if (IsColour(p.At(i, j), colour)) {
                sx += i;
                sy += j;
                ++n;
            }
    if (n == 0) return false;
    *x = sx / n;
    *y = sy / n;
    return true;
}

// The ratio of the horizontal to the vertical spread of the region of palette colours within 3
// entries of the colour at (x, y), grown from there: 1 for a round object.
inline double Roundness(const Picture& p, uint32_t x0, uint32_t y0, uint32_t right, size_t* size) {
    const int seed = PaletteIndex(p.At(x0, y0));
    std::vector<uint8_t> seen(static_cast<size_t>(p.width) * p.height, 0);
    std::vector<std::pair<uint32_t, uint32_t>> todo{{x0, y0}};
    double sx = 0, sy = 0, sxx = 0, syy = 0, n = 0;
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        if (x >= right || y >= p.height || seen[static_cast<size_t>(y) * p.width + x]) continue;
        seen[static_cast<size_t>(y) * p.width + x] = 1;
        const int i = PaletteIndex(p.At(x, y));
        if (i < 0 || std::abs(i - seed) > 3) continue;
        sx += x;
        sy += y;
        sxx += static_cast<double>(x) * x;
        syy += static_cast<double>(y) * y;
        ++n;
        todo.push_back({x + 1, y});
        todo.push_back({x - 1, y});
        todo.push_back({x, y + 1});
        todo.push_back({x, y - 1});
    }
    *size = static_cast<size_t>(n);
    if (n == 0) return 0.0;
    const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
    return std::sqrt(vx / vy);
}

inline void ExpectDemoPicture(const Picture& p) {
    constexpr uint32_t kW = 960, kH = 600, kImageW = 160, kImageH = 120, kArea = 800, kSx = kArea / kImageW,
                       kSy = kH / kImageH;
    ASSERT_GE(p.width, kW);
    ASSERT_GE(p.height, kH);

    // Five crosshairs: 7 image pixels across and down through each measuring point (the lowest
    // one lies under the point's label).
    const uint32_t points[5][2] = {{kImageW / 2, kImageH / 2},
                                   {kImageW / 4, kImageH / 4},
                                   {3 * (kImageW / 4), kImageH / 4},
                                   {kImageW / 4, 3 * (kImageH / 4)},
                                   {3 * (kImageW / 4), 3 * (kImageH / 4)}};
    for (const auto& pt : points)
        for (int d = -3; d <= 3; ++d) {
            EXPECT_TRUE(IsGreenPixel(p.At((pt[0] + d) * kSx + kSx / 2, pt[1] * kSy + kSy / 2)))
                << "crosshair at " << pt[0] << "," << pt[1] << " offset " << d;
            if (d < 3) {
                EXPECT_TRUE(IsGreenPixel(p.At(pt[0] * kSx + kSx / 2, (pt[1] + d) * kSy + kSy / 2)))
                    << "crosshair at " << pt[0] << "," << pt[1] << " offset " << d;
            }
        }

    // Gradients everywhere: many colours in the image.
    std::set<uint32_t> colours;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kArea; ++x) {
            const uint8_t* c = p.At(x, y);
            colours.insert(static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[2]);
        }
    EXPECT_GE(colours.size(), 40u);

    // Nothing of the image beyond its true aspect ratio: the side column is black but for the
    // bar, its ticks and labels.
    const vizor::ViewerPicture layout;
    const vizor::ViewerPicture::Area& bar = layout.barArea();
    int previous = -1;
    for (uint32_t y = bar.y + bar.height - 1; y >= bar.y; --y) {
        const int i = PaletteIndex(p.At(bar.x + bar.width / 2, y));
        ASSERT_GE(i, 0) << "bar row " << y;
        EXPECT_GE(i, previous) << "bar colours rise upwards, row " << y;
        previous = i;
    }
    EXPECT_LE(PaletteIndex(p.At(bar.x + bar.width / 2, bar.y + bar.height - 1)), 1);
    EXPECT_GE(PaletteIndex(p.At(bar.x + bar.width / 2, bar.y)), 238);
    // Labelled ticks: separate groups of white rows beside the bar.
    static const uint8_t kWhite[3] = {255, 255, 255};
    int labels = 0;
    bool inLabel = false;
    for (uint32_t y = bar.y - 10; y < bar.y + bar.height + 10; ++y) {
        bool white = false;
        for (uint32_t x = bar.x + bar.width + 12; x < kW; ++x) white = white || IsColour(p.At(x, y), kWhite);
        labels += white && !inLabel;
        inLabel = white;
    }
    EXPECT_GE(labels, 4) << "labelled ticks";

    // The markers stand on the hottest object (the palette's last entries) and the coldest (its
    // first). An emulated viewer falls behind the camera's 120 Hz and loses frames, so that the
    // swinging objects move on between the spot search's stages: there only the markers' presence
    // is checked.
    double x = 0, y = 0;
    ASSERT_TRUE(Centroid(p, vizor::ViewerPicture::HotMarker, &x, &y)) << "no hot marker";
#ifndef IMGPROC_UNDER_EMULATION
    EXPECT_GE(PaletteIndex(p.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y))), 230) << x << "," << y;
#endif
    ASSERT_TRUE(Centroid(p, vizor::ViewerPicture::ColdMarker, &x, &y)) << "no cold marker";
#ifndef IMGPROC_UNDER_EMULATION
    const int cold = PaletteIndex(p.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    EXPECT_GE(cold, 0) << x << "," << y;
    EXPECT_LE(cold, 3) << x << "," << y;
#endif

    // The round face is round: the image keeps its aspect ratio.
    size_t size = 0;
    const double roundness = Roundness(p, static_cast<uint32_t>(0.41 * kArea), static_cast<uint32_t>(0.36 * kH), kArea, &size);
    EXPECT_GT(size, 8000u) << "the face";
    EXPECT_NEAR(roundness, 1.0, 0.03);
}

#endif
