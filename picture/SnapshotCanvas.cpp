/*
 * Composes the view in a memory buffer: the image first, scaled to the view, then the texts over
 * it, after which the buffer can be read or encoded. The buffer is not cleared between draws, so
 * when an image has an unsupported channel count or a zero side, the texts go over the earlier
 * pixels.
 */
#include "SnapshotCanvas.h"

#include <cstring>

#include "BitmapFont.h"
#include "PngWriter.h"

namespace vizor {

SnapshotCanvas::SnapshotCanvas(uint32_t width, uint32_t height)
    : Canvas(width, height), m_picture(static_cast<size_t>(width) * height * 3, 0) {}

void SnapshotCanvas::draw(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) {
    if (SupportedChannels(channels) && width != 0 && height != 0) drawImage(data, width, height, channels);
    for (int i = 0; i < textCount(); ++i)
        if (text(i).text[0] != '\0') drawText(text(i));
    m_drawn = true;
}

void SnapshotCanvas::drawImage(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) {
    // Here source and buffer have the same layout, so one copy replaces the scaling; source rows
    // are taken as tightly packed.
    if (width == m_viewWidth && height == m_viewHeight && channels == 3) {
        std::memcpy(m_picture.data(), data, m_picture.size());
        return;
    }
    // Nearest pixel, as the window's pixel zoom does.
    for (uint32_t vy = 0; vy < m_viewHeight; ++vy) {
        // Multiplying before dividing keeps the row in range: with 288 image rows in a view of
        // 600, view row 599 takes row 287.
        const size_t sy = static_cast<size_t>(vy) * height / m_viewHeight;
        uint8_t* out = &m_picture[static_cast<size_t>(vy) * m_viewWidth * 3];
        for (uint32_t vx = 0; vx < m_viewWidth; ++vx) {
            const size_t sx = static_cast<size_t>(vx) * width / m_viewWidth;
            const uint8_t* in = data + (sy * width + sx) * channels;
            out[3 * vx] = in[0];
            // A one-channel pixel repeats its single byte, which gives grey; in[1] would belong to
            // the next pixel.
            out[3 * vx + 1] = in[channels == 3 ? 1 : 0];
            out[3 * vx + 2] = in[channels == 3 ? 2 : 0];
        }
    }
}

// With 600 view rows, y = 10 becomes row 589. The signed 64-bit subtraction lets a y above the
// view go negative instead of wrapping.
void SnapshotCanvas::drawText(const Text& t) {
    static constexpr uint8_t kGreen[3] = {0, 255, 0};
    // (t.x, t.y) is the left end of the base line, counted from the lower left corner.
    BitmapFont::Draw(m_picture.data(), m_viewWidth, m_viewHeight, t.text, t.x, static_cast<int64_t>(m_viewHeight) - 1 - t.y,
                     kGreen);
}

bool SnapshotCanvas::encodePng(std::vector<uint8_t>* png) const {
    return m_drawn && EncodePng(png, m_picture.data(), m_viewWidth, m_viewHeight);
}

}  // namespace vizor
