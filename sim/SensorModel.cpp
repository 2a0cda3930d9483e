/*
 * Renders raw sensor frames from a scene, one calibration range at a time. The constructor copies
 * the calibration planes into per-pixel float arrays, so Render only looks values up. For each
 * frame Render asks ActiveRange which range the camera's bias values select, works out the terms
 * shared by the whole image, then adds the scene signal and noise pixel by pixel. The random
 * generator and the count of rendered frames carry over between frames, so the output depends on
 * how many frames came before.
 */
#include "SensorModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kUnitsPerSecond = 10000000.0;

// A fixed-pattern value in [-1, 1) per pixel, the same for a serial number on every machine.
double PatternValue(uint32_t serial, size_t pixel) {
    // The serial fills the upper half of the seed, and the multiplied pixel index is mixed in. The
    // splitmix64 finaliser below then makes neighbouring pixels unrelated.
    uint64_t x = (static_cast<uint64_t>(serial) << 32 | 0x5EED) ^ (pixel * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 53 bits fit a double exactly: scaling gives [0, 2), and subtracting 1 gives [-1, 1).
    return static_cast<double>(x >> 11) * 0x1.0p-52 - 1.0;
}

}  // namespace

SensorModel::SensorModel(const CalibrationSet& set) : m_set(set) {
    const size_t pixels = static_cast<size_t>(set.Width()) * static_cast<size_t>(set.Height());
    for (size_t r = 0; r < set.Ranges().size(); ++r) {
        RangeCoefficients c;
        c.inverseGain.resize(pixels);
        c.chip.resize(pixels);
        c.slope.resize(pixels);
        c.constant.resize(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const double g = set.Gain(r, i);
            // A gain of 0 must not be divided by; the stored 0 removes scene signal and noise from
            // such a pixel.
            c.inverseGain[i] = g > 0.0 ? static_cast<float>(1.0 / g) : 0.0f;
            c.chip[i] = static_cast<float>(set.ChipCoefficient(r, i));
            c.slope[i] = static_cast<float>(set.OffsetSlope(r, i));
            c.constant[i] = static_cast<float>(set.OffsetConstant(r, i));
        }
        m_ranges.push_back(std::move(c));
    }
    m_fixedPattern.resize(pixels);
    // Rounded to whole counts, from -300 to 300.
    for (size_t i = 0; i < pixels; ++i)
        m_fixedPattern[i] = static_cast<float>(std::round(FixedPatternSpread * PatternValue(set.Serial(), i)));
}

void SensorModel::SetNetd(double kelvin, uint64_t seed) {
    m_netd = kelvin > 0.0 ? kelvin : 0.0;
    // Reseeding alone would not repeat a sequence: the distribution may hold back a spare value,
    // which reset() drops.
    m_rng.seed(seed);
    m_normal.reset();
}

void SensorModel::Attach(VirtualStream& stream) {
    stream.SetPixelSource([this](const VirtualStream::SensorFrame& frame, uint16_t* image) { Render(frame, image); });
}

int SensorModel::ActiveRange(const VirtualCamera& camera) const {
    if (!camera.BiasEnabled()) return -1;
    const uint16_t fid = camera.Fid();
    const auto& ranges = m_set.Ranges();
    for (size_t r = 0; r < ranges.size(); ++r)
        if (ranges[r].fid == fid) return static_cast<int>(r);
    // Without a match Render falls back to the uncalibrated response. If two ranges share a FID,
    // the first wins.
    return -1;
}

double SensorModel::ChipTemperature(const VirtualCamera::Temperatures& t) const {
    return t.chip * m_set.Main().TempChipFactor + m_set.Main().TempChipOffset;
}

double SensorModel::FlagTemperature(const VirtualCamera::Temperatures& t) const {
    return t.flag + m_set.Main().TempFlagOffset;
}

