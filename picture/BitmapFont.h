// The viewer's own bitmap font, for pictures composed in memory: glyphs of 5 x 7 dots drawn at
// twice the size, so that a text is as tall as the window's 9 x 15 font. It knows digits, the
// lower-case letters, "C", the degree sign (Latin-1 0xB0, as the window's font has it) and
// - . + : , and the blank; other characters are drawn as blanks.
#ifndef IMGPROC_PICTURE_BITMAPFONT_H
#define IMGPROC_PICTURE_BITMAPFONT_H

#include <cstdint>

namespace vizor {

class BitmapFont {
public:
    static constexpr int Scale = 2;
    static constexpr int Advance = 6 * Scale;
    // From the top of the tallest glyph to the base line.
    static constexpr int Height = 7 * Scale;
    static constexpr char Degree = '\xB0';

    // Draws text into rgb (width x height pixels, top row first), the left end of its base line
    // at (left, baseline) counted from the top; what falls outside is left out.
    static void Draw(uint8_t* rgb, uint32_t width, uint32_t height, const char* text, int64_t left, int64_t baseline,
                     const uint8_t colour[3]);
    static uint32_t Width(const char* text);
};

}  // namespace vizor

#endif
