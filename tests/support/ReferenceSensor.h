// The virtual camera's sensor as it was first written: every pixel of every frame computed on its
// own, with the scene's temperature, the radiation model's energy and slope, and a normal
// deviate from a Mersenne twister for each. It is the yardstick that the sensor model is held to:
// bit for bit without noise, by its statistics with noise, and in the benchmark for speed.
//
// It keeps every range's coefficients and a copy of the calibration set, as that renderer did.
#ifndef IMGPROC_TESTS_REFERENCESENSOR_H
#define IMGPROC_TESTS_REFERENCESENSOR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "CalibrationSet.h"
#include "Scene.h"
#include "SensorModel.h"
#include "VirtualStream.h"

// Turns a frame's temperatures, flag position and camera settings into raw counts, one pixel at a
// time in row order. The constructor tabulates the per-pixel coefficients of every range and a
// fixed pattern, and Render picks the range that matches the camera, works out the terms common to
// the frame, then adds level, pattern, creep, scene signal and noise for each live pixel. Scene,
// noise and drift settings persist between frames, as do the random generator and the frame count,
// so an image depends on the frames rendered before it.
class ReferenceSensor {
public:
    explicit ReferenceSensor(const CalibrationSet& set) : m_set(set) {
        const size_t pixels = static_cast<size_t>(set.Width()) * static_cast<size_t>(set.Height());
        for (size_t r = 0; r < set.Ranges().size(); ++r) {
            Coefficients c;
            for (size_t i = 0; i < pixels; ++i) {
                const double g = set.Gain(r, i);
                // A gain of zero or less is stored as an inverse of 0, which avoids the division
                // and leaves that pixel without scene signal or noise.
                c.inverseGain.push_back(g > 0.0 ? static_cast<float>(1.0 / g) : 0.0f);
                c.chip.push_back(static_cast<float>(set.ChipCoefficient(r, i)));
                c.slope.push_back(static_cast<float>(set.OffsetSlope(r, i)));
                c.constant.push_back(static_cast<float>(set.OffsetConstant(r, i)));
            }
            m_ranges.push_back(std::move(c));
        }
        for (size_t i = 0; i < pixels; ++i)
            m_fixedPattern.push_back(
                static_cast<float>(std::round(SensorModel::FixedPatternSpread * PatternValue(set.Serial(), i))));
    }

    void SetScene(const Scene& scene) { m_scene = scene; }
    void SetNetd(double kelvin, uint64_t seed = 1) {
        m_netd = kelvin > 0.0 ? kelvin : 0.0;
        m_rng.seed(seed);
        // The distribution may hold back a second deviate from its last draw; without the reset it
        // would leak into the new sequence and the same seed would not repeat the same noise.
        m_normal.reset();
    }
    void SetLevelDrift(double countsPerFrame) { m_levelDrift = countsPerFrame; }

