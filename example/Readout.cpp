/*
 * Turns raw pixels into degrees and text; NaN stands for a missing temperature from the pixel
 * through to the printed dashes.
 */
#include "Readout.h"

#include <cmath>
#include <cstdio>

#include "BitmapFont.h"

namespace readout {

// The subtraction is done in int, so 990 gives -1.0.
double Celsius(uint16_t value) { return value == InvalidPixel ? NAN : (value - 1000) * 0.1; }

double AreaMean(const uint16_t* temps, uint32_t w, uint32_t h, int32_t x, int32_t y, int32_t half) {
    int64_t sum = 0, count = 0;
    // 64-bit coordinates keep y + half from overflowing and can go below 0.
    for (int64_t py = static_cast<int64_t>(y) - half; py <= static_cast<int64_t>(y) + half; ++py)
        for (int64_t px = static_cast<int64_t>(x) - half; px <= static_cast<int64_t>(x) + half; ++px) {
            if (px < 0 || py < 0 || px >= w || py >= h || temps[px + w * py] == InvalidPixel) continue;
            sum += temps[px + w * py];
            ++count;
        }
    // Sums of 1240 and 1250 average 1245, so 24.5.
    return count == 0 ? NAN : (static_cast<double>(sum) / static_cast<double>(count) - 1000) * 0.1;
}

void Range(const uint16_t* temps, size_t pixels, double* lowest, double* highest) {
    *lowest = *highest = NAN;
    // fmin and fmax ignore a single NaN, so the NaN start and invalid pixels drop out.
    for (size_t i = 0; i < pixels; ++i) {
        *lowest = std::fmin(*lowest, Celsius(temps[i]));
        *highest = std::fmax(*highest, Celsius(temps[i]));
    }
}

std::string Text(double celsius) {
    if (std::isnan(celsius)) return "--";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%cC", celsius, vizor::BitmapFont::Degree);
    return text;
}

}  // namespace readout
