#include "ViewerPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BitmapFont.h"

namespace vizor {

namespace {

constexpr uint8_t kBlack[3] = {0, 0, 0};
constexpr uint8_t kWhite[3] = {255, 255, 255};
// Around a label's text.
constexpr int kPad = 3;
// The colour bar in the side column.
constexpr uint32_t kBarLeft = 12;
constexpr uint32_t kBarWidth = 24;
constexpr uint32_t kBarTop = 50;
constexpr uint32_t kBarHeight = 500;
constexpr uint32_t kTickLength = 8;
// About this many labelled ticks on the scale.
constexpr float kTicks = 6.0f;
// Half the side of a marker's frame, and the frame's thickness.
constexpr int kMarkerHalf = 9;
constexpr int kMarkerLine = 2;

// A step of 1, 2 or 5 times a power of ten that divides the span into about kTicks parts.
float TickStep(float span) {
    const float raw = span / kTicks;
    const float magnitude = std::pow(10.0f, std::floor(std::log10(raw)));
    for (float m : {1.0f, 2.0f, 5.0f})
        if (m * magnitude >= raw) return m * magnitude;
    return 10.0f * magnitude;
}

}  // namespace

const uint8_t ViewerPicture::HotMarker[3] = {255, 0, 255};
const uint8_t ViewerPicture::ColdMarker[3] = {0, 255, 255};

ViewerPicture::ViewerPicture() : m_rgb(static_cast<size_t>(Width) * Height * 3, 0) {
    m_bar = {Width - SideWidth + kBarLeft, kBarTop, kBarWidth, kBarHeight};
}

void ViewerPicture::setImageSize(uint32_t width, uint32_t height) {
    m_sourceWidth = width;
    m_sourceHeight = height;
    if (width == 0 || height == 0) {
        m_image = {0, 0, 0, 0};
        return;
    }
    const double scale = std::min(static_cast<double>(Width - SideWidth) / width, static_cast<double>(Height) / height);
    const auto w = static_cast<uint32_t>(std::lround(width * scale));
    const auto h = static_cast<uint32_t>(std::lround(height * scale));
    m_image = {0, (Height - h) / 2, w, h};
    m_columns.resize(w);
    for (uint32_t vx = 0; vx < w; ++vx) m_columns[vx] = static_cast<uint32_t>(static_cast<uint64_t>(vx) * width / w);
}

uint32_t ViewerPicture::viewX(uint32_t imageX) const {
    return m_image.x + static_cast<uint32_t>((2 * static_cast<uint64_t>(imageX) + 1) * m_image.width / (2 * m_sourceWidth));
}

uint32_t ViewerPicture::viewY(uint32_t imageY) const {
    return m_image.y + static_cast<uint32_t>((2 * static_cast<uint64_t>(imageY) + 1) * m_image.height / (2 * m_sourceHeight));
}

void ViewerPicture::clear() { std::memset(m_rgb.data(), 0, m_rgb.size()); }

void ViewerPicture::fill(int64_t left, int64_t top, int64_t right, int64_t bottom, const uint8_t colour[3]) {
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, Width);
    bottom = std::min<int64_t>(bottom, Height);
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x) {
            uint8_t* p = &m_rgb[(static_cast<size_t>(y) * Width + static_cast<size_t>(x)) * 3];
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
        }
}

void ViewerPicture::drawImage(const uint8_t* rgb, uint32_t stride) {
    if (m_image.width == 0) return;
    // Nearest pixel, as the window's pixel zoom does: a picture row is composed once per image
    // row and copied for the picture rows that show the same image row.
    size_t lastRow = SIZE_MAX;
    const uint8_t* composed = nullptr;
    for (uint32_t vy = 0; vy < m_image.height; ++vy) {
        const size_t sy = static_cast<size_t>(vy) * m_sourceHeight / m_image.height;
        uint8_t* out = &m_rgb[((static_cast<size_t>(m_image.y) + vy) * Width + m_image.x) * 3];
        if (sy == lastRow) {
            std::memcpy(out, composed, static_cast<size_t>(m_image.width) * 3);
            continue;
        }
        const uint8_t* in = rgb + sy * stride * 3;
        for (uint32_t vx = 0; vx < m_image.width; ++vx) {
            const uint32_t sx = m_columns[vx];
            out[3 * vx] = in[3 * sx];
            out[3 * vx + 1] = in[3 * sx + 1];
            out[3 * vx + 2] = in[3 * sx + 2];
        }
        lastRow = sy;
        composed = out;
    }
}

