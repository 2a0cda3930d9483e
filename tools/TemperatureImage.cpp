/*
 * Copies the manager's current 16-bit temperature buffer into an image of doubles in degrees C.
 */
#include "TemperatureImage.h"

#include <cmath>

#include "OpBase.h"

namespace {

// The chain's mark of a pixel without a valid temperature.
constexpr uint16_t kInvalidPixel = 0x8000;

}  // namespace

bool TemperatureImage::Take(ImageProcessing& ip, uint32_t frameIndex) {
    FrameConfig config{};
    int16_t decimal = 0;
    if (ip.GetConfig(ipdtTemp, &config) != S_OK || config.Width <= 0 || config.Height <= 0 || config.BitCount != 16 ||
        ip.GetTemprangeDecimal(&decimal, true) != S_OK)
        return false;
    std::vector<int16_t> raw(static_cast<size_t>(config.Width) * static_cast<size_t>(config.Height));
    if (ip.GetCurrentBuffer(ipdtTemp, static_cast<int32_t>(raw.size() * sizeof(int16_t)), raw.data()) != S_OK)
        return false;
    // The fields change only after every query has succeeded, so a failed Take leaves the previous
    // image whole.
    width = static_cast<uint32_t>(config.Width);
    height = static_cast<uint32_t>(config.Height);
    index = frameIndex;
    celsius.resize(raw.size());
    // The cast matters: 0x8000 held in an int16_t is -32768, which would not equal the unsigned
    // mark.
    for (size_t i = 0; i < raw.size(); ++i)
        celsius[i] = static_cast<uint16_t>(raw[i]) == kInvalidPixel
                         ? std::nan("")
                         : OpBase::FromINTCond(raw[i], static_cast<uint16_t>(decimal));
    return true;
}
