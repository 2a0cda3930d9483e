// The calibration of one virtual camera: the numbers its sensor was calibrated with, and the files
// a host reads them from. For a serial number and an image size the set is always the same: one
// optics of 23 degrees with three ranges (-20..100 from table parameters, 0..250 from a primary
// table file, 150..900 asking for hundredths), per range a calibration data file with gain spread, a
// chip-temperature gain coefficient, offset planes and a few dead pixels, and camera-wide values
// that differ from the built-in defaults.
//
// The sensor model takes its coefficients from the same quantised plane values that go into the
// files, so that a host that applies the files correctly gets the scene back. It computes them
// from the serial number (PlaneWord) for the range in use, instead of keeping a set of its own.
#ifndef IMGPROC_SIM_CALIBRATIONSET_H
#define IMGPROC_SIM_CALIBRATIONSET_H

#include <cstdint>
#include <string>
#include <vector>

#include "Cali.h"
#include "RadiationModel.h"

class CalibrationSet {
public:
    static constexpr int32_t Fov = 23;
    static constexpr int kPlanes = 6;
    // Plane layout: value / 2^shift - base.
    static constexpr uint16_t GainShift = 14;
    static constexpr uint16_t ChipShift = 20;
    static constexpr uint16_t SlopeShift = 12;
    static constexpr uint16_t SlopeBase = 4;
    static constexpr uint16_t ConstantShift = 4;
    static constexpr uint16_t ConstantBase = 100;

    struct RangeCalibration {
        uint16_t fid;
        uint16_t skim;
        float lo;
        float hi;
        uint16_t decimal;
        // The sensor's energy curve (always Lambda > 0). A range published with a primary table
        // file shows Lambda 0 in the configuration file and this curve only in the table file.
        TempTableParams response;
        bool primaryTableFile;
        // Raw value of the closed flag at the calibrated skim, before the per-pixel spread.
        int32_t flagLevel;
        // Header of the calibration data file: chip temperature T x 10 + 1000, offset coefficient
        // x 0.01.
        uint16_t chipAtCalibration;
        int16_t offsetCoefficient;
        uint16_t shifts[kPlanes];
        uint16_t bases[kPlanes];
        std::vector<uint16_t> planes[kPlanes];
    };

    CalibrationSet(uint32_t serial, int32_t width, int32_t height);

    uint32_t Serial() const { return m_serial; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    const MainSection& Main() const { return m_main; }
    const std::vector<RangeCalibration>& Ranges() const { return m_ranges; }
    // Pixel indices (row-major) of the dead pixels, ascending.
    const std::vector<size_t>& DeadPixels() const { return m_dead; }
    bool IsDead(size_t pixel) const;
    // The raw value a dead pixel is stuck at.
    uint16_t StuckValue(size_t pixel) const;
    // The index of the range with these limits, or -1.
    int RangeIndex(float lo, float hi) const;

    // Coefficients of pixel i in range r as the host reads them from the planes.
    double Gain(size_t r, size_t i) const;               // plane 0: relative gain, 0 when dead
    double ChipCoefficient(size_t r, size_t i) const;    // plane 1: gain change per degree C
    double OffsetSlope(size_t r, size_t i) const;        // plane 4
    double OffsetConstant(size_t r, size_t i) const;     // plane 5
    double CalibrationChipTemperature(size_t r) const;   // degrees C
    double OffsetCoefficient(size_t r) const;
    // The word of plane k of range r at pixel i for a camera of this serial number, as the data
    // file holds it for a pixel that is not dead (plane 0 of a dead one is 0), and the value that
    // the host reads from a word of plane k.
    static uint16_t PlaneWord(uint32_t serial, size_t r, int k, size_t i);
    static double PlaneValue(int k, uint16_t word);
    // The sensor's curve of range r, and the energy it gives for t degrees C.
    const RadiationModel& Model(size_t r) const { return m_models[r]; }
    double Energy(size_t r, double t) const;

    // File contents and names.
    std::string ConfigurationXml() const;
    std::string DataFile(size_t r) const;
    std::string PrimaryTableText(size_t r) const;
    std::string ConfigurationName() const;
    std::string DataFileName(size_t r) const;
    std::string PrimaryTableName(size_t r) const;

    // Writes the configuration file, a data file per range, the primary table file of the range
    // that has one and the format definition file into directory. False when a file cannot be
    // written.
    bool Write(const std::string& directory) const;

private:
    void MakeRange(size_t r);

    uint32_t m_serial;
    int32_t m_width;
    int32_t m_height;
    MainSection m_main;
    std::vector<RangeCalibration> m_ranges;
    std::vector<size_t> m_dead;
    // Per pixel: the stuck raw value of a dead pixel, -1 for a good one.
    std::vector<int32_t> m_stuck;
    // The sensor's curves, one radiation model per range.
    std::vector<RadiationModel> m_models;
};

#endif