void ViewerPicture::drawColourBar(const uint8_t (*palette)[3], float lower, float upper) {
    const Area& b = m_bar;
    fill(b.x - 1, b.y - 1, b.x + b.width + 1, b.y + b.height + 1, kWhite);
    for (uint32_t row = 0; row < b.height; ++row) {
        // The bottom row is the palette's first entry, the top row its last.
        const uint32_t index = (b.height - 1 - row) * 239 / (b.height - 1);
        fill(b.x, b.y + row, b.x + b.width, b.y + row + 1, palette[index]);
    }
    drawScale(lower, upper);
}

void ViewerPicture::drawScale(float lower, float upper) {
    const Area& b = m_bar;
    const int64_t bottom = b.y + b.height - 1;
    const float span = upper - lower;
    if (!(span > 0.0f)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f%cC", lower, BitmapFont::Degree);
        drawLabel(text, b.x + b.width + kTickLength + 4, bottom - BitmapFont::Height / 2);
        return;
    }
    const float step = TickStep(span);
    for (float t = std::ceil(lower / step) * step; t <= upper + step * 1e-3f; t += step) {
        const auto y = static_cast<int64_t>(std::lround(bottom - (t - lower) / span * (b.height - 1)));
        fill(b.x + b.width, y, b.x + b.width + kTickLength, y + 1, kWhite);
        char text[32];
        std::snprintf(text, sizeof text, step < 1.0f ? "%.1f%cC" : "%.0f%cC", std::fabs(t) < step * 1e-3f ? 0.0f : t,
                      BitmapFont::Degree);
        drawLabel(text, b.x + b.width + kTickLength + 4, y - BitmapFont::Height / 2);
    }
}

void ViewerPicture::drawLabel(const char* text, int64_t x, int64_t y) {
    fill(x - kPad, y - kPad, x + BitmapFont::Width(text) + kPad, y + BitmapFont::Height + kPad, kBlack);
    BitmapFont::Draw(m_rgb.data(), Width, Height, text, x, y + BitmapFont::Height - 1, kWhite);
}

void ViewerPicture::drawBacking(uint32_t x, uint32_t y, size_t chars) {
    // Wide and deep enough for both fonts: the window's 9 x 15 one reaches 3 rows below its base
    // line. Kept tight above, where a measuring point's crosshair ends just over its text.
    const int64_t baseline = static_cast<int64_t>(Height) - 1 - y;
    fill(static_cast<int64_t>(x) - kPad, baseline - BitmapFont::Height, x + chars * BitmapFont::Advance + kPad,
         baseline + 4 + kPad, kBlack);
}

void ViewerPicture::drawMarker(uint32_t imageX, uint32_t imageY, const uint8_t colour[3], const char* label) {
    const int64_t cx = viewX(imageX), cy = viewY(imageY);
    const int64_t outer = kMarkerHalf + kMarkerLine;
    // A black edge on both sides of the coloured frame keeps it visible on any colour.
    auto frame = [&](int64_t half, int64_t line, const uint8_t* c) {
        fill(cx - half - line, cy - half - line, cx + half + line + 1, cy - half, c);
        fill(cx - half - line, cy + half + 1, cx + half + line + 1, cy + half + line + 1, c);
        fill(cx - half - line, cy - half, cx - half, cy + half + 1, c);
        fill(cx + half + 1, cy - half, cx + half + line + 1, cy + half + 1, c);
    };
    frame(kMarkerHalf - 1, 1, kBlack);
    frame(kMarkerHalf, kMarkerLine, colour);
    frame(outer, 1, kBlack);
    const int64_t width = BitmapFont::Width(label);
    const Area& a = m_image;
    int64_t x = cx + outer + 2 + kPad;
    if (x + width + kPad > a.x + a.width) x = cx - outer - 2 - kPad - width;
    const int64_t y = std::min<int64_t>(std::max<int64_t>(cy - BitmapFont::Height / 2, a.y + kPad),
                                        a.y + a.height - BitmapFont::Height - kPad);
    drawLabel(label, x, y);
}

}  // namespace vizor
