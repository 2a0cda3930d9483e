// The viewer's fixed false-colour palette.
#ifndef IMAGER_EXAMPLE_PALETTE_H
#define IMAGER_EXAMPLE_PALETTE_H

#include <cstdint>

namespace calorix {

constexpr int PaletteSize = 240;

// "Iron": 240 entries of red, green, blue from 0 (coldest: dark blue) through violet, red, orange
// and yellow to 239 (hottest: nearly white).
extern const uint8_t (&Iron)[PaletteSize][3];

}  // namespace calorix

#endif