double SensorModel::HousingTemperature(const VirtualCamera::Temperatures& t) const {
    return t.housing + m_set.Main().TempBoxOffset;
}

double SensorModel::SceneTemperature(int32_t x, int32_t y, double seconds) const {
    return m_scene.Temperature({x, y, m_set.Width(), m_set.Height(), seconds});
}

void SensorModel::Render(const VirtualStream::SensorFrame& frame, uint16_t* image) {
    const int32_t width = frame.width;
    const int32_t height = frame.height;
    // Negative sizes count as 0, so the product cannot wrap to a huge fill length.
    const size_t pixels = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    if (width != m_set.Width() || height != m_set.Height() || m_ranges.empty()) {
        std::fill(image, image + pixels, 0);
        return;
    }
    const int active = frame.camera != nullptr ? ActiveRange(*frame.camera) : -1;
    // With no active range, range 0 still supplies the coefficients and the energy curve.
    const size_t r = active >= 0 ? static_cast<size_t>(active) : 0;
    const CalibrationSet::RangeCalibration& range = m_set.Ranges()[r];
    const RangeCoefficients& c = m_ranges[r];
    const RadiationModel& model = m_set.Model(r);
    const double response = active >= 0 ? 1.0 : UncalibratedResponse;
    double level = UncalibratedFlagLevel;
    if (active >= 0) {
        const double skim = frame.camera->Skim();
        // A skim 2 units above the calibrated one lowers the level by 120 counts; one below it
        // raises the level.
        level = range.flagLevel - SkimCountsPerUnit * (skim - range.skim);
    }

    const double chipDiff = ChipTemperature(frame.temperatures) - m_set.CalibrationChipTemperature(r);
    const double flagTemp = FlagTemperature(frame.temperatures);
    const double flagEnergy = model.Energy(flagTemp);
    const double offsetFactor =
        m_set.OffsetCoefficient(r) + flagEnergy - model.Energy(HousingTemperature(frame.temperatures));
    const bool open = frame.flag == fsFlagOpen;
    const double e = m_scene.Emissivity();
    const double reflected = (1.0 - e) * model.Energy(m_scene.Surroundings());
    const double flagSlope = m_netd > 0.0 ? model.Slope(flagTemp) : 0.0;
    const double seconds = static_cast<double>(frame.timestamp) / kUnitsPerSecond;
    // The first rendered frame has no creep; at a drift of 2 the sixth has 10 counts.
    const double creep = m_levelDrift * static_cast<double>(m_rendered++);

    ScenePoint p{0, 0, width, height, seconds};
    size_t i = 0;
    for (p.y = 0; p.y < height; ++p.y) {
        for (p.x = 0; p.x < width; ++p.x, ++i) {
            // Dead pixels draw no noise value.
            if (m_set.IsDead(i)) {
                image[i] = m_set.StuckValue(i);
                continue;
            }
            const double gain = response * (1.0 + c.chip[i] * chipDiff) * c.inverseGain[i];
            // A pattern value of 150 creeps at 1.5 times the average rate, one of -300 not at all.
            double v = level + m_fixedPattern[i] + creep * (1.0 + m_fixedPattern[i] / FixedPatternSpread);
            double slope = flagSlope;
            if (open) {
                const double t = m_scene.Temperature(p);
                const double seen = e * model.Energy(t) + reflected;
                v += gain * (seen - flagEnergy - (c.slope[i] * offsetFactor + c.constant[i]));
                // The slope turns the NETD from kelvin into energy, and the gain turns that into
                // counts.
                if (m_netd > 0.0) slope = e * model.Slope(t);
            }
            if (m_netd > 0.0) v += m_netd * gain * slope * m_normal(m_rng);
            // Clamped before the cast, because converting an out-of-range double to uint16_t is
            // undefined.
            image[i] = static_cast<uint16_t>(std::min(std::max(std::round(v), 0.0), static_cast<double>(RawMax)));
        }
    }
}
