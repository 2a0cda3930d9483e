#include "Cali.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <new>

#include "CaliValues.h"
#include "Linux_IO.h"
#include "Log.h"
#include "OperationTypes.h"
#include "SimpleXML_Linux.h"

namespace {

// Set points of the camera's 12-bit converters (cooler, skim).
constexpr CaliRule kSetPoint{true, 0, 4095};
constexpr CaliRule kWord{true, 0, 65535};
constexpr CaliRule kEnergy{true, -32768, 32767};
// Corrections of a temperature reading, in degrees C.
constexpr CaliRule kReadingOffset{false, -100, 100};
// Frames of a closed flag phase; 0: the camera does not drive its flag itself.
constexpr CaliRule kFlagFrames{true, 0, 1000};
// Range limits and calibration points in degrees C: tenths of a degree with an offset of 1000 in
// 16 bits hold -100 to 6453.5 degrees C, and a table spans 25 degrees beyond its range.
constexpr CaliRule kLimit{false, -75, 6400};
constexpr CaliRule kCalibrationPoint{true, -100, 6400};
constexpr CaliRule kLambda{false, -1e6, 100,
                           "a wavelength from 0.5 to 100 um, 0 (a primary table file) or below 0 (no table)"};
constexpr double kShortestWavelength = 0.5;

// Drops sign and fraction, so -20.5 gives 20. NaN and huge values are caught first because
// converting them to an integer would be undefined; NaN has to be tested separately, as it fails
// the >= comparison.
int32_t Magnitude(float limit) {
    const double a = std::fabs(static_cast<double>(limit));
    if (std::isnan(a)) return 0;
    return a >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(a);
}

}  // namespace

// These three ranges also serve an optics from the file that has no "TempRanges" node, since Load
// builds its entries through this constructor.
OpticsDef::OpticsDef(int fov) : FOV(fov) {
    TempRanges.push_back(std::make_unique<TemperatureRange>(-20.0f, 100.0f));
    TempRanges.push_back(std::make_unique<TemperatureRange>(0.0f, 250.0f));
    TempRanges.push_back(std::make_unique<TemperatureRange>(150.0f, 900.0f));
    TempRangeCount = static_cast<int>(TempRanges.size());
}

ConfigCali::ConfigCali() : Main(std::make_unique<MainSection>()), Temperature(std::make_unique<TemperatureSection>()) {
    Temperature->Optics.push_back(std::make_unique<OpticsDef>(30));
    Temperature->OpticsCount = 1;
}

int32_t ConfigCali::Load(const wchar_t* dir, int32_t serial) {
    std::unique_ptr<SimpleXML> xml(new (std::nothrow) SimpleXML);
    if (!xml) return E_OUTOFMEMORY;
    wchar_t name[20];
    swprintf(name, 20, L"Cali-%i", serial);
    wchar_t path[SimpleXML::MaxPathLength];
    if (!CreateConfigFilepath(path, dir, static_cast<int16_t>(SimpleXML::MaxPathLength), name, L".xml") ||
        !xml->Open(path, L"CaliData"))
        return E_ACCESSDENIED;

    // Each descent may fail; the lookups then search from the enclosing node, as the format has
    // always been read.
    CaliValues values(*xml);
    xml->SetNode();
    xml->SetNode(L"Main");
    MainSection main = *Main;
    ReadMain(values, main);

    xml->SetNode();
    xml->SetNode(L"Temperature");
    xml->SetNode(L"Optics");
    const int count = std::min(xml->GetNodeCount(L"OpticsDef"), MaxOptics);
    auto section = std::make_unique<TemperatureSection>();
    for (int i = 0; i < count && !values.Refused(); ++i) {
        auto optics = std::make_unique<OpticsDef>(0);
        if (xml->SetNode(L"OpticsDef", i)) {
            values.At("OpticsDef " + std::to_string(i + 1));
            ReadOptics(*xml, values, *optics, i + 1);
            xml->ResetNode();
        }
        section->Optics.push_back(std::move(optics));
    }
    // A file with a value that cannot be right is no calibration: none of it is taken.
    if (values.Refused()) {
        LogMessage(llError, "calibration file %s: %s", WideToPath(path).c_str(), values.Refusal().c_str());
        return E_FAIL;
    }
    section->OpticsCount = count;
    *Main = main;
    Temperature = std::move(section);
    Loaded = true;
    return S_OK;
}

