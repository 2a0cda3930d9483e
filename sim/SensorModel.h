// The virtual camera's sensor: turns a scene into raw 14-bit values the way the calibration set
// says the sensor responds. For pixel i, with E the energy curve of the range in use (the camera's
// own RadiationModel),
//
//     raw_i = R0_i + r_i(Tchip) * (E_seen,i - E(Tflag) - O_i) + noise      (flag open)
//     raw_i = R0_i + noise                                                 (flag in view)
//
// - E_seen is e * E(Tobject) + (1 - e) * E(Tsurroundings) for the scene's emissivity e.
// - R0_i is the flag level of the range plus a fixed pattern of a few hundred counts, shifted by
//   -60 counts per skim unit above the range's calibrated skim, the creep that SetLevelDrift
//   asks for, and the drift of the readout with the housing and chip temperatures that
//   SetOffsetCoupling asks for: h_i * (Thousing - ReferenceHousing) + c_i * (Tchip - Tcal).
// - r_i = (1 + k_i * (Tchip - Tcal)) / g_i with the gain g_i of plane 0, the chip coefficient k_i
//   of plane 1 and Tcal of the data file's header.
// - O_i = s_i * (coefficient + E(Tflag) - E(Thousing)) + c_i is the offset that planes 4 and 5
//   describe; the sensor adds it with the opposite sign, so a correct correction cancels it.
// - Dead pixels (plane 0 is 0) are stuck at one value.
// - noise is seeded Gaussian noise whose standard deviation is the NETD in counts.
//
// Temperatures are the physical ones: the camera's readings corrected with the calibration's
// offsets and chip factor, as a correctly calibrated host sees them. The range in use is the one
// whose FID the camera has been sent, with the bias on; a sensor that never got its bias values
// responds on another scale (UncalibratedResponse, flag level UncalibratedFlagLevel).
//
// What a frame costs. The model keeps the coefficients of the range in use only, computed from
// the serial number (no copy of the calibration set), and the energies (and, with noise, the
// slopes) of the still scene for that range. A frame then costs a few vector passes over each row
// with terms that are the same for every pixel of the frame; only the pixels that a moving layer
// of the scene may cover that frame go through the scene and the radiation model. Noise is a
// window of a table of normal deviates shared by every model of the process, at a random place
// each frame. A term that changes slowly with time joins as one more pass: a per-pixel coefficient
// times a value worked out once a frame.
//
// Settings are made between frames; Render runs on the stream's thread. It allocates nothing once
// the range and the scene are in place: the first frame after a change of range, scene or noise
// prepares them.
#ifndef IMGPROC_SIM_SENSORMODEL_H
#define IMGPROC_SIM_SENSORMODEL_H

#include <cstdint>
#include <random>
#include <vector>

#include "CalibrationSet.h"
#include "RadiationModel.h"
#include "Scene.h"
#include "VirtualStream.h"

class SensorModel {
public:
    static constexpr double SkimCountsPerUnit = 60.0;
    static constexpr double UncalibratedResponse = 0.6;
    static constexpr int32_t UncalibratedFlagLevel = 8000;
    static constexpr double FixedPatternSpread = 300.0;
    static constexpr uint16_t RawMax = 16383;

    explicit SensorModel(const CalibrationSet& set);

    void SetScene(const Scene& scene);
    const Scene& GetScene() const { return m_scene; }
    // Noise equivalent temperature difference in kelvin (0: no noise), and the noise's seed: the
    // same seed gives the same frames.
    void SetNetd(double kelvin, uint64_t seed = 1);
    // The flag level creeps as a warming sensor's does: by countsPerFrame per rendered frame on
    // average, each pixel at its own rate between 0 and twice that (it follows the fixed pattern).
    // 0, the default, keeps the level still.
    void SetLevelDrift(double countsPerFrame) { m_levelDrift = countsPerFrame; }
    // The readout's level follows the housing and the chip temperatures, the drift that flag
    // cycles and their forecast correct: by `housing` counts per degree C of the housing away
    // from ReferenceHousing and `chip` counts per degree of the chip away from the range's
    // calibration, each pixel by its own share of each, from 1 - spread to 1 + spread times it.
    // Both 0, the default, leave the level still.
    struct OffsetCoupling {
        double housing = 0.0;
        double chip = 0.0;
        double spread = 0.5;
    };
    static constexpr double ReferenceHousing = 25.0;
    // A readout that drifts as the drift tests' and the demo's does: 60 counts a degree of the
    // housing and 40 of the chip, each pixel from half to one and a half times that.
    static OffsetCoupling TypicalCoupling() { return {60.0, 40.0, 0.5}; }
    void SetOffsetCoupling(const OffsetCoupling& coupling);

