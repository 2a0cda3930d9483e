// The viewer's picture, composed in memory so that the window and a snapshot show the same: the
// coloured temperature image in its true aspect ratio on the left, and in the column beside it a
// colour bar with its scale in degrees C; markers and labels over both. Labels are white on a
// dark backing, readable on any colour.
#ifndef IMGPROC_PICTURE_VIEWERPICTURE_H
#define IMGPROC_PICTURE_VIEWERPICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vizor {

class ViewerPicture {
public:
    static constexpr uint32_t Width = 960;
    static constexpr uint32_t Height = 600;
    // The column on the right that holds the colour bar, its scale and the image's extremes.
    static constexpr uint32_t SideWidth = 160;
    static const uint8_t HotMarker[3];
    static const uint8_t ColdMarker[3];

    struct Area {
        uint32_t x;
        uint32_t y;
        uint32_t width;
        uint32_t height;
    };

    ViewerPicture();

    // The image gets the largest area of its own aspect ratio left of the side column, centred
    // vertically.
    void setImageSize(uint32_t width, uint32_t height);
    const Area& imageArea() const { return m_image; }
    const Area& barArea() const { return m_bar; }
    // The picture's position of an image pixel's centre.
    uint32_t viewX(uint32_t imageX) const;
    uint32_t viewY(uint32_t imageY) const;

    void clear();
    // An image of the size set, rows `stride` pixels apart, scaled into the image area.
    void drawImage(const uint8_t* rgb, uint32_t stride);
    // The bar runs from `lower` (bottom) to `upper` (top), degrees C, through the palette's entries.
    void drawColourBar(const uint8_t (*palette)[3], float lower, float upper);
    // A square frame around an image pixel, with its label beside it inside the image area.
    void drawMarker(uint32_t imageX, uint32_t imageY, const uint8_t colour[3], const char* label);
    // Its upper left corner at (x, y), counted from the top.
    void drawLabel(const char* text, int64_t x, int64_t y);
    // A dark backing for a canvas text of `chars` characters whose base line starts at (x, y)
    // counted from the lower left corner, as canvases place their texts.
    void drawBacking(uint32_t x, uint32_t y, size_t chars);

    const uint8_t* data() const { return m_rgb.data(); }

private:
    void fill(int64_t left, int64_t top, int64_t right, int64_t bottom, const uint8_t colour[3]);
    void drawScale(float lower, float upper);

    std::vector<uint8_t> m_rgb;
    uint32_t m_sourceWidth = 0;
    uint32_t m_sourceHeight = 0;
    Area m_image{0, 0, 0, 0};
    Area m_bar{0, 0, 0, 0};
    // The image column shown in each column of the image area.
    std::vector<uint32_t> m_columns;
};

}  // namespace vizor

#endif
