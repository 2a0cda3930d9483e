#include "OpCorr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <utility>

#include "Cali.h"
#include "CaliValues.h"
#include "Linux_IO.h"
#include "Log.h"
#include "TempTable.h"
#include "WideLanes.h"

namespace {

constexpr uint32_t kGainInterval = 100;    // ms between gain computations
constexpr uint32_t kOffsetInterval = 500;  // ms between offset computations
constexpr float kGainThreshold = 0.2f;     // degrees C of chip-temperature difference
constexpr float kOffsetThreshold = 1.0f;   // energy counts of the flag-housing difference
constexpr float kChipThreshold = 0.1f;     // degrees C for taking a new chip average
constexpr float kFlagBoxThreshold = 0.05f; // degrees C for taking a new flag or housing average
constexpr float kBoxFlagSmoothing = 500.0f;
// Offsets and the flag energy are bounded so that the per-pixel sum cannot overflow 32 bits:
// the scaled input is below 2^30 in magnitude, and each of the two addends below 2^28.
constexpr double kAddendLimit = 268435455.0;
constexpr uint16_t kMaxDeadPixels = std::numeric_limits<uint16_t>::max();
constexpr int kMaxNeighbours = 4;
// A calibration data file may carry bytes beyond its planes, which are not used; up to this many.
constexpr size_t kTrailingBytes = 1024 * 1024;
// A sensor is calibrated at a chip temperature its cooler holds, in degrees C.
constexpr int kLowestCaliChip = -50;
constexpr int kHighestCaliChip = 150;
// Planes of 16-bit values are scaled by at most 2^-31: beyond it every coefficient is 0.
constexpr uint16_t kLongestShift = 31;

// Integer part of x, saturated to [-limit, limit]; NaN gives 0.
int32_t TruncSaturated(double x, double limit) {
    if (std::isnan(x)) return 0;
    if (x >= limit) return static_cast<int32_t>(limit);
    if (x <= -limit) return static_cast<int32_t>(-limit);
    return static_cast<int32_t>(x);
}

// TruncSaturated in a form without branches, so that the loops over all pixels vectorise.
inline int32_t TruncHeld(double x, double limit) {
    const double finite = x == x ? x : 0.0;
    return static_cast<int32_t>(finite < -limit ? -limit : (finite > limit ? limit : finite));
}

IMGPROC_WIDE_LANES void ComputeGainsHeld(const uint16_t* __restrict p0, const uint16_t* __restrict p1, size_t n,
                                         double scale0, double drift, int32_t* __restrict gains) {
    const double limit = std::numeric_limits<int32_t>::max();
    for (size_t i = 0; i < n; ++i) gains[i] = TruncHeld(p0[i] * scale0 / (1.0 + p1[i] * drift), limit);
}

// ComputeGainsHeld where GainsInRange holds: the same quotients, converted without the tests
// that a quotient out of range or not a number would need, which cost more than the division.
IMGPROC_WIDEST_LANES void ComputeGainsInRange(const uint16_t* __restrict p0, const uint16_t* __restrict p1, size_t n,
                                              double scale0, double drift, int32_t* __restrict gains) {
    for (size_t i = 0; i < n; ++i) gains[i] = static_cast<int32_t>(p0[i] * scale0 / (1.0 + p1[i] * drift));
}

IMGPROC_WIDE_LANES uint16_t PlaneMax(const uint16_t* __restrict p, size_t n) {
    uint16_t highest = 0;
    for (size_t i = 0; i < n; ++i) highest = std::max(highest, p[i]);
    return highest;
}

// True when every quotient p0 x scale0 / (1 + p1 x drift) with p0 in [0, max0] and p1 in
// [0, max1] lies in [0, INT32_MAX]. Each rounded operation is monotonic in its operands, so with
// drift finite the smallest denominator is that of p1 = 0 or p1 = max1; when it is positive,
// every denominator is, and no quotient exceeds that of max0 over it.
bool GainsInRange(double max0, double max1, double scale0, double drift) {
    if (!std::isfinite(scale0) || !std::isfinite(drift)) return false;
    const double lowest = std::min(1.0, 1.0 + max1 * drift);
    return lowest > 0.0 && max0 * scale0 / lowest <= std::numeric_limits<int32_t>::max();
}

void ComputeGains(const uint16_t* p0, const uint16_t* p1, size_t n, uint16_t max0, uint16_t max1, double scale0,
                  double drift, int32_t* gains) {
    GainsInRange(max0, max1, scale0, drift)
        ? ComputeGainsInRange(p0, p1, n, scale0, drift, gains)
        : ComputeGainsHeld(p0, p1, n, scale0, drift, gains);
}

IMGPROC_WIDE_LANES void ComputeOffsetsHeld(const uint16_t* __restrict p4, const uint16_t* __restrict p5, size_t n,
                                           double scale4, double base4, double scale5, double base5, double factor,
                                           int32_t* __restrict offsets) {
    for (size_t i = 0; i < n; ++i)
        offsets[i] = TruncHeld((p4[i] * scale4 - base4) * factor + (p5[i] * scale5 - base5), kAddendLimit);
}

// ComputeOffsetsHeld where OffsetsInRange holds, converted without the tests.
IMGPROC_WIDEST_LANES void ComputeOffsetsInRange(const uint16_t* __restrict p4, const uint16_t* __restrict p5,
                                                size_t n, double scale4, double base4, double scale5, double base5,
                                                double factor, int32_t* __restrict offsets) {
    for (size_t i = 0; i < n; ++i)
        offsets[i] = static_cast<int32_t>((p4[i] * scale4 - base4) * factor + (p5[i] * scale5 - base5));
}

// Largest magnitude of p x scale - base for p in [0, highest]: by monotonic rounding, at one end.
double TermBound(double highest, double scale, double base) {
    return std::max(std::fabs(0.0 * scale - base), std::fabs(highest * scale - base));
}

// True when every offset (p4 x scale4 - base4) x factor + (p5 x scale5 - base5) with p4 in
// [0, max4] and p5 in [0, max5] lies within kAddendLimit: by monotonic rounding no offset's
// magnitude exceeds the sum of the terms' largest magnitudes.
bool OffsetsInRange(double max4, double max5, double scale4, double base4, double scale5, double base5,
                    double factor) {
    if (!std::isfinite(scale4) || !std::isfinite(scale5) || !std::isfinite(factor)) return false;
    return TermBound(max4, scale4, base4) * std::fabs(factor) + TermBound(max5, scale5, base5) <= kAddendLimit;
}

void ComputeOffsets(const uint16_t* p4, const uint16_t* p5, size_t n, uint16_t max4, uint16_t max5, double scale4,
                    double base4, double scale5, double base5, double factor, int32_t* offsets) {
    OffsetsInRange(max4, max5, scale4, base4, scale5, base5, factor)
        ? ComputeOffsetsInRange(p4, p5, n, scale4, base4, scale5, base5, factor, offsets)
        : ComputeOffsetsHeld(p4, p5, n, scale4, base4, scale5, base5, factor, offsets);
}

// A gate set from a reading: now + interval, never the value 0 that means "due at once".
uint32_t GateAfter(uint32_t now, uint32_t interval) {
    uint32_t gate = now + interval;
    return gate == 0 ? 1 : gate;
}

uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads count little-endian 16-bit values into dst; false when the file ends first.
bool ReadLE16Array(FILE* f, uint16_t* dst, size_t count) {
    if (count == 0) return true;
    if (std::fread(dst, sizeof(uint16_t), count, f) != count) return false;
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) != 1) {
        for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint16_t>(dst[i] << 8 | dst[i] >> 8);
    }
    return true;
}

