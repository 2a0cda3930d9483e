/*
 * Holds the calibration settings of a device: one main section and a list of optics, each with its
 * temperature ranges. The constructors supply usable defaults, and a load overlays them with the
 * values found in an XML file named after the serial number. Queries find an optics by its field
 * of view, then a range by its two limits, and report a miss as -1, null or 0 depending on the
 * return type. They return the first match, so list order matters when entries repeat. A separate
 * helper builds the name of a file that belongs to one range.
 */
#include "Cali.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <new>

#include "OperationTypes.h"
#include "SimpleXML_Linux.h"

namespace {

// Integer keys keep the low bits that fit their field; T1 and T3 are whole degrees in a double.
template <typename T>
void ReadInt(SimpleXML& xml, const wchar_t* key, T* field) {
    // The field is written only when GetInt reports success, so otherwise it keeps its default.
    int value = static_cast<int>(*field);
    if (xml.GetInt(key, &value)) *field = static_cast<T>(value);
}

// The value passes through a float even when the field is wider. If the lookup fails the field is
// not rewritten, so a wider default loses no precision.
template <typename T>
void ReadFloat(SimpleXML& xml, const wchar_t* key, T* field) {
    float value = static_cast<float>(*field);
    if (xml.GetFloat(key, &value)) *field = value;
}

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

// Both error returns come before any member is changed, so the defaults or an earlier load stay in
// force.
int32_t ConfigCali::Load(const wchar_t* dir, int32_t serial) {
    std::unique_ptr<SimpleXML> xml(new (std::nothrow) SimpleXML);
    if (!xml) return E_OUTOFMEMORY;
    wchar_t name[20];
    // The longest result, "Cali-" with an 11-character negative number, takes 17 characters with
    // the terminator.
    swprintf(name, 20, L"Cali-%i", serial);
    if (!xml->Open(dir, name, L"CaliData")) return E_ACCESSDENIED;

    // Each descent may fail; the lookups then search from the enclosing node, as the format has
    // always been read.
    xml->SetNode();
    xml->SetNode(L"Main");
    ReadMain(*xml);

    xml->SetNode();
    xml->SetNode(L"Temperature");
    xml->SetNode(L"Optics");
    const int count = std::min(xml->GetNodeCount(L"OpticsDef"), MaxOptics);
    // The new section is built aside and swapped in at the end. The swap destroys the old optics,
    // so pointers obtained from FindOptics or FindRange before it must not be used afterwards.
    auto section = std::make_unique<TemperatureSection>();
    for (int i = 0; i < count; ++i) {
        auto optics = std::make_unique<OpticsDef>(0);
        // An entry is added even if its node cannot be entered, which keeps list positions equal
        // to node numbers and the list as long as count. ResetNode is called only after a
        // successful descent.
        if (xml->SetNode(L"OpticsDef", i)) {
            ReadOptics(*xml, *optics);
            xml->ResetNode();
        }
        section->Optics.push_back(std::move(optics));
    }
    section->OpticsCount = count;
    Temperature = std::move(section);
    Loaded = true;
    return S_OK;
}

void ConfigCali::ReadMain(SimpleXML& xml) {
    // Main is updated in place, unlike the temperature section, so on a repeated load a key
    // missing from the new file keeps the value of the previous one.
    MainSection& m = *Main;
    ReadInt(xml, L"TecA", &m.TecA);
    ReadInt(xml, L"TecB", &m.TecB);
    ReadInt(xml, L"TecC", &m.TecC);
    ReadInt(xml, L"TecD", &m.TecD);
    ReadFloat(xml, L"TempTEC_Step", &m.TempTEC_Step);
    ReadFloat(xml, L"TempTECOffset", &m.TempTECOffset);
    ReadFloat(xml, L"TempTECGain", &m.TempTECGain);
    ReadFloat(xml, L"TempFlagOffset", &m.TempFlagOffset);
    ReadFloat(xml, L"TempChipFactor", &m.TempChipFactor);
    ReadFloat(xml, L"TempChipOffset", &m.TempChipOffset);
    ReadFloat(xml, L"TempBoxOffset", &m.TempBoxOffset);
    ReadFloat(xml, L"TempProcOffset", &m.TempProcOffset);
    ReadFloat(xml, L"TempHouseOffset", &m.TempHouseOffset);
    ReadFloat(xml, L"PifInOffset", &m.PifInOffset);
    ReadFloat(xml, L"PifInGain", &m.PifInGain);
    ReadFloat(xml, L"PifOutOffset", &m.PifOutOffset);
    ReadFloat(xml, L"PifOutGain", &m.PifOutGain);
    ReadInt(xml, L"AddedOffset", &m.AddedOffset);
    ReadFloat(xml, L"BindTempChipToTempFlagOffset", &m.BindTempChipToTempFlagOffset);
    ReadInt(xml, L"FlagCycles", &m.FlagCycles);
    ReadInt(xml, L"FlagCycles_Ignore", &m.FlagCycles_Ignore);
}

void ConfigCali::ReadOptics(SimpleXML& xml, OpticsDef& optics) {
    ReadInt(xml, L"FOV", &optics.FOV);
    ReadInt(xml, L"SerNo", &optics.SerNo);
    if (!xml.SetNode(L"TempRanges")) return;
    const int count = std::min(xml.GetNodeCount(L"TemperatureRange"), MaxTempRanges);
    // The defaults are cleared only once the "TempRanges" node is found; if that node holds no
    // ranges, the optics ends up with none.
    optics.TempRanges.clear();
    for (int j = 0; j < count; ++j) {
        auto range = std::make_unique<TemperatureRange>();
        if (xml.SetNode(L"TemperatureRange", j)) {
            ReadRange(xml, *range);
            xml.ResetNode();
        }
        optics.TempRanges.push_back(std::move(range));
    }
    optics.TempRangeCount = count;
    xml.ResetNode();
}

void ConfigCali::ReadRange(SimpleXML& xml, TemperatureRange& range) {
    ReadInt(xml, L"Fid", &range.Fid);
    ReadInt(xml, L"Skim", &range.Skim);
    ReadFloat(xml, L"TempLo", &range.TempLo);
    ReadFloat(xml, L"TempHi", &range.TempHi);
    ReadInt(xml, L"Decimal", &range.Decimal);
    // Without this node the table parameters stay as the range was constructed with.
    if (!xml.SetNode(L"TableParams")) return;
    TempTableParams& p = *range.TableParams;
    ReadInt(xml, L"T1", &p.T1);
    ReadInt(xml, L"T3", &p.T3);
    ReadInt(xml, L"E1", &p.E1);
    ReadInt(xml, L"E3", &p.E3);
    ReadFloat(xml, L"Lambda", &p.Lambda);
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
