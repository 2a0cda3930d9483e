// The viewer's false-colour palettes.
#ifndef IMGPROC_PICTURE_PALETTE_H
#define IMGPROC_PICTURE_PALETTE_H

#include <cstdint>

namespace calorix {

constexpr int PaletteSize = 240;

// "Iron": 240 entries of red, green, blue from 0 (coldest: dark blue) through violet, red, orange
// and yellow to 239 (hottest: nearly white).
extern const uint8_t (&Iron)[PaletteSize][3];

// The palettes the viewer offers, Iron first; each runs from the coldest entry to the hottest.
struct NamedPalette {
    const char* name;
    const uint8_t (*rgb)[3];
};
constexpr int PaletteCount = 3;
extern const NamedPalette Palettes[PaletteCount];

}  // namespace calorix

#endif
