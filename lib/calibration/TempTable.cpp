#include "TempTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "CaliValues.h"
#include "Linux_IO.h"
#include "Log.h"
#include "OpBase.h"
#include "OperationTypes.h"

namespace {

// Second radiation constant h * c / k in m K, from the rounded constants the cameras were
// calibrated with.
constexpr double C2 = 6.626e-34 * 3e8 / 1.38e-23;
// Model energies beyond this are no sensor's: such a parameter set is refused.
constexpr double MaxModelEnergy = 1e9;
// Longest path accepted, in characters.
constexpr size_t MaxPathLength = 260;
// Each pass of the wavelength search stops after this many steps, so that a curve the model
// fits ever better with growing wavelength (a straight line) cannot keep it going.
constexpr int MaxFitSteps = 1000;
constexpr int ReferenceShiftLimit = 3000;
// No temperature of a table can lie below it, in degrees C.
constexpr float AbsoluteZero = -273.15f;
// A primary table file has at most MaxEntries lines of some twenty characters: a megabyte or two.
constexpr size_t MaxPrimaryFileBytes = 16 * 1024 * 1024;

int TruncateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// The encoded temperature as the 16-bit value that leaves the table: unsigned in normal
// resolution, signed in high resolution.
int Encode16(double t, bool highRes) {
    const int v = TempTable::EncodeTemperature(t, highRes);
    return highRes ? static_cast<int16_t>(v) : static_cast<uint16_t>(v);
}

template <typename T>
bool Search(const T* values, int count, T value, int* index) {
    if (values == nullptr || count <= 0 || !(value >= values[0] && value <= values[count - 1])) return false;
    int lower = 0;
    int upper = count - 1;
    int middle = 0;
    while (lower <= upper) {
        middle = lower + (upper - lower) / 2;
        if (values[middle] == value) break;
        if (values[middle] < value)
            lower = middle + 1;
        else
            upper = middle - 1;
    }
    *index = middle;
    return true;
}

enum class LineRead { Complete, End, TooLong };

// Reads one newline-terminated line. A final line without a newline is not a line.
LineRead ReadLine(FILE* f, std::string* line) {
    line->clear();
    for (;;) {
        const int c = getc_unlocked(f);
        if (c == EOF) return LineRead::End;
        if (c == '\n') return LineRead::Complete;
        if (line->size() == static_cast<size_t>(TempTable::MaxLineLength)) return LineRead::TooLong;
        line->push_back(static_cast<char>(c));
    }
}

// Number of lines, or -1 when a line is too long or there are more than a table can hold.
int CountLines(FILE* f) {
    std::string line;
    int count = 0;
    for (;;) {
        switch (ReadLine(f, &line)) {
            case LineRead::Complete:
                if (++count > TempTable::MaxEntries) return -1;
                break;
            case LineRead::End:
                return count;
            case LineRead::TooLong:
                return -1;
        }
    }
}

// An optional '+' that from_chars does not take; a sign may not follow it.
bool StripPlus(std::string_view* s) {
    if (s->empty() || (*s)[0] != '+') return true;
    s->remove_prefix(1);
    return !s->empty() && (*s)[0] != '-' && (*s)[0] != '+';
}

template <typename T>
bool ParseNumber(std::string_view s, T* value) {
    if (!StripPlus(&s) || s.empty()) return false;
    const char* end = s.data() + s.size();
    const auto result = std::from_chars(s.data(), end, *value);
    return result.ec == std::errc() && result.ptr == end;
}

// A line holds energy and temperature, or a skipped field, energy and temperature, separated by
// spaces. Temperatures are read with a decimal point whatever the process locale.
bool ParseEntry(std::string_view line, int* energy, float* temperature) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view fields[3];
    int n = 0;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        if (n == 3) return false;
        fields[n++] = line.substr(i, j - i);
        i = j;
    }
    if (n < 2) return false;
    return ParseNumber(fields[n - 2], energy) && ParseNumber(fields[n - 1], temperature) &&
           std::isfinite(*temperature);
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

TempTable::TempTable(int tableSize) : TableSize(std::max(tableSize, 0)), Table(static_cast<size_t>(TableSize)) {
    for (int i = 0; i < TableSize; ++i) Table[static_cast<size_t>(i)] = static_cast<uint16_t>(i - IdentityOffset);
}