// Steps over count 16-bit values; false when the file ends first.
bool SkipLE16Array(FILE* f, size_t count) {
    uint16_t discard[256];
    for (size_t left = count; left > 0;) {
        const size_t n = std::min(left, sizeof discard / sizeof *discard);
        if (std::fread(discard, sizeof(uint16_t), n, f) != n) return false;
        left -= n;
    }
    return true;
}

// Neighbour search order: direct neighbours, diagonals, then the rings of radius 2 to 4, each
// ring as top edge, bottom edge, left edge and right edge.
using Offset = std::pair<int8_t, int8_t>;
constexpr int kSearchRadius = 4;
constexpr size_t kSearchCount = 8 + 8 * (2 + 3 + 4);

const std::array<Offset, kSearchCount>& NeighbourSearchOrder() {
    static const std::array<Offset, kSearchCount> order = [] {
        std::array<Offset, kSearchCount> o{};
        size_t n = 0;
        auto put = [&](int dx, int dy) { o[n++] = Offset(static_cast<int8_t>(dx), static_cast<int8_t>(dy)); };
        for (const auto& d : {Offset(-1, 0), Offset(1, 0), Offset(0, -1), Offset(0, 1), Offset(-1, -1), Offset(1, -1),
                              Offset(-1, 1), Offset(1, 1)}) {
            o[n++] = d;
        }
        for (int r = 2; r <= kSearchRadius; ++r) {
            for (int dx = -r; dx <= r; ++dx) put(dx, -r);
            for (int dx = -r; dx <= r; ++dx) put(dx, r);
            for (int dy = -r + 1; dy <= r - 1; ++dy) put(-r, dy);
            for (int dy = -r + 1; dy <= r - 1; ++dy) put(r, dy);
        }
        return o;
    }();
    return order;
}

