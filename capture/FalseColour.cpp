/*
 * Turns class images into RGB through a table of 241 colours, and draws crosshairs and a colour
 * bar over the result. Attach has to succeed first, because SetRange, GetRange and a visible bar
 * use the stage without testing it for null. SetRange acts on the stage and so on the class images
 * it makes, while SetPalette only refills the table that Paint and DrawBar read. Paint writes each
 * pixel it is given, so MarkSpots and DrawBar have to follow it for each picture.
 */
#include "FalseColour.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "BitmapFont.h"
#include "Describe.h"
#include "Linux_IO.h"
#include "ViewerPicture.h"

namespace {

// The class stage's automatic modes for TCAP_RANGE_MINMAX, _SIGMA and _3SIGMA; 1 is its fixed range.
constexpr uint8_t kFixedRange = 1;
// Indexed by mode - 1, so the three automatic modes must stay numbered from 1 in this order.
constexpr uint8_t kAutomaticModes[] = {2, 3, 4};
constexpr int kMarkerArm = 4;
// The colour bar's strip: its width in parts of the picture's (at least kBarMin pixels), and its
// distance from the picture's edges.
constexpr uint32_t kBarParts = 32;
constexpr uint32_t kBarMin = 4;
constexpr uint32_t kBarMargin = 2;
constexpr uint8_t kWhite[3] = {255, 255, 255};
constexpr uint8_t kBlack[3] = {0, 0, 0};

void Fill(uint8_t* rgb, uint32_t width, uint32_t height, int64_t left, int64_t top, int64_t right, int64_t bottom,
          const uint8_t colour[3]) {
    // Callers may pass edges outside the picture: clipping happens here in signed 64 bits, and a
    // rectangle wholly outside becomes empty and paints nothing.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, width);
    bottom = std::min<int64_t>(bottom, height);
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x) std::memcpy(rgb + 3 * (static_cast<size_t>(y) * width + x), colour, 3);
}

// A label on a dark backing, its upper right corner at (right, top).
void Label(uint8_t* rgb, uint32_t width, uint32_t height, float celsius, int64_t right, int64_t top) {
    char text[24];
    std::snprintf(text, sizeof text, "%.0f%cC", celsius, vizor::BitmapFont::Degree);
    const int64_t left = right - vizor::BitmapFont::Width(text);
    // The backing reaches one pixel beyond the text on each side; Draw is given the text's bottom
    // row, not its top.
    Fill(rgb, width, height, left - 1, top - 1, right + 1, top + vizor::BitmapFont::Height + 1, kBlack);
    vizor::BitmapFont::Draw(rgb, width, height, text, left, top + vizor::BitmapFont::Height - 1, kWhite);
}

}  // namespace

FalseColour::FalseColour() {
    TYUVPalette iron;
    iron.LoadDefault();
    TakeColours(iron);
}

bool FalseColour::Attach(OpTemp2Class* stage, float lowest, float highest) {
    m_stage = stage;
    m_lowest = lowest;
    m_highest = highest;
    // The mode set here is the one m_mode starts with, so GetRange agrees with the stage before
    // any SetRange.
    return stage != nullptr && stage->SetRangeLimits(lowest, highest) == S_OK &&
           stage->SetAutoRangeMode(kAutomaticModes[TCAP_RANGE_MINMAX - 1]) == S_OK;
}

void FalseColour::TakeColours(const TYUVPalette& palette) {
    // Runs one past the last class to fill the invalid pixel's slot, 240. With a palette of 120
    // entries, classes 120 to 239 all take entry 119.
    for (int32_t j = 0; j <= Classes; ++j) {
        // Classes beyond a short palette take its last entry; an invalid pixel its first.
        const int32_t entry = j == Classes ? 0 : std::min(j, palette.Count - 1);
        const TRGBPixel& p = palette.RGB[entry];
        m_colours[3 * j] = p.R;
        m_colours[3 * j + 1] = p.G;
        m_colours[3 * j + 2] = p.B;
    }
}

int FalseColour::SetPalette(const char* name, std::string* why) {
    if (name == nullptr) {
        *why = "no palette given (palette is NULL)";
        return TCAP_E_INVALIDARG;
    }
    // Loaded into a local palette, so a file that is refused leaves the colours in use as they
    // were.
    TYUVPalette palette;
    if (strcasecmp(name, "iron") == 0) {
        palette.LoadDefault();
    } else if (palette.LoadPaletteFromFile(PathToWide(name).c_str()) != 0 || palette.Count <= 0) {
        *why = std::string("palette \"") + name + "\" is neither \"iron\" nor a palette file that can be read";
        return TCAP_E_INVALIDARG;
    }
    TakeColours(palette);
    return TCAP_OK;
}

