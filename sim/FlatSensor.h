// A noise-free sensor with the same response in every pixel, for scenes given as temperatures:
// with the flag open, a pixel that sees temperature T reads Zero + E(T) - E(T_flag), E being the
// radiation model of one calibrated range; with the flag closed (or moving) it reads Zero. A
// chain calibrated with that range therefore measures the scene exactly.
#ifndef IMGPROC_SIM_FLATSENSOR_H
#define IMGPROC_SIM_FLATSENSOR_H

#include <cstdint>
#include <functional>

#include "Cali.h"
#include "VirtualStream.h"

class FlatSensor {
public:
    static constexpr double Zero = 8000.0;

    // Degrees C at pixel (x, y) of a width x height image, t seconds into the stream.
    using Scene = std::function<double(int32_t x, int32_t y, int32_t width, int32_t height, double t)>;

    static VirtualStream::PixelSource Source(const TempTableParams& params, float min, float max, Scene scene);
};

#endif