// One output row, or a run of rows: corrected (when asked), clamped, and written forwards or
// backwards.
template <bool Correct, bool Reverse>
IMGPROC_WIDEST_LANES void CorrectRow(const int16_t* __restrict in, const int32_t* __restrict gains,
                                     const int32_t* __restrict offsets, int16_t* __restrict out, int32_t width,
                                     int32_t flagEnergy) {
    for (int32_t c = 0; c < width; ++c) {
        int32_t v = in[c];
        if (Correct) {
            // (v x gain) >> 16 exactly, from the gain's two halves: each product fits 32 bits.
            const int32_t gain = gains[c];
            v = v * (gain >> 16) + ((v * (gain & 0xFFFF)) >> 16) + offsets[c] + flagEnergy;
        }
        v = std::min(std::max(v, OpCorr::kOutMin), OpCorr::kOutMax);
        out[Reverse ? width - 1 - c : c] = static_cast<int16_t>(v);
    }
}

}  // namespace

OpCorr::OpCorr(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable** table)
    : OpBase(prev, op, name, global), ppTempTable(table), Clock(timeGetTime) {}

OpCorr::~OpCorr() = default;

int32_t OpCorr::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Prev == nullptr || Prev->Buffer == nullptr) return E_POINTER;
    int32_t result = InitOwnBuffer(*Prev->Buffer->config, ipdtEnergy);
    if (Width != m_arrayWidth || Height != m_arrayHeight) {
        // A list built for another geometry would point outside the new image.
        PixelCorrs.assign(PixelCount(), 65536, 0);
        CaliPlanes.assign(PixelCount() * kKeptPlanes, 0);
        DeadPixels.clear();
        DeadPixelCount = 0;
        m_arrayWidth = Width;
        m_arrayHeight = Height;
        InstallNeutralCalibration();
    }
    ReadCali();
    Calc_GainCorrection(true);
    Calc_OffsCorrection();
    const REFERENCE_TIME interval = Buffer->config->AvgTimePerFrame;
    // Frames in half a second; an unknown interval gives a window of one frame.
    int32_t frames = interval > 0 ? static_cast<int32_t>(5000000.0 / static_cast<double>(interval) + 0.5) : 1;
    AvgFrames = frames > 0 ? frames : 1;
    return result;
}

void OpCorr::InstallNeutralCalibration() {
    std::memset(CaliShifts, 0, sizeof CaliShifts);
    std::memset(CaliBases, 0, sizeof CaliBases);
    std::fill(CaliPlanes.begin(), CaliPlanes.end(), 0);
    std::fill(CaliPlanes.begin(), CaliPlanes.begin() + static_cast<std::ptrdiff_t>(PixelCount()), 1);
    NotePlaneMaxima();
}

void OpCorr::NotePlaneMaxima() {
    for (int k : {0, 1, 4, 5}) m_planeMax[k] = PlaneMax(Plane(k), PixelCount());
}

void OpCorr::RecordMissingName(const wchar_t* path) {
    const size_t length = std::wcslen(path);
    auto* copy = new wchar_t[length + 1];
    std::wmemcpy(copy, path, length + 1);
    delete[] Global->MissingCaliFilename;
    Global->MissingCaliFilename = copy;
    m_missingRecorded = path;
}

