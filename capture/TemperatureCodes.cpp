/*
 * Builds one pair of tables per resolution mode, indexed by the code's 16 bits read as unsigned,
 * and converts frames by looking each pixel up. The first call of OfMode builds all three modes,
 * and later calls share them.
 */
#include "TemperatureCodes.h"

#include <cmath>

#include "OpBase.h"

namespace {

constexpr size_t kCodes = 65536;
constexpr float kZeroCelsius = 273.15f;

// Hundredths of a kelvin, rounded; 0 for an invalid pixel (NaN) or one outside the 16 bits.
uint16_t Centikelvin(float celsius) {
    // 25 degrees C gives 29815.5, cut to 29815.
    const float v = (celsius + kZeroCelsius) * 100.0f + 0.5f;
    // A comparison with NaN is false, so an invalid pixel falls to 0 here.
    return v >= 1.0f && v < 65536.0f ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

const TemperatureCodes& TemperatureCodes::OfMode(uint16_t mode) {
    static const TemperatureCodes modes[] = {TemperatureCodes(0), TemperatureCodes(1), TemperatureCodes(2)};
    return modes[mode < 3 ? mode : 0];
}

TemperatureCodes::TemperatureCodes(uint16_t mode) : m_celsius(kCodes), m_centikelvin(kCodes) {
    for (size_t code = 0; code < kCodes; ++code) {
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(code));
        m_celsius[code] = code == InvalidCode ? NAN : OpBase::FromINTCond(v, mode);
        m_centikelvin[code] = Centikelvin(m_celsius[code]);
    }
}

void TemperatureCodes::ToCelsius(const int16_t* codes, size_t pixels, float* out) const {
    const float* table = m_celsius.data();
    // The cast turns code -1 into index 65535; without it a negative code would read before the
    // table.
    for (size_t i = 0; i < pixels; ++i) out[i] = table[static_cast<uint16_t>(codes[i])];
}

void TemperatureCodes::ToCentikelvin(const int16_t* codes, size_t pixels, uint16_t* out) const {
    const uint16_t* table = m_centikelvin.data();
    for (size_t i = 0; i < pixels; ++i) out[i] = table[static_cast<uint16_t>(codes[i])];
}