void ConfigCali::ReadMain(CaliValues& v, MainSection& m) {
    v.At("Main");
    v.Read(L"TecA", kSetPoint, &m.TecA);
    v.Read(L"TecB", kSetPoint, &m.TecB);
    v.Read(L"TecC", kSetPoint, &m.TecC);
    v.Read(L"TecD", kSetPoint, &m.TecD);
    v.Read(L"TempTEC_Step", CaliRule{false, 0, 100}, &m.TempTEC_Step);
    // The cooler's temperature is offset - set point / gain.
    v.Read(L"TempTECOffset", CaliRule{false, -1000, 1000}, &m.TempTECOffset);
    v.Read(L"TempTECGain", CaliRule{false, 0.001, 1000}, &m.TempTECGain);
    v.Read(L"TempFlagOffset", kReadingOffset, &m.TempFlagOffset);
    v.Read(L"TempChipFactor", CaliRule{false, 0.1, 10}, &m.TempChipFactor);
    v.Read(L"TempChipOffset", kReadingOffset, &m.TempChipOffset);
    v.Read(L"TempBoxOffset", kReadingOffset, &m.TempBoxOffset);
    v.Read(L"TempProcOffset", kReadingOffset, &m.TempProcOffset);
    v.Read(L"TempHouseOffset", kReadingOffset, &m.TempHouseOffset);
    // Process-interface values are scaled from and to the 16-bit words of the camera.
    v.Read(L"PifInOffset", CaliRule{false, -65535, 65535}, &m.PifInOffset);
    v.Read(L"PifInGain", CaliRule{false, 1e-6, 65535}, &m.PifInGain);
    v.Read(L"PifOutOffset", CaliRule{false, -65535, 65535}, &m.PifOutOffset);
    v.Read(L"PifOutGain", CaliRule{false, 1e-6, 65535}, &m.PifOutGain);
    v.Read(L"AddedOffset", kWord, &m.AddedOffset);
    v.Read(L"BindTempChipToTempFlagOffset", CaliRule{false, -100, 100}, &m.BindTempChipToTempFlagOffset);
    v.Read(L"FlagCycles", kFlagFrames, &m.FlagCycles);
    v.Read(L"FlagCycles_Ignore", kFlagFrames, &m.FlagCycles_Ignore);
    // Frames skipped at the start of a closed phase must leave some to average.
    if (m.FlagCycles != 0 && m.FlagCycles_Ignore >= m.FlagCycles)
        v.Refuse("FlagCycles_Ignore " + std::to_string(m.FlagCycles_Ignore) +
                 " leaves no frame of the flag's closed phase of FlagCycles " + std::to_string(m.FlagCycles) +
                 " frames to average");
}

void ConfigCali::ReadOptics(SimpleXML& xml, CaliValues& v, OpticsDef& optics, int number) {
    v.Read(L"FOV", CaliRule{true, 0, 360}, &optics.FOV);
    v.Read(L"SerNo", CaliRule{true, INT32_MIN, INT32_MAX}, &optics.SerNo);
    if (!xml.SetNode(L"TempRanges")) return;
    const int count = std::min(xml.GetNodeCount(L"TemperatureRange"), MaxTempRanges);
    optics.TempRanges.clear();
    for (int j = 0; j < count && !v.Refused(); ++j) {
        auto range = std::make_unique<TemperatureRange>();
        if (xml.SetNode(L"TemperatureRange", j)) {
            v.At("TemperatureRange " + std::to_string(j + 1) + " of OpticsDef " + std::to_string(number));
            ReadRange(xml, v, *range);
            xml.ResetNode();
        }
        optics.TempRanges.push_back(std::move(range));
    }
    optics.TempRangeCount = count;
    xml.ResetNode();
}

void ConfigCali::ReadRange(SimpleXML& xml, CaliValues& v, TemperatureRange& range) {
    v.Read(L"Fid", kWord, &range.Fid);
    v.Read(L"Skim", kSetPoint, &range.Skim);
    const bool lo = v.Read(L"TempLo", kLimit, &range.TempLo);
    const bool hi = v.Read(L"TempHi", kLimit, &range.TempHi);
    if (lo && hi && !(range.TempLo < range.TempHi))
        v.Refuse("TempLo " + CaliValues::Number(range.TempLo) + " is not below TempHi " + CaliValues::Number(range.TempHi));
    v.Read(L"Decimal", CaliRule{true, 1, 65535}, &range.Decimal);
    if (!xml.SetNode(L"TableParams")) return;
    TempTableParams& p = *range.TableParams;
    v.Read(L"T1", kCalibrationPoint, &p.T1);
    v.Read(L"T3", kCalibrationPoint, &p.T3);
    v.Read(L"E1", kEnergy, &p.E1);
    v.Read(L"E3", kEnergy, &p.E3);
    if (v.Read(L"Lambda", kLambda, &p.Lambda) && p.Lambda > 0 && p.Lambda < kShortestWavelength)
        v.Refuse("Lambda \"" + CaliValues::Number(p.Lambda) + "\" is not " + kLambda.meaning);
    // The table of the model rises with the temperature only through rising calibration points.
    if (p.Lambda > 0 && !(p.T3 > p.T1 && p.E3 > p.E1))
        v.Refuse("the curve from T1 " + CaliValues::Number(p.T1) + ", E1 " + std::to_string(p.E1) + " to T3 " +
                 CaliValues::Number(p.T3) + ", E3 " + std::to_string(p.E3) +
                 " does not rise: T3 and E3 must be above T1 and E1");
    xml.ResetNode();
}