void OpCorr::ClearOwnMissingName() {
    if (!m_missingRecorded.empty() && Global->MissingCaliFilename != nullptr &&
        m_missingRecorded == Global->MissingCaliFilename) {
        delete[] Global->MissingCaliFilename;
        Global->MissingCaliFilename = nullptr;
    }
    m_missingRecorded.clear();
}

int32_t OpCorr::ReadCali() {
    const std::wstring name =
        CaliRangeFileName(L"Cali", Global->SerialNumber, Global->FOV, Global->TempRangeMin, Global->TempRangeMax);
    wchar_t path[IMGPROC_DIR_LENGTH + 64];
    const bool formed = CreateConfigFilepath(path, Global->CaliDirectory, static_cast<int16_t>(sizeof path / sizeof *path),
                                             name.c_str(), L".dat");

    ChipTempAveraged = OffsetInit = EnergyBoxValid = EnergyFlagValid = false;
    LastGainDiff = -100.0f;
    CaliOffsetCoef = 0.0f;
    NextGainTime = NextOffsetTime = 0;
    CaliFrameCounter = Buffer != nullptr ? Buffer->metadata->Counter : 0;
    if (!formed) return E_INVALIDARG;

    // Header, shifts, bases and planes; bytes beyond them are not used.
    const size_t pixels = PixelCount();
    const size_t expected = 16 + 2 * 2 * kPlanes + 2 * kPlanes * pixels;
    std::string bytes;
    const int32_t read = ReadFileBounded(WideToPath(path), expected + kTrailingBytes, &bytes);
    FILE* f = read == S_OK ? OpenMemoryStream(bytes) : nullptr;
    if (f == nullptr) {
        if (read == E_ACCESSDENIED) RecordMissingName(path);
        InstallNeutralCalibration();
        return read == E_ACCESSDENIED ? E_ACCESSDENIED : E_FAIL;
    }

    uint8_t header[16];
    bool valid = std::fread(header, 1, 12, f) == 12;
    const uint16_t version = valid ? ReadLE16(header + 6) : 0;
    float chip = CaliTempChip;
    float coefficient = CaliOffsetCoef;
    if (version == 2) {
        valid = std::fread(header + 12, 1, 4, f) == 4;
        if (valid) {
            chip = static_cast<float>((ReadLE16(header + 12) - 1000) * 0.1);
            coefficient = static_cast<float>(static_cast<int16_t>(ReadLE16(header + 14)) * 0.01);
        }
    }
    valid = valid && version == 2 && ReadLE16(header + 2) != 0 && ReadLE16(header + 4) != 0 && ReadLE32(header + 8) != 0;
    std::string refusal = valid ? "" : "it is not a calibration data file of version 2";

    TempChipSum = TempFlagSum = TempBoxSum = 0.0f;
    AvgCount = FrameCount = 0;

    // A short file would leave planes half from this file and half from the last one.
    if (valid && !(ReadLE16Array(f, CaliShifts, kPlanes) && ReadLE16Array(f, CaliBases, kPlanes) &&
                   ReadLE16Array(f, CaliPlanes.data(), 2 * pixels) && SkipLE16Array(f, 2 * pixels) &&
                   ReadLE16Array(f, CaliPlanes.data() + 2 * pixels, 2 * pixels)))
        refusal = "it holds fewer than the six planes of " + std::to_string(pixels) + " pixels";
    DeadPixelRebuild = true;
    std::fclose(f);
    if (refusal.empty()) refusal = ImplausibleHeader(chip);

    if (!refusal.empty()) {
        LogMessage(llError, "calibration data file %s: %s", WideToPath(path).c_str(), refusal.c_str());
        InstallNeutralCalibration();
        return E_FAIL;
    }
    CaliTempChip = chip;
    CaliOffsetCoef = coefficient;
    NotePlaneMaxima();
    // The list is rebuilt on the frame thread; its room is made here.
    DeadPixels.reserve(CountDeadPixels());
    ClearOwnMissingName();
    return S_OK;
}