    // Makes this model the stream's pixel source; the model must outlive the stream's use of it.
    void Attach(VirtualStream& stream);
    // Fills frame.width x frame.height raw values; a frame of another size than the calibration
    // set's gets 0 everywhere.
    void Render(const VirtualStream::SensorFrame& frame, uint16_t* image);

    // The range the sensor responds in for the camera's bias values, or -1.
    int ActiveRange(const VirtualCamera& camera) const;
    // Physical temperatures from the camera's readings.
    double ChipTemperature(const VirtualCamera::Temperatures& t) const;
    double FlagTemperature(const VirtualCamera::Temperatures& t) const;
    double HousingTemperature(const VirtualCamera::Temperatures& t) const;
    // The scene temperature of pixel (x, y) at a time.
    double SceneTemperature(int32_t x, int32_t y, double seconds) const;

    // Bytes the model holds for its pixels (the shared noise table aside).
    size_t Bytes() const;

private:
    // What the sensor needs of a range beyond its planes.
    struct Range {
        uint16_t fid;
        double skim;
        double flagLevel;
        double chipAtCalibration;  // degrees C
        double offsetCoefficient;
        RadiationModel model;
    };
    // The coefficients of the range in use, per pixel, as the sensor uses them.
    struct Coefficients {
        std::vector<float> inverseGain;  // 1 / g_i
        std::vector<float> chip;         // k_i
        std::vector<float> slope;        // s_i
        std::vector<float> constant;     // c_i
    };
    // What one row sees: the scene's energies and the noise's slopes (counts per kelvin times the
    // emissivity) at its pixels.
    struct RowScene {
        const double* seen;
        const float* slope;
    };
    struct FrameTerms;
    struct Memo;
    struct Dead {
        size_t pixel;
        uint16_t value;
    };

    void Prepare(size_t r);
    void LoadCoefficients(size_t r);
    void PaintStill(size_t r);
    void Update(Memo& memo, double t, const RadiationModel& model, bool slopes) const;
    FrameTerms Terms(const VirtualStream::SensorFrame& frame, int active, size_t r);
    RowScene PaintMoving(int32_t y, const FrameTerms& f, Memo& memo);
    void RenderRow(size_t first, const RowScene& scene, const FrameTerms& f, uint16_t* out);

    uint32_t m_serial;
    int32_t m_width;
    int32_t m_height;
    MainSection m_main;
    std::vector<Range> m_ranges;
    std::vector<Dead> m_dead;
    std::vector<int16_t> m_fixedPattern;
    // h_i and c_i, counts per degree C; empty without coupling.
    std::vector<float> m_housingCoupling;
    std::vector<float> m_chipCoupling;

    // The range whose coefficients and still scene are loaded, or -1.
    int m_loaded = -1;
    Coefficients m_coefficients;
    bool m_stillReady = false;
    std::vector<double> m_stillSeen;
    std::vector<float> m_stillSlope;  // only while there is noise
    double m_reflected = 0.0;

    Scene m_scene;
    std::vector<Scene::Place> m_places;
    // One row's scratch: the scene where something moves, the gains and the raw values.
    std::vector<double> m_rowSeen;
    std::vector<float> m_rowSlope;
    std::vector<double> m_rowGain;
    std::vector<double> m_rowValue;

    double m_netd = 0.0;
    double m_levelDrift = 0.0;
    uint64_t m_rendered = 0;
    std::mt19937_64 m_rng;
};

#endif
