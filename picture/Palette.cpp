/*
 * Computes the palettes at compile time by interpolating between a few anchor colours, then
 * publishes the finished tables through a reference and a list of names.
 */
#include "Palette.h"

#include <array>

namespace calorix {

namespace {

// Indices in a list must rise strictly from 0 to PaletteSize - 1. A repeated index would make the
// span zero, and entries outside the anchors would stay black.
struct Anchor {
    int index;
    uint8_t rgb[3];
};

// The palette runs straight between these entries.
constexpr Anchor kIronAnchors[] = {
    {0, {0, 0, 46}},       {32, {15, 0, 119}},    {64, {130, 0, 157}},   {96, {202, 18, 134}},
    {128, {236, 84, 9}},   {160, {251, 150, 0}},  {192, {254, 219, 19}}, {224, {255, 248, 197}},
    {239, {255, 248, 223}},
};
constexpr Anchor kRainbowAnchors[] = {
    {0, {0, 0, 128}},   {40, {0, 0, 255}},   {80, {0, 255, 255}},  {120, {0, 255, 0}},
    {160, {255, 255, 0}}, {200, {255, 96, 0}}, {239, {255, 0, 0}},
};
// Ending at level 239 makes each grey level equal to its index.
constexpr Anchor kGreyAnchors[] = {{0, {0, 0, 0}}, {239, {239, 239, 239}}};

struct Table {
    uint8_t rgb[PaletteSize][3];
};

template <int anchors>
constexpr Table Build(const Anchor (&kAnchors)[anchors]) {
    Table t{};
    for (int a = 0; a + 1 < anchors; ++a) {
        const Anchor& lo = kAnchors[a];
        const Anchor& hi = kAnchors[a + 1];
        const int span = hi.index - lo.index;
        // Both ends are included, so an inner anchor is written twice with the same colour, and
        // the last anchor is reached.
        for (int i = lo.index; i <= hi.index; ++i)
            for (int c = 0; c < 3; ++c) {
                // Iron's blue falls from 134 at 96 to 9 at 128: for entry 97 the step is -125, the
                // delta -(141 / 32) = -4, and the result 130.
                const int step = (hi.rgb[c] - lo.rgb[c]) * (i - lo.index);
                // Rounded to the nearest step, symmetric for falling channels.
                const int delta = step >= 0 ? (step + span / 2) / span : -((-step + span / 2) / span);
                t.rgb[i][c] = static_cast<uint8_t>(lo.rgb[c] + delta);
            }
    }
    return t;
}

constexpr Table kIron = Build(kIronAnchors);
constexpr Table kRainbow = Build(kRainbowAnchors);
constexpr Table kGrey = Build(kGreyAnchors);

}  // namespace

const uint8_t (&Iron)[PaletteSize][3] = kIron.rgb;

const NamedPalette Palettes[PaletteCount] = {{"iron", kIron.rgb}, {"rainbow", kRainbow.rgb}, {"grey", kGrey.rgb}};

}  // namespace calorix
