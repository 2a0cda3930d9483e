// Turns a temperature image (resolution mode 1: T * 10 + 1000) into an RGB image with a palette
// (Iron unless chosen otherwise), over a fixed or a dynamic temperature scale, and draws
// crosshairs into it. The dynamic scale runs from the image's smallest to its largest value (of
// its valid pixels: 0x8000 marks one without a temperature); it may follow them gradually, so that the colours do not change their meaning from frame to frame,
// and it may be locked where it is.
// RGB rows are `stride` pixels apart; stride is the width rounded up to a multiple of 4.
#ifndef IMGPROC_PICTURE_IMAGEBUILDER_H
#define IMGPROC_PICTURE_IMAGEBUILDER_H

#include <cstdint>

namespace calorix {

class ImageBuilder {
public:
    ImageBuilder();
    void setTemperatureRange(float min, float max);
    // Off: back to the bounds set last by setTemperatureRange (initially -20 to +20 degrees C).
    void setDynamicScaling(bool on);
    // Each frame the dynamic bounds narrow by this share (0 < share <= 1) of the way to the
    // image's smallest and largest value, and widen to them at once; 1, the default, takes them as
    // they are. The first image after dynamic scaling is switched on is taken as it is.
    void setScaleFollowing(float share);
    // Locked: the dynamic bounds stay where they are until unlocked.
    void lockRange(bool locked) { m_locked = locked; }
    bool isRangeLocked() const { return m_locked; }
    void setPalette(const uint8_t (*palette)[3]) { m_palette = palette; }
    void setSize(uint32_t width, uint32_t height);
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    uint32_t getStride() const { return m_stride; }
    uint16_t getLowerBound() const { return m_lower; }
    uint16_t getUpperBound() const { return m_upper; }

    // rgb holds stride x height x 3 bytes; the padding pixels of each row are not written.
    void convertTemperatureToPalette(const uint16_t* temps, uint8_t* rgb);
    // Green lines of 7 pixels through (x, y); the parts outside the image are left out.
    void drawCrosshair(uint8_t* rgb, uint32_t x, uint32_t y) const;

    static int changeScale(float v, float lo, float hi, float outLo, float outHi);

private:
    void followImage(const uint16_t* temps);

    const uint8_t (*m_palette)[3];
    bool m_dynamic = false;
    bool m_locked = false;
    // The dynamic bounds between frames, unrounded.
    bool m_following = false;
    float m_share = 1.0f;
    float m_lowerF = 0.0f;
    float m_upperF = 0.0f;
    uint16_t m_lower = 800;
    uint16_t m_upper = 1200;
    uint16_t m_fixedLower = 800;
    uint16_t m_fixedUpper = 1200;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_pixels = 0;
    uint32_t m_stride = 0;
};

}  // namespace calorix

#endif
