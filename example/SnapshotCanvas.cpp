#include "SnapshotCanvas.h"

#include "PngWriter.h"

namespace vizor {

namespace {

// Glyphs of 5 x 7 dots, one byte per row, bit 4 the leftmost dot; drawn at twice the size, so
// that a text is as tall as the window's 9 x 15 font.
constexpr int kGlyphRows = 7;
constexpr int kScale = 2;
constexpr int kAdvance = 6 * kScale;

struct Glyph {
    char c;
    uint8_t rows[kGlyphRows];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
};

// Null for characters without a glyph: they are drawn as blanks.
const Glyph* Find(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

}  // namespace

SnapshotCanvas::SnapshotCanvas(uint32_t width, uint32_t height)
    : Canvas(width, height), m_picture(static_cast<size_t>(width) * height * 3, 0) {}

void SnapshotCanvas::draw(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) {
    // Without a usable image the earlier pixels stay, and the texts are drawn over them.
    if (SupportedChannels(channels) && width != 0 && height != 0) drawImage(data, width, height, channels);
    for (int i = 0; i < textCount(); ++i)
        if (text(i).text[0] != '\0') drawText(text(i));
    m_drawn = true;
}

void SnapshotCanvas::drawImage(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) {
    // Nearest pixel, as the window's pixel zoom does.
    for (uint32_t vy = 0; vy < m_viewHeight; ++vy) {
        const size_t sy = static_cast<size_t>(vy) * height / m_viewHeight;
        uint8_t* out = &m_picture[static_cast<size_t>(vy) * m_viewWidth * 3];
        for (uint32_t vx = 0; vx < m_viewWidth; ++vx) {
            const size_t sx = static_cast<size_t>(vx) * width / m_viewWidth;
            const uint8_t* in = data + (sy * width + sx) * channels;
            out[3 * vx] = in[0];
            out[3 * vx + 1] = in[channels == 3 ? 1 : 0];
            out[3 * vx + 2] = in[channels == 3 ? 2 : 0];
        }
    }
}

void SnapshotCanvas::setPixel(int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= m_viewWidth || y >= m_viewHeight) return;
    uint8_t* p = &m_picture[(static_cast<size_t>(y) * m_viewWidth + static_cast<size_t>(x)) * 3];
    p[0] = 0;
    p[1] = 255;
    p[2] = 0;
}

void SnapshotCanvas::drawText(const Text& t) {
    // (t.x, t.y) is the left end of the base line, counted from the lower left corner.
    const int64_t baseline = static_cast<int64_t>(m_viewHeight) - 1 - t.y;
    int64_t left = t.x;
    for (const char* c = t.text; *c != '\0'; ++c, left += kAdvance) {
        const Glyph* g = Find(*c);
        if (g == nullptr) continue;
        for (int row = 0; row < kGlyphRows; ++row)
            for (int col = 0; col < 5; ++col) {
                if (!(g->rows[row] & (0x10 >> col))) continue;
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx)
                        setPixel(left + col * kScale + dx, baseline - (kGlyphRows - row) * kScale + 1 + dy);
            }
    }
}

bool SnapshotCanvas::savePng(const std::string& path) const {
    return m_drawn && WritePng(path, m_picture.data(), m_viewWidth, m_viewHeight);
}

}  // namespace vizor
