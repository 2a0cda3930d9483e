// What the viewer reads out of a temperature image of tenths of a degree with an offset of 1000:
// a pixel marked invalid (0x8000) has no temperature and counts for nothing.
#ifndef IMAGER_EXAMPLE_READOUT_H
#define IMAGER_EXAMPLE_READOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace readout {

constexpr uint16_t InvalidPixel = 0x8000;

// Degrees C of a pixel; NaN for an invalid one.
double Celsius(uint16_t value);
// The mean of the valid pixels among the (2 half + 1) x (2 half + 1) around (x, y) within the
// w x h image; NaN when there is none.
double AreaMean(const uint16_t* temps, uint32_t w, uint32_t h, int32_t x, int32_t y, int32_t half);
// The lowest and the highest valid temperature; NaN when there is none.
void Range(const uint16_t* temps, size_t pixels, double* lowest, double* highest);
// "24.5°C" with the viewer font's degree sign, "--" for NaN.
std::string Text(double celsius);

}  // namespace readout

#endif
