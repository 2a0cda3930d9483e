/*
 * Turns a temperature scene into raw values of 0 to 16383. Source builds one energy table up front
 * and returns a callback that sends the flag and scene temperatures of a frame through it.
 */
#include "FlatSensor.h"

#include <cmath>
#include <memory>
#include <utility>

#include "OpE2T.h"
#include "TempTable.h"

VirtualStream::PixelSource FlatSensor::Source(const TempTableParams& params, float min, float max, Scene scene) {
    // The callback shares ownership of the table, which therefore outlives this call.
    auto table = std::make_shared<TempTable>(OpEnergy2Temp::EnergyTableSize);
    table->CreatePrimaryTable(&params, min, max, false);
    return [table, scene = std::move(scene)](const VirtualStream::SensorFrame& f, uint16_t* image) {
        const double flag = table->RawTempToEnergy(static_cast<float>(f.temperatures.flag));
        // Timestamps count 100 ns units: 25000000 becomes 2.5 s.
        const double t = static_cast<double>(f.timestamp) / 1e7;
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x) {
                double raw = Zero;
                if (f.flag == fsFlagOpen) {
                    const float seen = static_cast<float>(scene(x, y, f.width, f.height, t));
                    raw += table->RawTempToEnergy(seen) - flag;
                }
                *image++ = static_cast<uint16_t>(std::lround(std::fmin(std::fmax(raw, 0.0), 16383.0)));
            }
    };
}
