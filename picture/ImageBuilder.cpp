/*
 * Colours a temperature image by mapping each 16-bit value linearly from the current scale onto a
 * palette index. setSize comes first, because the pixel count and the row stride used by the
 * conversion and the crosshair derive from it. The scale is the fixed range or, with dynamic
 * scaling on and not locked, is renewed from an image just before that image is coloured.
 */
#include "ImageBuilder.h"

#include <algorithm>
#include <cstdint>

#include "Palette.h"

namespace calorix {

namespace {

// The chain's mark of a pixel without a valid temperature: it has no place on the scale.
constexpr uint16_t kInvalidPixel = 0x8000;

}  // namespace

ImageBuilder::ImageBuilder() : m_palette(Iron) {}

void ImageBuilder::setTemperatureRange(float min, float max) {
    // Encodes the bounds as the pixels are: tenths of a degree plus 1000, so -20 becomes 800 and
    // 120 becomes 2200.
    m_fixedLower = static_cast<uint16_t>(static_cast<int>(min * 10.0f) + 1000);
    m_fixedUpper = static_cast<uint16_t>(static_cast<int>(max * 10.0f) + 1000);
    m_lower = m_fixedLower;
    m_upper = m_fixedUpper;
}

void ImageBuilder::setDynamicScaling(bool on) {
    m_dynamic = on;
    m_following = false;
    if (!on) {
        m_lower = m_fixedLower;
        m_upper = m_fixedUpper;
    }
}

// A share outside (0, 1), NaN included, becomes 1.
void ImageBuilder::setScaleFollowing(float share) { m_share = share > 0.0f && share < 1.0f ? share : 1.0f; }

void ImageBuilder::followImage(const uint16_t* temps) {
    uint16_t lowest = UINT16_MAX, highest = 0;
    bool valid = false;
    for (uint32_t i = 0; i < m_pixels; ++i) {
        if (temps[i] == kInvalidPixel) continue;
        lowest = std::min(lowest, temps[i]);
        highest = std::max(highest, temps[i]);
        valid = true;
    }
    // An image without a valid pixel leaves the scale where it is.
    if (!valid) return;
    const float lower = lowest, upper = highest;
    if (m_following) {
        // Widening at once keeps a new extreme from showing in the end colours of the scale.
        m_lowerF = lower < m_lowerF ? lower : m_lowerF + (lower - m_lowerF) * m_share;
        // With a share of 0.25, an upper bound of 1200 and a new highest value of 1160 give 1190;
        // a highest value of 1230 is taken at once.
        m_upperF = upper > m_upperF ? upper : m_upperF + (upper - m_upperF) * m_share;
    } else {
        m_lowerF = lower;
        m_upperF = upper;
        m_following = true;
    }
    // Rounding happens on the way out. If the rounded bound were carried on instead, a small share
    // would stall: 0.1 of a distance of 4 is 0.4, which rounds back to no move.
    m_lower = static_cast<uint16_t>(m_lowerF + 0.5f);
    m_upper = static_cast<uint16_t>(m_upperF + 0.5f);
}

void ImageBuilder::setSize(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
    m_pixels = width * height;
    // Rounds up to a multiple of 4: 382 becomes 384, and 384 stays.
    m_stride = (width + 3) & ~3u;
}

int ImageBuilder::changeScale(float v, float lo, float hi, float outLo, float outHi) {
    if (v > hi) return static_cast<int>(outHi);
    // An empty or reversed range ends here, before the division by hi - lo.
    if (v < lo || hi <= lo) return static_cast<int>(outLo);
    // The result is truncated: 1000 on a scale of 800 to 1200 gives 119.5 and so index 119.
    return static_cast<int>(outLo + (outHi - outLo) * (v - lo) / (hi - lo));
}

void ImageBuilder::convertTemperatureToPalette(const uint16_t* temps, uint8_t* rgb) {
    if (m_pixels == 0) return;
    if (m_dynamic && !m_locked) followImage(temps);
    const float lo = m_lower, hi = m_upper;
    for (uint32_t y = 0; y < m_height; ++y) {
        const uint16_t* row = temps + static_cast<size_t>(y) * m_width;
        uint8_t* out = rgb + static_cast<size_t>(y) * m_stride * 3;
        for (uint32_t x = 0; x < m_width; ++x) {
            const uint8_t index = static_cast<uint8_t>(changeScale(row[x], lo, hi, 0.0f, PaletteSize - 1));
            out[3 * x] = m_palette[index][0];
            out[3 * x + 1] = m_palette[index][1];
            out[3 * x + 2] = m_palette[index][2];
        }
    }
}

void ImageBuilder::drawCrosshair(uint8_t* rgb, uint32_t x, uint32_t y) const {
    // Signed 64-bit coordinates let x - 3 go below zero at the left edge instead of wrapping to a
    // huge column.
    auto set = [&](int64_t px, int64_t py) {
        if (px < 0 || py < 0 || px >= m_width || py >= m_height) return;
        uint8_t* p = rgb + (static_cast<size_t>(py) * m_stride + static_cast<size_t>(px)) * 3;
        p[0] = 0;
        p[1] = 255;
        p[2] = 0;
    };
    for (int d = -3; d <= 3; ++d) {
        set(static_cast<int64_t>(x) + d, y);
        set(x, static_cast<int64_t>(y) + d);
    }
}

}  // namespace calorix