std::string OpCorr::ImplausibleHeader(float chip) const {
    if (!(chip >= kLowestCaliChip && chip <= kHighestCaliChip))
        return "its chip temperature at calibration, " + CaliValues::Number(chip) +
               " degrees C, is not from " + std::to_string(kLowestCaliChip) + " to " + std::to_string(kHighestCaliChip);
    for (int k = 0; k < kPlanes; ++k)
        if (CaliShifts[k] > kLongestShift)
            return "the shift of plane " + std::to_string(k) + ", " + std::to_string(CaliShifts[k]) +
                   ", is not from 0 to " + std::to_string(kLongestShift);
    return std::string();
}

bool OpCorr::Calc_GainCorrection(bool force) {
    const float d = TempChipAvg - CaliTempChip;
    if (ChipTempAveraged) Global->CorrTempDiff = d;
    const uint32_t now = Clock();
    if (!force && (std::fabs(d - LastGainDiff) < kGainThreshold || !GateDue(now, NextGainTime))) return false;

    const size_t n = std::min(PixelCorrs.size(), PixelCount());
    const uint16_t* p0 = Plane(0);
    const uint16_t* p1 = Plane(1);
    const double scale0 = std::ldexp(65536.0, -static_cast<int>(CaliShifts[0]));
    const double drift = std::ldexp(static_cast<double>(d), -static_cast<int>(CaliShifts[1]));
    ComputeGains(p0, p1, n, m_planeMax[0], m_planeMax[1], scale0, drift, PixelCorrs.Gain.data());
    // The difference the gains now follow, so that the threshold compares against it.
    LastGainDiff = d;
    NextGainTime = GateAfter(now, kGainInterval);
    return true;
}

void OpCorr::Calc_OffsCorrection() {
    if (OffsetInit) {
        const size_t n = std::min(PixelCorrs.size(), PixelCount());
        const uint16_t* p4 = Plane(4);
        const uint16_t* p5 = Plane(5);
        const double scale4 = std::ldexp(1.0, -static_cast<int>(CaliShifts[4]));
        const double scale5 = std::ldexp(1.0, -static_cast<int>(CaliShifts[5]));
        const double base4 = CaliBases[4];
        const double base5 = CaliBases[5];
        const double factor = static_cast<double>(CaliOffsetCoef) + BoxFlagDiffAvg;
        ComputeOffsets(p4, p5, n, m_planeMax[4], m_planeMax[5], scale4, base4, scale5, base5, factor,
                       PixelCorrs.Offset.data());
        LastBoxFlagDiffAvg = BoxFlagDiffAvg;
    }
    NextOffsetTime = GateAfter(Clock(), kOffsetInterval);
}

void OpCorr::Check_BXF_Diff() {
    if (!EnergyFlagValid || !EnergyBoxValid) return;
    const float x = EnergyFlag - EnergyBox;
    if (!OffsetInit) {
        BoxFlagDiffAvg = x;
        LastBoxFlagDiffAvg = x - 2.0f;
        OffsetInit = true;
    } else {
        BoxFlagDiffAvg = ((kBoxFlagSmoothing - 1.0f) * BoxFlagDiffAvg + x) / kBoxFlagSmoothing;
    }
    if (std::fabs(BoxFlagDiffAvg - LastBoxFlagDiffAvg) >= kOffsetThreshold && GateDue(Clock(), NextOffsetTime)) {
        Calc_OffsCorrection();
    }
}

int32_t OpCorr::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Buffer == nullptr || Prev == nullptr || Prev->Buffer == nullptr || PixelCorrs.size() != PixelCount() ||
        Prev->Buffer->config->Width < Width || Prev->Buffer->config->Height < Height) {
        return E_FAIL;
    }
    Check_BXF_Diff();

    const FrameMetadata& meta = *Prev->Buffer->metadata;
    *Buffer->metadata = meta;
    TempChipSum += meta.TempChip;
    TempFlagSum += meta.TempFlag;
    TempBoxSum += meta.TempBox;
    ++AvgCount;
    ++FrameCount;
    const uint32_t window = AvgFrames > 0 ? static_cast<uint32_t>(AvgFrames) : 1;
    if (FrameCount % window == 0 || FrameCount < window) CloseAveragingWindow();

    CorrectRows();
    if (DeadPixelRebuild) {
        CreateDeadPixelArray();
        DeadPixelRebuild = false;
    }
    if (DeadPixelCorrection) ReplaceDeadPixels();
    return 0;
}

