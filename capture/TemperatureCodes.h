// The temperatures of the chain's 16-bit temperature codes as the capture library hands them out:
// degrees C (NaN for an invalid pixel) and hundredths of a kelvin (0 for an invalid pixel or one
// beyond 16 bits), as tables over every code of a resolution mode, so that converting a frame is
// one table read per pixel. The tables depend on the mode alone: they are built once per process,
// on first use, and shared by every camera.
#ifndef THERMAL_CAPTURE_TEMPERATURECODES_H
#define THERMAL_CAPTURE_TEMPERATURECODES_H

#include <cstddef>
#include <cstdint>
#include <vector>

class TemperatureCodes {
public:
    static constexpr uint16_t InvalidCode = 0x8000;

    // The tables of a resolution mode (0 whole degrees, 1 tenths above -100 degrees C, 2
    // hundredths); any other mode reads as whole degrees, as the chain's conversion does.
    static const TemperatureCodes& OfMode(uint16_t mode);

    float Celsius(int16_t code) const { return m_celsius[static_cast<uint16_t>(code)]; }
    void ToCelsius(const int16_t* codes, size_t pixels, float* out) const;
    void ToCentikelvin(const int16_t* codes, size_t pixels, uint16_t* out) const;

private:
    explicit TemperatureCodes(uint16_t mode);

    std::vector<float> m_celsius;
    std::vector<uint16_t> m_centikelvin;
};

#endif
