#include "SimTemperatureCodec.h"

#include <cmath>

namespace {

SimTemperatureCodec::Bytes BigEndian(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
}

SimTemperatureCodec::Bytes LittleEndian(uint16_t v) {
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

uint16_t ClampWord(double v, double lo, double hi) {
    if (!(v >= lo)) v = lo;
    if (v > hi) v = hi;
    return static_cast<uint16_t>(static_cast<int32_t>(std::lround(v)) & 0xFFFF);
}

// Signed 1/128 degree, as the high-resolution sensors report.
SimTemperatureCodec::Bytes Signed128(double celsius) {
    return BigEndian(ClampWord(celsius * 128.0, -32768.0, 32767.0));
}

}  // namespace

SimTemperatureCodec::Bytes SimTemperatureCodec::EncodeT(uint16_t rev, double celsius) {
    if (rev >= 20) return Signed128(celsius);
    // 12-bit two's complement in 1/16 degree, left-justified. The host truncates to tenths, so
    // the code is rounded up to the next sixteenth that is not below the temperature.
    const int32_t v = static_cast<int32_t>(std::ceil(celsius * 16.0 - 1e-9));
    const uint16_t code = ClampWord(v, -2048.0, 2047.0) & 0x0FFF;
    return BigEndian(static_cast<uint16_t>(code << 4));
}

SimTemperatureCodec::Bytes SimTemperatureCodec::EncodeP(uint16_t rev, double celsius) {
    if (rev >= 20) return Signed128(celsius);
    // The host reads ((L * 825) >> 12) - 600 tenths: take the smallest L for the wanted tenth.
    const double tenths = std::round(celsius * 10.0) + 600.0;
    return LittleEndian(ClampWord(std::ceil(tenths * 4096.0 / 825.0), 0.0, 65535.0));
}

SimTemperatureCodec::Bytes SimTemperatureCodec::EncodeC(uint16_t rev, double celsius,
                                                        ChipScale scale) {
    if (rev > 20) return BigEndian(ClampWord((91.9264 - celsius) / 0.02838844, 0.0, 65535.0));
    if (rev == 20)
        return BigEndian(
            ClampWord((86.926 - celsius) * 0.029096 / (3.3 * 0.000244140625), 0.0, 65535.0));
    // The host reads a = (L * k) >> 12 and then (a * -0.1552 * 1.7 + 3011.9) / 10.
    const double k = scale == chipForHid ? 3000.0 : 3300.0;
    const double a = std::round((3011.9 - celsius * 10.0) / (0.1552 * 1.7));
    return LittleEndian(ClampWord(std::ceil(a * 4096.0 / k), 0.0, 65535.0));
}