    void Render(const VirtualStream::SensorFrame& frame, uint16_t* image) {
        const int32_t width = frame.width;
        const int32_t height = frame.height;
        const size_t pixels = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
        // A frame of another size comes out all zero and returns before the frame count advances,
        // so it adds nothing to the creep.
        if (width != m_set.Width() || height != m_set.Height()) {
            std::fill(image, image + pixels, 0);
            return;
        }
        const int active = frame.camera != nullptr ? ActiveRange(*frame.camera) : -1;
        // Without an active range the first one supplies the coefficients, so the set needs at
        // least one range; response and level then take their uncalibrated values.
        const size_t r = active >= 0 ? static_cast<size_t>(active) : 0;
        const CalibrationSet::RangeCalibration& range = m_set.Ranges()[r];
        const Coefficients& c = m_ranges[r];
        const RadiationModel& model = m_set.Model(r);
        const double response = active >= 0 ? 1.0 : SensorModel::UncalibratedResponse;
        double level = SensorModel::UncalibratedFlagLevel;
        if (active >= 0) level = range.flagLevel - SensorModel::SkimCountsPerUnit * (frame.camera->Skim() - range.skim);

        const MainSection& main = m_set.Main();
        const double chipDiff =
            frame.temperatures.chip * main.TempChipFactor + main.TempChipOffset - m_set.CalibrationChipTemperature(r);
        const double flagTemp = frame.temperatures.flag + main.TempFlagOffset;
        const double flagEnergy = model.Energy(flagTemp);
        // With equal corrected flag and housing temperatures the two energies cancel and only the
        // range's offset coefficient remains.
        const double offsetFactor = m_set.OffsetCoefficient(r) + flagEnergy -
                                    model.Energy(frame.temperatures.housing + main.TempBoxOffset);
        const bool open = frame.flag == fsFlagOpen;
        const double e = m_scene.Emissivity();
        const double reflected = (1.0 - e) * model.Energy(m_scene.Surroundings());
        const double flagSlope = m_netd > 0.0 ? model.Slope(flagTemp) : 0.0;
        const double seconds = static_cast<double>(frame.timestamp) / 10000000.0;
        // The count goes up after use, so the first frame has no creep. At 2 counts per frame the
        // eleventh has 20. Frames rendered with the drift at 0 count too.
        const double creep = m_levelDrift * static_cast<double>(m_rendered++);

        ScenePoint p{0, 0, width, height, seconds};
        size_t i = 0;
        for (p.y = 0; p.y < height; ++p.y) {
            for (p.x = 0; p.x < width; ++p.x, ++i) {
                if (m_set.IsDead(i)) {
                    image[i] = m_set.StuckValue(i);
                    continue;
                }
                const double gain = response * (1.0 + c.chip[i] * chipDiff) * c.inverseGain[i];
                // The creep scales with the pixel's pattern: a creep of 20 adds 20 counts where
                // the pattern is 0 and 30 where it is half the spread.
                double v = level + m_fixedPattern[i] +
                           creep * (1.0 + m_fixedPattern[i] / SensorModel::FixedPatternSpread);
                double slope = flagSlope;
                if (open) {
                    const double t = m_scene.Temperature(p);
                    const double seen = e * model.Energy(t) + reflected;
                    // Only an open flag adds this term; otherwise the pixel shows level, pattern,
                    // creep and noise alone.
                    v += gain * (seen - flagEnergy - (c.slope[i] * offsetFactor + c.constant[i]));
                    if (m_netd > 0.0) slope = e * model.Slope(t);
                }
                // The slope turns the noise from kelvin into energy and the gain turns that into
                // counts. Dead pixels draw no deviate, so skipping or reordering pixels shifts the
                // noise of all later ones.
                if (m_netd > 0.0) v += m_netd * gain * slope * m_normal(m_rng);
                // Clamping comes before the cast, since converting a double outside the range of
                // uint16_t is undefined.
                image[i] = static_cast<uint16_t>(
                    std::min(std::max(std::round(v), 0.0), static_cast<double>(SensorModel::RawMax)));
            }
        }
    }

private:
    struct Coefficients {
        std::vector<float> inverseGain;
        std::vector<float> chip;
        std::vector<float> slope;
        std::vector<float> constant;
    };

    static double PatternValue(uint32_t serial, size_t pixel) {
        uint64_t x = (static_cast<uint64_t>(serial) << 32 | 0x5EED) ^ (pixel * 0x9E3779B97F4A7C15ull);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        // The top 53 bits times 2^-52 give 0 up to but not including 2, hence a result from -1 to
        // just under 1.
        return static_cast<double>(x >> 11) * 0x1.0p-52 - 1.0;
    }

    // Gives -1 while the bias is off or no range has the camera's fid; of several matches the
    // first wins.
    int ActiveRange(const VirtualCamera& camera) const {
        if (!camera.BiasEnabled()) return -1;
        for (size_t r = 0; r < m_set.Ranges().size(); ++r)
            if (m_set.Ranges()[r].fid == camera.Fid()) return static_cast<int>(r);
        return -1;
    }

    CalibrationSet m_set;
    std::vector<Coefficients> m_ranges;
    std::vector<float> m_fixedPattern;
    Scene m_scene;
    double m_netd = 0.0;
    double m_levelDrift = 0.0;
    uint64_t m_rendered = 0;
    std::mt19937_64 m_rng;
    std::normal_distribution<double> m_normal;
};

#endif