void OpCorr::CloseAveragingWindow() {
    const float count = static_cast<float>(AvgCount);
    const float chip = TempChipSum / count;
    const float box = TempBoxSum / count;
    const float flag = TempFlagSum / count;
    AvgCount = 0;

    // The first average after a calibration read is always taken, so that the gains follow the
    // real chip temperature and the difference is published even when it matches the start value.
    if (!ChipTempAveraged || std::fabs(TempChipAvg - chip) > kChipThreshold) {
        const bool first = !ChipTempAveraged;
        TempChipAvg = chip;
        ChipTempAveraged = true;
        GainChanged = Calc_GainCorrection(first);
    }

    const TempTable* table = ppTempTable != nullptr ? *ppTempTable : nullptr;
    if (table != nullptr && table->Valid) {
        if (!EnergyBoxValid || std::fabs(TempBoxAvg - box) > kFlagBoxThreshold) {
            TempBoxAvg = box;
            EnergyBox = static_cast<float>(table->RawTempToEnergy(box));
            EnergyBoxValid = true;
        }
        if (!EnergyFlagValid || std::fabs(TempFlagAvg - flag) > kFlagBoxThreshold) {
            TempFlagAvg = flag;
            EnergyFlag = static_cast<float>(table->RawTempToEnergy(flag));
            EnergyFlagValid = true;
        }
    }
    TempChipSum = TempBoxSum = TempFlagSum = 0.0f;
}

void OpCorr::CorrectRows() {
    const auto* in = reinterpret_cast<const int16_t*>(Prev->Buffer->data);
    auto* out = reinterpret_cast<int16_t*>(Buffer->data);
    const size_t stride = static_cast<size_t>(Prev->Buffer->config->Width);
    const int32_t e = TruncSaturated(EnergyFlag, kAddendLimit);
    // With rows mirrored as columns are, or neither mirrored, the image is one run of pixels,
    // written backwards or forwards, when the input has no padding: no row ends to finish apart.
    const bool oneRun = MirrorRows == MirrorColumns && stride == static_cast<size_t>(Width);
    const int32_t rows = oneRun ? 1 : Height;
    const int32_t length = oneRun ? Width * Height : Width;
    for (int32_t r = 0; r < rows; ++r) {
        const int16_t* src = in + static_cast<size_t>(r) * stride;
        const size_t first = static_cast<size_t>(r) * static_cast<size_t>(Width);
        const int32_t* gains = PixelCorrs.Gain.data() + first;
        const int32_t* offsets = PixelCorrs.Offset.data() + first;
        const size_t row = static_cast<size_t>(MirrorRows ? Height - 1 - r : r);
        int16_t* dst = oneRun ? out : out + row * static_cast<size_t>(Width);
        if (Correction) {
            MirrorColumns ? CorrectRow<true, true>(src, gains, offsets, dst, length, e)
                          : CorrectRow<true, false>(src, gains, offsets, dst, length, e);
        } else {
            MirrorColumns ? CorrectRow<false, true>(src, gains, offsets, dst, length, e)
                          : CorrectRow<false, false>(src, gains, offsets, dst, length, e);
        }
    }
}

void OpCorr::ReplaceDeadPixels() {
    auto* out = reinterpret_cast<int16_t*>(Buffer->data);
    for (const DeadPixel& dp : DeadPixels) {
        int32_t sum = 0;
        for (int k = 0; k < dp.NeighbourCount; ++k) sum += out[dp.Neighbours[k]];
        out[dp.Index] = static_cast<int16_t>(sum / dp.NeighbourCount);
    }
}

int32_t OpCorr::OutputIndex(int32_t column, int32_t row) const {
    return (MirrorRows ? Height - 1 - row : row) * Width + column;
}

size_t OpCorr::CountDeadPixels() const {
    const uint16_t* p0 = Plane(0);
    const size_t n = PixelCount();
    size_t dead = 0;
    for (size_t i = 0; i < n; ++i) dead += p0[i] == 0;
    // The count is 16-bit; dead pixels past it keep their corrected values.
    return std::min(dead, static_cast<size_t>(kMaxDeadPixels));
}