int ConfigCali::GetOpticsCount() const { return Temperature->OpticsCount; }

int ConfigCali::GetOpticsIndex(int fov) const {
    const auto& optics = Temperature->Optics;
    for (size_t i = 0; i < optics.size(); ++i)
        if (optics[i]->FOV == fov) return static_cast<int>(i);
    return -1;
}

int ConfigCali::GetOpticsFOV(int index) const {
    const auto& optics = Temperature->Optics;
    if (index < 0 || static_cast<size_t>(index) >= optics.size()) return -1;
    return optics[static_cast<size_t>(index)]->FOV;
}

const OpticsDef* ConfigCali::FindOptics(int fov) const {
    const int index = GetOpticsIndex(fov);
    return index < 0 ? nullptr : Temperature->Optics[static_cast<size_t>(index)].get();
}

// Limits are compared exactly, without tolerance, so callers must pass the stored values. With the
// constructor's defaults, 30, 0, 250 gives 1, but 30, 0, 249 gives -1.
int ConfigCali::GetTempRangeIndex(int fov, float min, float max) const {
    const OpticsDef* optics = FindOptics(fov);
    if (optics == nullptr) return -1;
    const auto& ranges = optics->TempRanges;
    for (size_t j = 0; j < ranges.size(); ++j)
        if (ranges[j]->TempLo == min && ranges[j]->TempHi == max) return static_cast<int>(j);
    return -1;
}

const TemperatureRange* ConfigCali::FindRange(int fov, float min, float max) const {
    const int index = GetTempRangeIndex(fov, min, max);
    // FindOptics cannot return null here, because a valid index means the same lookup has just
    // succeeded.
    return index < 0 ? nullptr : FindOptics(fov)->TempRanges[static_cast<size_t>(index)].get();
}

// -1 means an unknown field of view; 0 means a known optics without ranges.
int ConfigCali::GetTempRangeCount(int fov) const {
    const OpticsDef* optics = FindOptics(fov);
    return optics == nullptr ? -1 : optics->TempRangeCount;
}

int ConfigCali::GetTempRangeIndex(int fov, const Range* range) const {
    return range == nullptr ? -1 : GetTempRangeIndex(fov, range->Min, range->Max);
}

// The caller owns the result, a copy of the limits, so changing it does not affect the
// configuration.
std::unique_ptr<Range> ConfigCali::GetTempRange(int fov, int index) const {
    const OpticsDef* optics = FindOptics(fov);
    if (optics == nullptr || index < 0 || static_cast<size_t>(index) >= optics->TempRanges.size()) return nullptr;
    const TemperatureRange& r = *optics->TempRanges[static_cast<size_t>(index)];
    return std::make_unique<Range>(Range{r.TempLo, r.TempHi});
}

namespace {

void Widen(const OpticsDef& optics, Range* r) {
    for (const auto& range : optics.TempRanges) {
        r->Min = std::min(r->Min, range->TempLo);
        r->Max = std::max(r->Max, range->TempHi);
    }
}

}  // namespace

std::unique_ptr<Range> ConfigCali::GetTempRange_OverAll(int fov) const {
    const OpticsDef* optics = FindOptics(fov);
    if (optics == nullptr) return nullptr;
    // The start values are inverted so that the first range replaces both; the default ranges give
    // -20 to 900. If there are no ranges they come back unchanged, with Min above Max.
    auto r = std::make_unique<Range>(Range{1000000.0f, -1000000.0f});
    Widen(*optics, r.get());
    return r;
}

// Spans the ranges of every optics and, unlike the overload for one field of view, does not return
// null.
std::unique_ptr<Range> ConfigCali::GetTempRange_OverAll() const {
    auto r = std::make_unique<Range>(Range{1000000.0f, -1000000.0f});
    for (const auto& optics : Temperature->Optics) Widen(*optics, r.get());
    return r;
}

// 0 stands for an unknown range as well as for a range whose Decimal is 0.
uint16_t ConfigCali::GetTempRangeDecimal(int fov, float min, float max) const {
    const TemperatureRange* range = FindRange(fov, min, max);
    return range == nullptr ? 0 : range->Decimal;
}

std::wstring CaliRangeFileName(const wchar_t* prefix, int32_t serial, int32_t fov, float min, float max) {
    // The fixed buffer holds only the numeric part, at most 48 characters plus the terminator; the
    // prefix is joined outside it and may have any length. Serial 7, field of view 30 and limits
    // -20 and 100 give "-7-30-M20-100", with M marking a negative limit.
    wchar_t rest[64];
    swprintf(rest, 64, L"-%i-%i-%ls%i-%ls%i", serial, fov, min < 0 ? L"M" : L"", Magnitude(min),
             max < 0 ? L"M" : L"", Magnitude(max));
    return (prefix != nullptr ? std::wstring(prefix) : std::wstring()) + rest;
}