int FalseColour::SetRange(int32_t mode, float min, float max, std::string* why) {
    if (mode < TCAP_RANGE_FIXED || mode > TCAP_RANGE_3SIGMA) {
        *why = "colour range mode " + std::to_string(mode) + " is not TCAP_RANGE_FIXED, _MINMAX, _SIGMA or _3SIGMA";
        return TCAP_E_INVALIDARG;
    }
    // The negated test also refuses NaN, which fails each comparison. In the automatic modes min
    // and max are ignored.
    if (mode == TCAP_RANGE_FIXED && !(min >= m_lowest && max <= m_highest && min < max)) {
        *why = "colour range " + Number(min) + " to " + Number(max) + " degrees C is not a range within the table's " +
               Number(m_lowest) + " to " + Number(m_highest);
        return TCAP_E_INVALIDARG;
    }
    const bool statistics = mode == TCAP_RANGE_SIGMA || mode == TCAP_RANGE_3SIGMA;
    m_stage->SetAutoRangeMode(mode == TCAP_RANGE_FIXED ? kFixedRange : kAutomaticModes[mode - 1]);
    m_stage->SetEnableMeanAndSigma(statistics);
    if (mode == TCAP_RANGE_FIXED) m_stage->SetMinMax(min, max);
    m_mode = mode;
    return TCAP_OK;
}

void FalseColour::GetRange(int32_t* mode, float* min, float* max) const {
    *mode = m_mode;
    m_stage->GetMinMax(min, max);
}

void FalseColour::Paint(const int16_t* classes, size_t pixels, uint8_t* rgb) const {
    const uint8_t* colours = m_colours.data();
    for (size_t i = 0; i < pixels; ++i) {
        // As unsigned, a negative class becomes a large number (-1 is 65535), so one comparison
        // sends both negative and too large classes to the invalid colour.
        const auto c = static_cast<uint16_t>(classes[i]);
        std::memcpy(rgb + 3 * i, colours + 3 * (c < Classes ? c : Classes), 3);
    }
}

void FalseColour::MarkSpots(uint8_t* rgb, uint32_t width, uint32_t height, const tcap_spot& hot,
                            const tcap_spot& cold) const {
    if (!m_markers) return;
    const auto mark = [&](const tcap_spot& spot, const uint8_t colour[3]) {
        if (spot.found == 0) return;
        // Each arm is clipped pixel by pixel, so a spot in a corner still shows the part of its
        // cross inside the picture.
        for (int d = -kMarkerArm; d <= kMarkerArm; ++d)
            for (const auto& at : {std::make_pair(spot.x + d, spot.y), std::make_pair(spot.x, spot.y + d)}) {
                if (at.first < 0 || at.second < 0 || at.first >= static_cast<int64_t>(width) ||
                    at.second >= static_cast<int64_t>(height))
                    continue;
                std::memcpy(rgb + 3 * (static_cast<size_t>(at.second) * width + static_cast<size_t>(at.first)), colour, 3);
            }
    };
    // Cold is drawn last and wins where the crosses overlap.
    mark(hot, vizor::ViewerPicture::HotMarker);
    mark(cold, vizor::ViewerPicture::ColdMarker);
}

void FalseColour::DrawBar(uint8_t* rgb, uint32_t width, uint32_t height) const {
    const uint32_t barWidth = std::max(kBarMin, width / kBarParts);
    if (!m_bar || width < barWidth + 4 * kBarMargin || height < 4 * kBarMargin + 2) return;
    // For 320 x 240 the strip is 10 wide, columns 307 to 316 and rows 3 to 236; its frame takes
    // one pixel more on each side, leaving two free at the picture's edge.
    const int64_t right = width - kBarMargin - 1, left = right - barWidth;
    const int64_t top = kBarMargin + 1, bottom = height - kBarMargin - 1;
    Fill(rgb, width, height, left - 1, top - 1, right + 1, bottom + 1, kWhite);
    const int64_t rows = bottom - top;
    // With 234 rows, row 0 takes class 239, row 117 takes 116 * 239 / 233 = 118 and row 233 takes
    // class 0.
    for (int64_t row = 0; row < rows; ++row) {
        // The bottom row shows the coldest class, the top row the hottest.
        const int64_t entry = rows > 1 ? (rows - 1 - row) * (Classes - 1) / (rows - 1) : 0;
        Fill(rgb, width, height, left, top + row, right, top + row + 1, m_colours.data() + 3 * entry);
    }
    // Read from the stage at drawing time, since the automatic modes move the range from frame to
    // frame.
    float lower = 0.0f, upper = 0.0f;
    m_stage->GetMinMax(&lower, &upper);
    Label(rgb, width, height, upper, left - 2, top);
    Label(rgb, width, height, lower, left - 2, bottom - vizor::BitmapFont::Height);
}
