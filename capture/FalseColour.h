// The false colour picture of a camera: the class stage spreads the colour range (fixed, or found
// in each frame by one of its automatic modes) over its 240 classes, and each class is painted
// with its entry of the palette (the colouring's built-in "Iron", or one read from a palette
// file). Markers show the hot and cold spots. Used under its camera's lock, between frames.
#ifndef THERMAL_CAPTURE_FALSECOLOUR_H
#define THERMAL_CAPTURE_FALSECOLOUR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "OpT2Cl.h"
#include "palette.h"
#include "thermal_capture.h"

class FalseColour {
public:
    static constexpr int32_t Classes = 240;

    FalseColour();

    // The stage and the span the colour range may take (the temperature table's); false when the
    // stage refuses it.
    bool Attach(OpTemp2Class* stage, float lowest, float highest);

    // TCAP_OK or a code, with the words in *why; nothing changes on a failure.
    int SetPalette(const char* name, std::string* why);
    int SetRange(int32_t mode, float min, float max, std::string* why);
    void GetRange(int32_t* mode, float* min, float* max) const;
    void SetMarkers(bool on) { m_markers = on; }
    void SetColourBar(bool on) { m_bar = on; }

    // Paints a class image of the stage into packed RGB, three bytes a pixel.
    void Paint(const int16_t* classes, size_t pixels, uint8_t* rgb) const;
    // Crosshairs on the spots found, when markers are on.
    void MarkSpots(uint8_t* rgb, uint32_t width, uint32_t height, const tcap_spot& hot, const tcap_spot& cold) const;
    // When the colour bar is on: the palette from the range's lowest temperature (bottom) to its
    // highest (top) in a strip along the right edge, framed in white and labelled with both ends,
    // as the viewer's side column shows it, for pictures that have no room beside the image.
    void DrawBar(uint8_t* rgb, uint32_t width, uint32_t height) const;

private:
    // The palette's colour of each class, and after them the colour of an invalid pixel.
    void TakeColours(const TYUVPalette& palette);

    OpTemp2Class* m_stage = nullptr;
    float m_lowest = 0.0f;
    float m_highest = 0.0f;
    int32_t m_mode = TCAP_RANGE_MINMAX;
    bool m_markers = false;
    bool m_bar = false;
    std::array<uint8_t, (Classes + 1) * 3> m_colours{};
};

#endif