void OpCorr::CreateDeadPixelArray() {
    const uint16_t* p0 = Plane(0);
    DeadPixels.resize(CountDeadPixels());
    DeadPixelCount = static_cast<uint16_t>(DeadPixels.size());

    size_t j = 0;
    for (int32_t row = 0; row < Height && j < DeadPixels.size(); ++row) {
        for (int32_t col = 0; col < Width && j < DeadPixels.size(); ++col) {
            if (p0[static_cast<size_t>(row) * static_cast<size_t>(Width) + static_cast<size_t>(col)] != 0) continue;
            DeadPixel& dp = DeadPixels[j++];
            dp.X = MirrorColumns ? Width - 1 - col : col;
            dp.Y = row;
            dp.NeighbourCount = 0;
            dp.Index = OutputIndex(dp.X, row);
        }
    }

    for (size_t k = 0; k < DeadPixels.size(); ++k) {
        DeadPixel& dp = DeadPixels[k];
        for (const Offset& o : NeighbourSearchOrder()) {
            if (dp.NeighbourCount == kMaxNeighbours) break;
            CheckDeadPixel(static_cast<int32_t>(k), o.first, o.second);
        }
        if (dp.NeighbourCount == 0) {
            dp.Neighbours[0] = dp.Index;
            dp.NeighbourCount = 1;
        }
    }
}

void OpCorr::CheckDeadPixel(int32_t j, int32_t dx, int32_t dy) {
    if (j < 0 || static_cast<size_t>(j) >= DeadPixels.size()) return;
    DeadPixel& dp = DeadPixels[static_cast<size_t>(j)];
    if (dp.NeighbourCount >= kMaxNeighbours) return;
    const int32_t dxOut = MirrorColumns ? -dx : dx;
    const int32_t column = dp.X + dxOut;
    const int32_t row = dp.Y + dy;
    if (column < 0 || column > Width - 2 || row < 0 || row > Height - 2) return;
    // Plane 0 marks every dead pixel, also those past the list's 16-bit count.
    const int32_t sensorColumn = MirrorColumns ? Width - 1 - column : column;
    if (Plane(0)[static_cast<size_t>(row) * static_cast<size_t>(Width) + static_cast<size_t>(sensorColumn)] == 0) return;
    const int32_t dyOut = MirrorRows ? -dy : dy;
    dp.Neighbours[dp.NeighbourCount++] = dp.Index + dyOut * Width + dxOut;
}

void OpCorr::ActionAfterNewPrimaryTable() {
    OffsetInit = EnergyFlagValid = EnergyBoxValid = false;
    TempChipSum = TempFlagSum = TempBoxSum = 0.0f;
    AvgCount = FrameCount = 0;
}

void OpCorr::ActionAfterNewTempTable() {
    GainChanged = Calc_GainCorrection(true);
    const TempTable* table = ppTempTable != nullptr ? *ppTempTable : nullptr;
    if (table == nullptr) return;
    const float t0 = FromINTCond(static_cast<int16_t>(table->RawEnergyToTemp(0)));
    Global->CorrTempOffset = TempFlagAvg - t0;
}

int32_t OpCorr::SetMirror(bool value, bool* flag) {
    if (flag != &MirrorRows && flag != &MirrorColumns) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (*flag != value) {
        *flag = value;
        DeadPixels.clear();
        DeadPixelCount = 0;
        DeadPixelRebuild = true;
    }
    return S_OK;
}

int32_t OpCorr::GetGainCorrection(bool* value) { return GetBool(value, &GainCorrection); }
int32_t OpCorr::SetGainCorrection(bool value) { return SetBool(value, &GainCorrection); }
int32_t OpCorr::GetOffsCorrection(bool* value) { return GetBool(value, &OffsCorrection); }
int32_t OpCorr::SetOffsCorrection(bool value) { return SetBool(value, &OffsCorrection); }
int32_t OpCorr::GetCorrection(bool* value) { return GetBool(value, &Correction); }
int32_t OpCorr::SetCorrection(bool value) { return SetBool(value, &Correction); }