int TempTable::EncodeTemperature(double t, bool highRes) {
    const uint16_t mode = highRes ? 2 : 1;
    const int code =
        highRes ? TruncateToInt(t >= 0 ? t * 100.0 + 0.5 : t * 100.0 - 0.5) : TruncateToInt(t * 10.0 + 1000.5);
    return std::clamp(code, OpBase::LowestTempCode(mode), OpBase::HighestTempCode(mode));
}

double TempTable::En(double lambda, double t) { return 1.0 / (std::exp(C2 / (lambda * (t + 273.15))) - 1.0); }

double TempTable::NW(double x, double x1, double x2, double y1, double y2) {
    return y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

double TempTable::NWL(double lambda, double t) const {
    return NW(En(lambda, t), En(lambda, T1), En(lambda, T3), E1, E3);
}

double TempTable::SQA(double lambda) const { return std::fabs(NWL(lambda, T2) - E2); }

double TempTable::IdealWaveLength() const {
    double lambda = 2e-6;
    double step = 1e-6;
    for (int pass = 0; pass < 7; ++pass) {
        double best = 1e9;
        for (int i = 0; i < MaxFitSteps; ++i) {
            const double error = SQA(lambda);
            if (!(error <= best)) break;
            best = error;
            lambda += step;
        }
        lambda -= 2 * step;
        step /= 10;
    }
    return lambda;
}

void TempTable::SetLimits(float min, float max, bool highRes) {
    PrimaryHighRes = highRes;
    RawMin = EncodeTemperature(static_cast<double>(min) - 25.0, highRes);
    RawMax = EncodeTemperature(static_cast<double>(max) + 25.0, highRes);
}

void TempTable::Allocate(int count) {
    Temperatures.assign(static_cast<size_t>(count), 0.0f);
    RawTemps.assign(static_cast<size_t>(count), 0);
    Energies.assign(static_cast<size_t>(count), 0);
    Count = count;
}

void TempTable::ClearPrimaryTable() {
    std::vector<float>().swap(Temperatures);
    std::vector<int>().swap(RawTemps);
    std::vector<int>().swap(Energies);
    Count = 0;
    Offset = 0;
    ZeroIndex = 0;
    Valid = false;
}

int32_t TempTable::CreatePrimaryTable(const TempTableParams* params, float min, float max, bool highRes) {
    if (params == nullptr) return E_POINTER;
    ClearPrimaryTable();
    T1 = params->T1;
    T3 = params->T3;
    E1 = params->E1;
    E3 = params->E3;
    SetLimits(min, max, highRes);

    // Sample the model at every encoded step from at least -5 degrees C up to RawMax.
    const int64_t start = std::min(RawMin, highRes ? -500 : 950);
    const int64_t n = static_cast<int64_t>(RawMax) - start;
    if (!(params->Lambda > 0) || !(E3 > E1) || n < 2 || n > MaxSamples) return E_FAIL;
    const double lambda = params->Lambda * 1e-6;
    const double step = highRes ? 0.01 : 0.1;
    const double zero = highRes ? 0.0 : 1000.0;
    const double en1 = En(lambda, T1);
    const double en3 = En(lambda, T3);
    std::vector<double> samples(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double e = NW(En(lambda, static_cast<double>(start + i - zero) * step), en1, en3, E1, E3);
        if (!(std::fabs(e) <= MaxModelEnergy)) return E_FAIL;
        samples[static_cast<size_t>(i)] = e;
    }

    const int64_t first = static_cast<int64_t>(std::floor(samples[0] + 0.5));
    const int64_t count = static_cast<int64_t>(samples.back()) - static_cast<int64_t>(samples[0]) + 1;
    if (count < 1 || count + std::max<int64_t>(first, 0) > MaxEntries) return E_FAIL;
    Allocate(static_cast<int>(count));
    Offset = static_cast<int>(first);
    ZeroIndex = static_cast<int>(-first);

    // One pass over the samples: the energies rise, so the sample index never goes back.
    size_t k = 1;
    for (int j = 0; j < Count; ++j) {
        const double e = static_cast<double>(first + j);
        while (k < samples.size() - 1 && e > samples[k]) ++k;
        const double rise = samples[k] - samples[k - 1];
        const double fraction = rise > 0 ? (e - samples[k - 1]) / rise : 0.0;
        // A nearly flat end of the curve may extrapolate far; keep it within a float.
        const double t = std::clamp((static_cast<double>(start) + static_cast<double>(k) - 1.0 - zero) * step +
                                        step * fraction,
                                    -1e9, 1e9);
        Energies[j] = static_cast<int>(first + j);
        Temperatures[j] = static_cast<float>(t);
        RawTemps[j] = EncodeTemperature(t, highRes);
    }
    if (ZeroIndex < 0) ShiftToZero();
    Valid = true;
    return S_OK;
}

void TempTable::ShiftToZero() {
    if (ZeroIndex >= 0 || Count == 0) return;
    const int k = -ZeroIndex;
    // Both builders refuse such tables beforehand; an index-wrapping table is worse than none.
    if (static_cast<int64_t>(Count) + k > MaxEntries) {
        ClearPrimaryTable();
        return;
    }
    Temperatures.insert(Temperatures.begin(), static_cast<size_t>(k), -100.0f);
    // -100 degrees C is raw 0 in normal resolution; in high resolution it must be -10000, or
    // the added entries would read 0 degrees C and break the order of RawTemps.
    RawTemps.insert(RawTemps.begin(), static_cast<size_t>(k), EncodeTemperature(-100.0, PrimaryHighRes));
    Energies.insert(Energies.begin(), static_cast<size_t>(k), 0);
    for (int i = 0; i < k; ++i) Energies[static_cast<size_t>(i)] = i;
    Count += k;
    Offset = 0;
    ZeroIndex = 0;
}

int32_t TempTable::LoadPrimaryTable(const wchar_t* path, TempTableParams* params, float min, float max,
                                    bool highRes) {
    if (params == nullptr) return E_POINTER;
    ClearPrimaryTable();
    SetLimits(min, max, highRes);
    if (path == nullptr || wcslen(path) >= MaxPathLength) return E_ACCESSDENIED;
    std::string text;
    const int32_t read = ReadFileBounded(WideToPath(path), MaxPrimaryFileBytes, &text);
    if (read != S_OK) return read == E_ACCESSDENIED ? E_ACCESSDENIED : E_FAIL;
    std::unique_ptr<FILE, FileCloser> file(OpenMemoryStream(text));
    if (!file) return E_FAIL;

    const std::string name = WideToPath(path);
    const int lines = CountLines(file.get());
    if (lines <= 7) return Refuse(name, lines < 0 ? "a line is too long, or there are more than a table holds"
                                                  : "it holds fewer than 8 lines");
    rewind(file.get());
    Allocate(lines);
    std::string why;
    if (ReadPrimaryFile(file.get(), highRes, &why) != S_OK) return Refuse(name, why);
    file.reset();
    // The table is for the range: it reaches its limits, or stops short of them by less than one
    // entry's step (a file of the energies from the first above the lower limit).
    const float lowest = Temperatures[0] - (Temperatures[1] - Temperatures[0]);
    const float highest = Temperatures[Count - 1] + (Temperatures[Count - 1] - Temperatures[Count - 2]);
    if (!(lowest <= min && highest >= max))
        return Refuse(name, "its temperatures from " + CaliValues::Number(Temperatures.front()) + " to " +
                                CaliValues::Number(Temperatures.back()) + " degrees C do not cover its range " +
                                CaliValues::Number(min) + " to " + CaliValues::Number(max));
    if (ZeroIndex < 0) ShiftToZero();
    if (Count == 0) return E_FAIL;

    ChooseCalibrationPoints(min, max);
    if (E1 == E2 || E2 == E3 || E1 == E3)
        return Refuse(name, "its curve is flat at the calibration points " + CaliValues::Number(T1) + ", " +
                                CaliValues::Number(T2) + " and " + CaliValues::Number(T3) + " degrees C");
    // The parameters carry the energies in 16 bits.
    if (E1 < std::numeric_limits<int16_t>::min() || E3 > std::numeric_limits<int16_t>::max())
        return Refuse(name, "its energies at the calibration points, " + CaliValues::Number(E1) + " and " +
                                CaliValues::Number(E3) + ", do not fit 16 bits");
    const double lambda = IdealWaveLength();
    params->T1 = T1;
    params->T3 = T3;
    params->E1 = static_cast<int16_t>(static_cast<int64_t>(E1));
    params->E3 = static_cast<int16_t>(static_cast<int64_t>(E3));
    params->Lambda = lambda * 1e6;
    Valid = true;
    return S_OK;
}

// Fills the Count entries allocated from the file's lines. A line that is not an entry, an
// energy that does not follow the previous one, or a falling temperature makes the whole file
// unusable: its lookups would give wrong temperatures. why says which line.
int32_t TempTable::ReadPrimaryFile(FILE* file, bool highRes, std::string* why) {
    std::string line;
    int first = 0;
    for (int i = 0; i < Count; ++i) {
        int energy = 0;
        float t = 0;
        const std::string at = "line " + std::to_string(i + 1) + " ";
        if (ReadLine(file, &line) != LineRead::Complete || !ParseEntry(line, &energy, &t)) {
            *why = at + "is not an energy and a temperature";
            return E_FAIL;
        }
        if (t < AbsoluteZero) {
            *why = at + "holds a temperature below absolute zero";
            return E_FAIL;
        }
        if (i == 0) {
            // Its negation must be an int too.
            if (energy == std::numeric_limits<int>::min()) {
                *why = at + "holds an energy out of range";
                return E_FAIL;
            }
            first = energy;
        } else if (static_cast<int64_t>(energy) != static_cast<int64_t>(first) + i) {
            *why = at + "does not hold the energy after the line before";
            return E_FAIL;
        } else if (t < Temperatures[i - 1]) {
            *why = at + "holds a temperature below the line before";
            return E_FAIL;
        }
        Energies[i] = energy;
        Temperatures[i] = t;
        RawTemps[i] = EncodeTemperature(t, highRes);
    }
    ZeroIndex = -first;
    return S_OK;
}

int32_t TempTable::Refuse(const std::string& file, const std::string& why) {
    LogMessage(llError, "primary table file %s: %s", file.c_str(), why.c_str());
    ClearPrimaryTable();
    return E_FAIL;
}

void TempTable::ChooseCalibrationPoints(float min, float max) {
    if (min == -20.0f && max == 100.0f) {
        T1 = 25, T2 = 50, T3 = 100;
    } else if (min == 0.0f && max == 250.0f) {
        T1 = 25, T2 = 100, T3 = 200;
    } else if (min == 150.0f && max == 900.0f) {
        T1 = 200, T2 = 500, T3 = 900;
    } else {
        T1 = min;
        T2 = (static_cast<double>(min) + max) / 2.0;
        T3 = max;
    }
    E1 = RawTempToEnergy(static_cast<float>(T1));
    E2 = RawTempToEnergy(static_cast<float>(T2));
    E3 = RawTempToEnergy(static_cast<float>(T3));
}

double TempTable::BaseIndex(int i, double emissivity, double ambient) const {
    // The measured energy holds emissivity * object energy + (1 - emissivity) * ambient energy.
    // The object's index is i moved by (1 / emissivity - 1) * (i - Offset - ambient): summed in
    // that form, i stays exact, while (i - Offset - ambient) / emissivity + Offset + ambient can
    // round to just below i and lose a whole step to the truncation.
    return std::trunc(i + (i - Offset - ambient) * ((1.0 - emissivity) / emissivity));
}

int TempTable::ClampIndex(double index) const {
    if (!(index > 0)) return 0;
    if (index >= Count - 1) return Count - 1;
    return static_cast<int>(index);
}

TempTable::RefModeInForce TempTable::UpdateReference(TempCalcStruct& request, bool highRes, int* shift) {
    *shift = RefShift;
    if (!request.RefCorrection || request.RefTemp <= -100.0f) {
        RefShift = 0;
        RefEnergyShift = 0;
        return RefModeInForce::None;
    }
    RefModeInForce mode;
    if (request.RefMode == 1) {
        mode = RefModeInForce::Shift;
    } else if (request.RefMode == 2) {
        mode = RefModeInForce::Slope;
    } else {
        const double d = std::trunc(static_cast<double>(request.RefTemp - request.TempFlag));
        mode = d >= -49 && d <= 49 ? RefModeInForce::Shift : RefModeInForce::Slope;
    }
    if (request.RefState >= 2) {
        *shift = Encode16(request.RefTemp, highRes) - Encode16(request.RefTempMeasured, highRes) + RefShift;
        RefShift = static_cast<int16_t>(*shift);
        if (mode == RefModeInForce::Slope)
            RefEnergyShift += static_cast<float>(RawTempToEnergy(request.RefTemp) -
                                                 RawTempToEnergy(request.RefTempMeasured));
        if (std::abs(*shift) > ReferenceShiftLimit) {
            RefSlope = 0;
            RefShift = 0;
            RefEnergyShift = 0;
            request.RefState = 0;
        }
    }
    return mode;
}

void TempTable::FindPivot(const TempCalcStruct& request, double emissivity, double ambient, int shift,
                          bool highRes) {
    const int flag = EncodeTemperature(request.TempFlag, highRes);
    const int64_t reference = static_cast<int64_t>(EncodeTemperature(request.RefTemp, highRes)) - shift;
    for (int i = 0; i < TableSize; ++i) {
        const int v = RawTemps[ClampIndex(BaseIndex(i, emissivity, ambient))];
        if (v == flag) PivotIndex = static_cast<int16_t>(i);
        if (v == reference) RefIndex = static_cast<int16_t>(i);
    }
    RefSlope = RefIndex == PivotIndex ? RefEnergyShift : RefEnergyShift / static_cast<double>(RefIndex - PivotIndex);
}

void TempTable::Calculate(TempCalcStruct* request, float emissivity, bool highRes) {
    if (request == nullptr) return;
    int shift = 0;
    const RefModeInForce mode = UpdateReference(*request, highRes, &shift);
    if (Count == 0) {
        Reset();
        return;
    }
    Offset = ZeroIndex;
    const double ambient = RawTempToEnergy(request->TempAmbient);
    if (request->RefState >= 2) {
        if (mode == RefModeInForce::Slope) FindPivot(*request, emissivity, ambient, shift, highRes);
        request->RefState = 0;
    }
    for (int i = 0; i < TableSize; ++i) {
        double j = BaseIndex(i, emissivity, ambient);
        if (mode == RefModeInForce::Slope) j += std::floor((i - PivotIndex) * RefSlope);
        int64_t v = RawTemps[ClampIndex(j)];
        if (mode == RefModeInForce::Shift) v += RefShift;
        Table[static_cast<size_t>(i)] = static_cast<uint16_t>(v < RawMin ? RawMin : std::min<int64_t>(v, RawMax));
    }
    ++CalcCount;
}

uint16_t* TempTable::GetStandardTable(TempCalcStruct* request, bool highRes) {
    if (request == nullptr) return nullptr;
    Calculate(request, request->Emissivity * request->Transmissivity, highRes);
    return Table.data();
}

uint16_t* TempTable::GetAlternativeTable(TempCalcStruct* request, int index, bool highRes) {
    if (request == nullptr || request->AltEmissivities == nullptr || index < 0 ||
        index >= request->AltEmissivityCount)
        return nullptr;
    Calculate(request, request->AltEmissivities[index] * request->Transmissivity, highRes);
    return Table.data();
}

void TempTable::Reset() {
    for (int i = 0; i < TableSize; ++i) Table[static_cast<size_t>(i)] = static_cast<uint16_t>(i - IdentityOffset);
    Offset = IdentityOffset;
}

double TempTable::RawTempToEnergy(float temperature) const {
    int k = 0;
    if (!Search(Temperatures.data(), Count, temperature, &k)) return 0;
    if (Count == 1) return Energies[0];
    if (k == Count - 1) --k;
    const double width = static_cast<double>(Temperatures[k + 1]) - Temperatures[k];
    if (width == 0) return Energies[k];
    return Energies[k] + (temperature - static_cast<double>(Temperatures[k])) *
                             (static_cast<double>(Energies[k + 1]) - Energies[k]) / width;
}

int TempTable::RawTempToEnergy(uint16_t raw) const {
    int k = 0;
    if (!Search(RawTemps.data(), Count, static_cast<int>(raw), &k)) return 0;
    return Energies[k];
}

uint16_t TempTable::RawEnergyToTemp(int energy) const {
    if (Count == 0) return 0;
    // The primary index of an energy; Offset describes Table and matches it only after Calculate.
    const int64_t j = std::clamp<int64_t>(static_cast<int64_t>(energy) + ZeroIndex, 0, Count - 1);
    return static_cast<uint16_t>(RawTemps[static_cast<size_t>(j)]);
}

bool TempTable::binary_searchF(const float* values, float value, int* index) const {
    return index != nullptr && Search(values, Count, value, index);
}

bool TempTable::binary_searchI(const int* values, int value, int* index) const {
    return index != nullptr && Search(values, Count, value, index);
}
