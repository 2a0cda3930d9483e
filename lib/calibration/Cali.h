// The calibration configuration of a camera ("Cali-" + serial + ".xml"): camera-wide settings and
// the calibrated optics with their temperature ranges, with built-in defaults.
#ifndef IMGPROC_CALI_H
#define IMGPROC_CALI_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CaliValues;
class SimpleXML;

// Parameters of a range's temperature table: two calibration points and the effective
// wavelength. Lambda > 0: table from these values; 0: from the primary table file; < 0: none.
struct TempTableParams {
    double T1 = 0;      // °C
    double T3 = 0;      // °C
    int16_t E1 = 0;     // energy at T1
    int16_t E3 = 0;     // energy at T3
    double Lambda = 0;  // µm
};

struct TemperatureRange {
    TemperatureRange() = default;
    TemperatureRange(float lo, float hi) : TempLo(lo), TempHi(hi) {}

    uint16_t Fid = 0;
    uint16_t Skim = 0;
    float TempLo = 0;  // °C
    float TempHi = 0;  // °C
    // 1: tenths of a degree; above 1: hundredths where the manager allows them.
    uint16_t Decimal = 1;
    std::unique_ptr<TempTableParams> TableParams = std::make_unique<TempTableParams>();
};

struct OpticsDef {
    // An optics with the three default ranges.
    explicit OpticsDef(int fov = 0);

    int FOV = 0;
    int SerNo = 0;
    double RadialDistortion = -1.0;
    std::vector<std::unique_ptr<TemperatureRange>> TempRanges;
    int TempRangeCount = 0;
};

struct TemperatureSection {
    std::vector<std::unique_ptr<OpticsDef>> Optics;
    int OpticsCount = 0;
};

struct MainSection {
    uint16_t TecA = 3400;
    uint16_t TecB = 400;
    uint16_t TecC = 400;
    uint16_t TecD = 120;
    float TempTEC_Step = 5.0f;
    float TempTEC_AutoOffset = 10.0f;
    float TempTECOffset = 294.5f;
    float TempTECGain = 13.055f;
    float TempFlagOffset = 0;
    float TempChipFactor = 1.0f;
    float TempChipOffset = 0;
    float TempBoxOffset = 0;
    float TempProcOffset = 0;
    float TempHouseOffset = 0;
    float PifInOffset = 0;
    float PifInGain = 1.0f;
    float PifOutOffset = 0;
    float PifOutGain = 1.0f;
    uint16_t AddedOffset = 0;
    float BindTempChipToTempFlagOffset = 0.8f;
    uint16_t FlagCycles = 10;
    uint16_t FlagCycles_Ignore = 2;
};

struct Range {
    float Min = 0;
    float Max = 0;
};

class ConfigCali {
public:
    // Far more than any camera is calibrated for; the rest of a file beyond them is not read, so
    // that a damaged file cannot make a load allocate or search without bound.
    static constexpr int MaxOptics = 64;
    static constexpr int MaxTempRanges = 64;

    // Defaults: one optics with FOV 30 and the three default ranges.
    ConfigCali();

    // Reads "Cali-" + serial + ".xml" from dir. 0 on success, 0x80070005 when the file cannot
    // be read, 0x80004005 when a value in it cannot be right (logged with the file, the element
    // and its text), 0x8007000E when no reader can be created. Except on success the object
    // keeps its contents.
    int32_t Load(const wchar_t* dir, int32_t serial);

    int GetOpticsCount() const;
    int GetOpticsIndex(int fov) const;
    // -1 for an index that does not name an optics.
    int GetOpticsFOV(int index) const;
    int GetTempRangeCount(int fov) const;
    int GetTempRangeIndex(int fov, float min, float max) const;
    int GetTempRangeIndex(int fov, const Range* range) const;
    // Null when there is no such optics or range.
    std::unique_ptr<Range> GetTempRange(int fov, int index) const;
    std::unique_ptr<Range> GetTempRange_OverAll(int fov) const;
    std::unique_ptr<Range> GetTempRange_OverAll() const;
    uint16_t GetTempRangeDecimal(int fov, float min, float max) const;

    std::unique_ptr<MainSection> Main;
    std::unique_ptr<TemperatureSection> Temperature;
    bool Loaded = false;

private:
    const OpticsDef* FindOptics(int fov) const;
    const TemperatureRange* FindRange(int fov, float min, float max) const;
    static void ReadMain(CaliValues& values, MainSection& main);
    static void ReadOptics(SimpleXML& xml, CaliValues& values, OpticsDef& optics, int number);
    static void ReadRange(SimpleXML& xml, CaliValues& values, TemperatureRange& range);
};

// File name of a per-range calibration file without extension: prefix + "-%i-%i-%s%i-%s%i" with
// the serial number, the field of view and, for each limit, "M" when it is below zero and the
// absolute value of its integer part. For example ("Kennlinie", 12345, 30, -20, 100) gives
// "Kennlinie-12345-30-M20-100".
std::wstring CaliRangeFileName(const wchar_t* prefix, int32_t serial, int32_t fov, float min, float max);

#endif
