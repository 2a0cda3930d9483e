// One temperature image in degrees C, as the tools hand it to their writers; NaN marks a pixel
// without a valid temperature.
#ifndef IMGPROC_TOOLS_TEMPERATUREIMAGE_H
#define IMGPROC_TOOLS_TEMPERATUREIMAGE_H

#include <cstdint>
#include <vector>

#include "ImgProc.h"

struct TemperatureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    // The frame's number in its recording or stream.
    uint32_t index = 0;
    std::vector<double> celsius;

    // The manager's current temperature image; false when it has none.
    bool Take(ImageProcessing& ip, uint32_t frameIndex);
};

#endif
