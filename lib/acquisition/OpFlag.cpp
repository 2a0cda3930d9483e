#include "OpFlag.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Cali.h"
#include "CameraFiles.h"
#include "WideLanes.h"
#include "ImagerHID.h"
#include "Linux_IO.h"
#include "OpCorr.h"

namespace {

// Frames between two re-evaluations of the automatic skim.
constexpr uint32_t kAutoSkimCheckFrames = 50;
// The usable raw window of the sensor: the flag image's minimum should sit at its bottom and its
// maximum at its top, weighted 1 : 3.
constexpr int32_t kRawWindowLow = 3404;
constexpr int32_t kRawWindowHigh = 13633;
constexpr int64_t kSkimErrorZero = 3 * kRawWindowHigh + kRawWindowLow;
constexpr int32_t kSkimMax = 4095;
// Steps of at most this size in magnitude are held back after a change of direction.
constexpr int32_t kSkimHoldLimit = 5;
// Auto skim waits for the camera and the calibration to settle.
constexpr uint32_t kAutoSkimFirstFrame = 1201;
constexpr uint32_t kAutoSkimAfterCali = 101;
// Forecast: openings before it is applied, openings before its rate is smoothed, the smallest
// drift applied and the largest mean absolute drift that is not worth applying.
constexpr int32_t kForecastUseAfter = 2;
constexpr int32_t kForecastSmoothAfter = 4;
constexpr int32_t kForecastMinStep = 3;
constexpr int32_t kForecastMinMeanAbs = 2;

// Integer part of x, saturated to the range of T; NaN gives 0.
template <class T>
T TruncSaturated(double x) {
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (x <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(x);
}

int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

bool InRawWindow(int32_t v) { return v > kRawWindowLow && v < kRawWindowHigh; }

}  // namespace

void FlagObjects::Assign(size_t count, bool withSums) {
    Offset.assign(count, 0);
    Sum.assign(withSums ? count : 0, 0);
    OffsetLast.assign(count, 0);
    Drift.assign(count, 0);
    DriftRate.assign(count, 0.0f);
    StepFrames.assign(count, 0);
    StepRate.assign(count, 0.0f);
}

OpFlag::OpFlag(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, ConfigCali* cali)
    : OpBase(prev, op, name, global), Cali(cali) {
    Global->FlagState = fsFlagOpen;
    m_FlagTimer.reset();
}

OpFlag::~OpFlag() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // A destructor has nobody to report to: offsets that cannot be kept are measured again at the
    // next flag cycle.
    SaveOffsets();
}

int32_t OpFlag::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Prev == nullptr || Prev->Buffer == nullptr) return E_POINTER;
    const int32_t result = InitOwnBuffer(*Prev->Buffer->config, ipdtEnergy);
    if (Cali != nullptr && Cali->Main != nullptr) {
        m_FlagAvgCycles = Cali->Main->FlagCycles;
        m_FlagCyclesIgnore = m_FlagIgnore = Cali->Main->FlagCycles_Ignore;
    }
    // A re-initialisation of a running chain on the same geometry keeps the offsets in use; they
    // are newer than the file's.
    const size_t pixels = Size > 0 ? static_cast<size_t>(Size) : 0;
    if (aFlagObj.size() != pixels) {
        aFlagObj.Assign(pixels);
        m_Opening.Assign(pixels, false);
        m_StepsTaken.assign(pixels, 0);
        iOffsCount = 0;
        m_ForecastCycles = 0;
        m_ForecastFrames = 0;
        LoadOffsets();
    }
    m_Prepared.active = false;
    pCorr = dynamic_cast<OpCorr*>(GetOpObject(opCorr, false, true));
    BorrowSourceImage();
    return result;
}

// Source, metadata and this stage in a line, each the only child of the one before: nothing else
// reads the source's image, and the metadata stage passes it on unchanged.
void OpFlag::BorrowSourceImage() {
    m_wholeImage.assign(1, IndexRun{0, 0, static_cast<uint32_t>(aFlagObj.size())});
    m_source = nullptr;
    OpBase* metadata = Prev;
    if (metadata == nullptr || metadata->IPOp != opMD || metadata->Count != 1 || metadata->Prev == nullptr) return;
    auto* source = dynamic_cast<OpSource*>(metadata->Prev);
    if (source != nullptr && source->LendImage()) m_source = source;
}

int32_t OpFlag::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Buffer == nullptr || Prev == nullptr || Prev->Buffer == nullptr) return E_FAIL;
    *Buffer->metadata = *Prev->Buffer->metadata;
    const uint32_t counter = Buffer->metadata->Counter;
    if (pCorr != nullptr && pCorr->GainChanged) {
        pCorr->GainChanged = false;
        m_ForecastCycles = 0;
    }
    if (counter % kAutoSkimCheckFrames == 0) SetAutoSkim();

    if (m_FlagAvgCycles != 0) {
        Global->FlagState = Buffer->metadata->FlagState;
        // A change in this very frame is a flag cycle that started in time.
        if (m_FlagTimeoutCounter != 0 && --m_FlagTimeoutCounter == 0 && Global->FlagState == m_FlagLast) {
            ReportError(ErrorFlagTimeout);
        }
    }
    if (aFlagObj.empty() || Prev->Buffer->config->Size < Size) return E_FAIL;

    const TFlagState state = Global->FlagState;
    RawImage lent;
    const bool isLent = m_source != nullptr && m_source->LentImage(&lent);
    // Only the open frames read the lent image; the others take the source's copy.
    if (isLent && state != fsFlagOpen) m_source->WriteLentImage();
    const auto* in = reinterpret_cast<const uint16_t*>(Prev->Buffer->data);
    auto* out = reinterpret_cast<uint16_t*>(Buffer->data);
    if (state != fsFlagOpen) SettleForecast();
    if (state == fsFlagOpen) {
        ProcessOpen(isLent ? lent : RawImage{in, &m_wholeImage, 0xFFFF}, out, counter);
    } else if (state == fsFlagClose) {
        m_LastClosedCounter = counter;
        m_Prepared.active = false;
        ProcessClosed(in, out, counter);
    } else {
        // While the flag moves or in error, nothing is measured and the previous image stays;
        // after a closed phase these frames make the opening ahead.
        PrepareOpening(counter);
    }

    if (state != m_FlagLast) ReportStateChange(state);
    m_FlagLast = state;
    return 0;
}

void OpFlag::ProcessOpen(const RawImage& in, uint16_t* out, uint32_t counter) {
    if (m_ResetFlag) {
        ReplaceOffsets(nullptr);
        std::fill(aFlagObj.Sum.begin(), aFlagObj.Sum.end(), 0);
        m_ResetFlag = false;
    }
    bool use = m_FlagForecast && m_ForecastCycles > kForecastUseAfter;
    if (m_FlagLast != fsFlagOpen) FlagOpened(counter);
    use = use && !m_ForecastPaused;
    if (use) {
        SubtractOffsetsWithForecast(in, out);
    } else {
        // A forecast stopped within its cycle (forecast switched off, gains recalculated) leaves
        // the offsets where its steps took them.
        SettleForecast();
        SubtractOffsets(in, out);
    }
}

void OpFlag::FlagOpened(uint32_t counter) {
    if (m_FlagAvgCycles != 0) {
        // A short closed phase (the camera cut it) skips proportionally fewer frames next time.
        m_FlagIgnore = m_FramesClosed < m_FlagAvgCycles
                           ? static_cast<uint16_t>(static_cast<int64_t>(m_FlagCyclesIgnore) * m_FramesClosed /
                                                   m_FlagAvgCycles)
                           : m_FlagCyclesIgnore;
    }
    const int32_t n = iOffsCount;
    if (n <= 0) {
        ReportError(ErrorNoFlagAverage);
        // The drift fields hold the offsets of the last opening while closed; nothing is
        // forecast for a cycle that measured nothing.
        if (m_FlagForecast) ClearForecastSteps();
        return;
    }
    m_OpeningFrames = counter - m_LastClosedCounter;
    if (m_FlagForecast) {
        Forecast(counter);
    } else {
        AverageOffsets(n);
    }
    iOffsCount = 0;
}

namespace {

// The sums hold at most MaxAveragedFrames 16-bit values: each is below 2^32 and its mean below
// 65536. The mean is estimated in float (the sum in two halves, each exact in float, added with one
// rounding, then times the rounded reciprocal): three roundings of at most 2^-24 each leave the
// estimate within 65536 x 3 x 2^-24 < 0.02 of the exact mean, so its integer part is the mean's
// or one off. The remainder sum - q x n then lies in [-n, 2n) and tells which; it is computed
// modulo 2^32, which holds it exactly because q x n stays below sum + n < 2^32.
IMGPROC_WIDEST_LANES void DivideSums(const uint32_t* __restrict sums, uint16_t* __restrict means, size_t size,
                                   uint32_t frames) {
    const float reciprocal = 1.0f / static_cast<float>(frames);
    const auto n = static_cast<int32_t>(frames);
    for (size_t i = 0; i < size; ++i) {
        const uint32_t sum = sums[i];
        const float estimate = (static_cast<float>(static_cast<int32_t>(sum >> 16)) * 65536.0f +
                                static_cast<float>(static_cast<int32_t>(sum & 0xFFFF))) *
                               reciprocal;
        const auto q = static_cast<int32_t>(estimate);
        const auto rest = static_cast<int32_t>(sum - static_cast<uint32_t>(q) * frames);
        means[i] = static_cast<uint16_t>(q + static_cast<int32_t>(rest >= n) - static_cast<int32_t>(rest < 0));
    }
}

}  // namespace

void OpFlag::AverageOffsets(int32_t frames) {
    DivideSums(aFlagObj.Sum.data(), aFlagObj.Offset.data(), aFlagObj.size(), static_cast<uint32_t>(frames));
}

void OpFlag::ClearForecastSteps() {
    SettleForecast();
    std::fill(aFlagObj.Drift.begin(), aFlagObj.Drift.end(), 0);
    std::fill(aFlagObj.StepFrames.begin(), aFlagObj.StepFrames.end(), 0);
    std::fill(aFlagObj.StepRate.begin(), aFlagObj.StepRate.end(), 0.0f);
    m_ForecastLastStep = 0;
}

namespace {

// Integer part of x, saturated to int16; NaN gives 0. The same as TruncSaturated<int16_t>, written
// with selects instead of early returns so that the loop around it vectorises.
inline int16_t TruncToInt16(double x) {
    const double clamped = x >= 32767.0 ? 32767.0 : (x <= -32768.0 ? -32768.0 : x);
    return static_cast<int16_t>(static_cast<int32_t>(std::isnan(x) ? 0.0 : clamped));
}

// The forecast is split into passes without branches, so that each vectorises (the vectoriser
// gives up on the sums of steps that come out of a conversion from double in the same loop).
//
// First pass: each pixel's change since the opening before, whose offset is `previous`, its rate
// per frame, and the step it makes over the cycle (drift). While the rate is not smoothed the step
// is the change itself, which equals rate x dt. The drift may be made in place of the previous
// offsets, and the smoothed rate in place of the one before (the vectoriser checks the pointers).
IMGPROC_WIDEST_LANES void MeasureDrift(const uint16_t* __restrict offset, const int16_t* previous,
                                     int16_t* __restrict last, int16_t* drift, float* __restrict rate, size_t size,
                                     uint32_t dt) {
    const auto frames = static_cast<float>(dt);
    for (size_t i = 0; i < size; ++i) {
        const auto now = static_cast<int16_t>(offset[i]);
        const auto change = static_cast<int16_t>(now - previous[i]);
        last[i] = now;
        rate[i] = static_cast<float>(change) / frames;
        drift[i] = change;
    }
}

// The same with the rate smoothed over the openings before, and the step, the integer part of
// rate x dt saturated to 16 bits, taken from it. The product is made in float, where the loop
// runs in twice the lanes of double, and that gives the same step unless it comes out as a whole
// number: with dt below 2^24 (exact in float) the exact product P rounds to a float p within half
// a unit of p's last place; below 2^24 every integer is a multiple of that unit, so an integer is
// at least a whole unit away from a p that is not one, and P lies on the same side of it: the
// same integer part, and the same saturation beyond the 16-bit range. A block with a whole-
// numbered p anywhere is made again in double as the step was always made. The whole-number test
// rounds p to an integer by adding and removing 1.5 x 2^23, exact for |p| < 2^22; a larger p, far
// beyond the saturation, only costs a block made twice.
IMGPROC_WIDEST_LANES void MeasureSmoothedDrift(const uint16_t* __restrict offset, const int16_t* previous,
                                             const float* rateBefore, int16_t* __restrict last, int16_t* drift,
                                             float* rate, size_t size, uint32_t dt) {
    constexpr size_t kBlock = 256;
    constexpr float kRoundToInteger = 12582912.0f;  // 1.5 x 2^23
    const auto frames = static_cast<float>(dt);
    const auto span = static_cast<double>(dt);
    const bool floatExact = dt < (1u << 24);
    for (size_t start = 0; start < size; start += kBlock) {
        const size_t end = std::min(size, start + kBlock);
        int32_t whole = 0;
        for (size_t i = start; i < end; ++i) {
            const auto now = static_cast<int16_t>(offset[i]);
            const auto change = static_cast<int16_t>(now - previous[i]);
            last[i] = now;
            const float smoothed = (rateBefore[i] * 4.0f + static_cast<float>(change) / frames) / 5.0f;
            rate[i] = smoothed;
            const float p = smoothed * frames;
            const float clamped = p >= 32767.0f ? 32767.0f : (p <= -32768.0f ? -32768.0f : p);
            drift[i] = static_cast<int16_t>(static_cast<int32_t>(std::isnan(p) ? 0.0f : clamped));
            const float rounded = (p + kRoundToInteger) - kRoundToInteger;
            whole |= static_cast<int32_t>(rounded == p) & static_cast<int32_t>(p != 0.0f);
        }
        if (whole != 0 || !floatExact) {
            for (size_t i = start; i < end; ++i) drift[i] = TruncToInt16(static_cast<double>(rate[i]) * span);
        }
    }
}

// Second pass: the totals of the steps, only the steps large enough to be worth forecasting kept
// in drift, and the frames between two one-count steps of each pixel, spread / |step| and at least
// one frame, so that a large drift over a short cycle is applied; 0 where no step is kept.
//
// The totals go through 32-bit sums of blocks small enough not to overflow, which vectorise in
// twice as many lanes as 64-bit ones.
//
// The quotient in double is exact after truncation: spread < 2^33, so when spread / |step| is not
// a whole number k it lies at least 1 / |step| below k + 1, a relative distance above 2^-34, far
// beyond the division's rounding of 2^-53; it cannot round up to k + 1. Kept steps are at least 4
// in magnitude, so the frames stay below 2^33 / 4 and fit 32 bits. For a spread below 2^24 float
// is exact too, in twice the lanes: spread is exact in float, and the division's rounding error of
// at most 2^-24 x spread / |step| < 1 / |step| is again below the distance of a quotient that is
// not a whole number to the next one. The cap changes no result (it is for the pixels without a
// step, which divide by 1 and get 0); it lets the compiler convert every lane without a branch.
// Beside the frames, the step rate 0.5 / frames (0 without a step), correctly rounded where the
// frames are exact in float, as they are for every spread below 2^24.
template <class Real>
IMGPROC_WIDEST_LANES DriftTotals KeepAndSpaceStepsIn(int16_t* __restrict drift, int32_t* __restrict stepFrames,
                                                     float* __restrict stepRate, size_t size, Real total, Real cap) {
    constexpr size_t kBlock = 32768;
    DriftTotals t;
    for (size_t start = 0; start < size; start += kBlock) {
        const size_t end = std::min(size, start + kBlock);
        int32_t sum = 0;
        int32_t sumAbs = 0;
        for (size_t i = start; i < end; ++i) {
            const int32_t step = drift[i];
            const int32_t magnitude = std::abs(step);
            sum += step;
            sumAbs += magnitude;
            const int32_t kept = static_cast<int32_t>(magnitude > kForecastMinStep);
            const Real quotient = std::min(total / static_cast<Real>(magnitude > 0 ? magnitude : 1), cap);
            const int32_t frames = std::max(1, static_cast<int32_t>(quotient));
            drift[i] = static_cast<int16_t>(step * kept);
            stepFrames[i] = frames * kept;
            stepRate[i] = 0.5f / static_cast<float>(frames) * static_cast<float>(kept);
        }
        t.sum += sum;
        t.sumAbs += sumAbs;
    }
    return t;
}

DriftTotals KeepAndSpaceSteps(int16_t* drift, int32_t* stepFrames, float* stepRate, size_t size, int64_t spread) {
    if (spread < (1 << 24)) {
        return KeepAndSpaceStepsIn(drift, stepFrames, stepRate, size, static_cast<float>(spread), 16777216.0f);
    }
    return KeepAndSpaceStepsIn(drift, stepFrames, stepRate, size, static_cast<double>(spread), 2147483647.0);
}

// The frames over which an opening spreads its steps: the cycle's length and a fifth more.
int64_t StepSpread(uint32_t dt) { return static_cast<int64_t>(dt) * 6 / 5; }

// The opening of pixels [first, first + count) into `to`: the means of the closed phase's sums,
// and the forecast from the records of the opening before in `from`, which may be `to`. In blocks,
// so that what one pass writes is still in the caches for the next.
DriftTotals MakeOpening(const FlagObjects& from, FlagObjects& to, size_t first, size_t count, uint32_t averaged,
                        uint32_t dt, bool smooth) {
    constexpr size_t kBlock = 4096;
    DriftTotals totals;
    for (size_t b = first; b < first + count; b += kBlock) {
        const size_t n = std::min(kBlock, first + count - b);
        DivideSums(from.Sum.data() + b, to.Offset.data() + b, n, averaged);
        if (smooth) {
            MeasureSmoothedDrift(to.Offset.data() + b, from.Drift.data() + b, from.DriftRate.data() + b,
                                 to.OffsetLast.data() + b, to.Drift.data() + b, to.DriftRate.data() + b, n, dt);
        } else {
            MeasureDrift(to.Offset.data() + b, from.Drift.data() + b, to.OffsetLast.data() + b, to.Drift.data() + b,
                         to.DriftRate.data() + b, n, dt);
        }
        const DriftTotals t =
            KeepAndSpaceSteps(to.Drift.data() + b, to.StepFrames.data() + b, to.StepRate.data() + b, n, StepSpread(dt));
        totals.sum += t.sum;
        totals.sumAbs += t.sumAbs;
    }
    return totals;
}

}  // namespace

// An opening begun ahead is finished in m_Opening and swapped in whole; otherwise the opening frame
// makes it in place.
void OpFlag::Forecast(uint32_t counter) {
    if (PreparedFor(counter)) {
        MakeOpeningShare(0, m_Opening);
        FlagObjects& f = aFlagObj;
        f.Offset.swap(m_Opening.Offset);
        f.OffsetLast.swap(m_Opening.OffsetLast);
        f.Drift.swap(m_Opening.Drift);
        f.DriftRate.swap(m_Opening.DriftRate);
        f.StepFrames.swap(m_Opening.StepFrames);
        f.StepRate.swap(m_Opening.StepRate);
    } else {
        if (counter == m_ForecastCounter) {
            // No frame time between two openings (a stalled counter): there is no rate to measure.
            m_Prepared.active = false;
            AverageOffsets(iOffsCount);
            for (size_t i = 0; i < aFlagObj.size(); ++i) aFlagObj.OffsetLast[i] = static_cast<int16_t>(aFlagObj.Offset[i]);
            ClearForecastSteps();
            m_ForecastCycles = 0;
            return;
        }
        BeginOpening(counter);
        MakeOpeningShare(0, aFlagObj);
    }
    m_Prepared.active = false;
    ++m_ForecastCycles;
    m_ForecastCounter = counter;
    StartForecastCycle(counter - m_Prepared.forecastCounter, m_Prepared.totals);
}

void OpFlag::StartForecastCycle(uint32_t dt, const DriftTotals& totals) {
    // A pixel takes |step| steps StepFrames apart, and |step| x StepFrames is at most the larger
    // of |step| and the spread.
    m_ForecastFrames = 0;
    m_ForecastLastStep = static_cast<uint64_t>(std::max<int64_t>(StepSpread(dt), 32768));
    const auto size = static_cast<int64_t>(aFlagObj.size());
    m_DriftMean = static_cast<int32_t>(totals.sum / size);
    m_DriftMeanAbs = static_cast<int32_t>(totals.sumAbs / size);
    m_ForecastPaused = m_DriftMeanAbs <= kForecastMinMeanAbs;
}

void OpFlag::BeginOpening(uint32_t counter) {
    m_Prepared = PreparedOpening{};
    m_Prepared.active = true;
    m_Prepared.openCounter = counter;
    m_Prepared.forecastCounter = m_ForecastCounter;
    m_Prepared.cycles = m_ForecastCycles;
}

bool OpFlag::PreparedFor(uint32_t counter) const {
    const PreparedOpening& p = m_Prepared;
    return p.active && p.openCounter == counter && p.forecastCounter == m_ForecastCounter &&
           p.cycles == m_ForecastCycles;
}

void OpFlag::MakeOpeningShare(uint32_t movingFrames, FlagObjects& to) {
    // Shares in whole blocks of the drift measurement. The opening frame, which also subtracts the
    // offsets from its image, takes a quarter of a moving frame's share.
    constexpr size_t kShareUnit = 256;
    PreparedOpening& p = m_Prepared;
    const size_t left = aFlagObj.size() - p.done;
    const size_t quarters = 4 * static_cast<size_t>(movingFrames) + 1;
    const size_t fair = (4 * left + quarters - 1) / quarters;
    const size_t share = std::min(left, (fair + kShareUnit - 1) / kShareUnit * kShareUnit);
    const DriftTotals t =
        MakeOpening(aFlagObj, to, p.done, share, static_cast<uint32_t>(iOffsCount), p.openCounter - p.forecastCounter,
                    p.cycles + 1 > kForecastSmoothAfter);
    p.totals.sum += t.sum;
    p.totals.sumAbs += t.sumAbs;
    p.done += share;
}

// The flag takes as many frames to open as it did the last time. The frames before it opens, which
// have nothing else to do here, share the opening's work, which would otherwise take the opening
// frame many times a frame's time.
void OpFlag::PrepareOpening(uint32_t counter) {
    PreparedOpening& p = m_Prepared;
    if (!p.active) {
        const uint32_t open = m_LastClosedCounter + m_OpeningFrames;
        if (!m_FlagForecast || iOffsCount <= 0 || m_OpeningFrames == 0 || m_ResetFlag || open == m_ForecastCounter)
            return;
        BeginOpening(open);
    }
    const uint32_t framesLeft = p.openCounter - counter;
    if (framesLeft == 0 || framesLeft >= m_OpeningFrames) {
        // The flag is later than foreseen, or frames went missing: the opening frame makes it.
        p.active = false;
        return;
    }
    MakeOpeningShare(framesLeft, m_Opening);
}

namespace {

IMGPROC_WIDE_LANES void SubtractEach(const uint16_t* __restrict in, uint16_t mask, uint16_t* __restrict out,
                                     const uint16_t* __restrict offset, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint16_t>((in[i] & mask) - offset[i]);
}

}  // namespace

void OpFlag::SubtractOffsets(const RawImage& in, uint16_t* out) {
    for (const IndexRun& run : *in.runs)
        SubtractEach(in.raw + run.in, in.mask, out + run.out, aFlagObj.Offset.data() + run.out, run.count);
}

namespace {

// The forecast steps pixel by pixel: |step| one-count steps, StepFrames apart, the first on frame
// StepFrames of the cycle (the opening frame is frame 1). By frame n a pixel has taken
// min(|step|, floor(n / StepFrames)) of them.
//
// On the frame path that comes from one product: with s = StepFrames, v = (2n + 1) / (2s) has the
// integer part floor(n / s) and its fraction, (2 (n mod s) + 1) / (2s), lies at least 1 / (2s)
// from either integer. StepRate = 1 / (2s) and its product with 2n + 1 (exact in float below 2^24)
// are rounded once each, which leaves the product within v x 2^-23 of v, below 1 / (2s) while
// 2n + 1 < 2^23: the truncated product is floor(n / s).
constexpr uint64_t kFloatStepFrames = (1u << 22) - 1;

// x: 2n + 1 in float.
inline int32_t SignedStepsTaken(int32_t drift, float stepRate, float x) {
    const int32_t taken = std::min(static_cast<int32_t>(x * stepRate), std::abs(drift));
    return drift < 0 ? -taken : taken;
}

IMGPROC_WIDEST_LANES void SubtractWithSteps(const uint16_t* __restrict in, uint16_t mask, uint16_t* __restrict out,
                                            const uint16_t* __restrict offset, const int16_t* __restrict drift,
                                            const float* __restrict stepRate, size_t size, uint32_t frame) {
    const auto x = static_cast<float>(2 * frame + 1);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint16_t>((in[i] & mask) - offset[i] - SignedStepsTaken(drift[i], stepRate[i], x));
    }
}

IMGPROC_WIDEST_LANES void StepsTakenByFloat(const int16_t* __restrict drift, const float* __restrict stepRate,
                                            size_t size, uint32_t frame, int16_t* __restrict steps) {
    const auto x = static_cast<float>(2 * frame + 1);
    for (size_t i = 0; i < size; ++i) steps[i] = static_cast<int16_t>(SignedStepsTaken(drift[i], stepRate[i], x));
}

// The signed steps taken by frame n, for any n up to the cycle's last step (n < 2^34): the
// product in double is within 2^-23 of v relative, and v stays below 2^22 (n / s is at most 2^22
// where n is, and below 33100 for the longer cycles, whose StepFrames are at least 127), so its
// truncation is floor(n / s) or one off; the remainder n - q x s, exact in double, tells which.
IMGPROC_WIDEST_LANES void StepsTakenBy(const int16_t* __restrict drift, const float* __restrict stepRate,
                                       const int32_t* __restrict stepFrames, size_t size, uint64_t frame,
                                       int16_t* __restrict steps) {
    const auto n = static_cast<double>(frame);
    const double x = 2.0 * n + 1.0;
    for (size_t i = 0; i < size; ++i) {
        const auto s = static_cast<double>(stepFrames[i]);
        const auto estimate = static_cast<int32_t>(x * static_cast<double>(stepRate[i]));
        const double rest = n - static_cast<double>(estimate) * s;
        const int32_t q = estimate + static_cast<int32_t>(rest >= s) - static_cast<int32_t>(rest < 0.0);
        const int32_t d = drift[i];
        const int32_t taken = std::min(q, std::abs(d));
        steps[i] = static_cast<int16_t>(d < 0 ? -taken : taken);
    }
}

IMGPROC_WIDE_LANES void SubtractOffsetAndSteps(const uint16_t* __restrict in, uint16_t mask,
                                               uint16_t* __restrict out, const uint16_t* __restrict offset,
                                               const int16_t* __restrict steps, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint16_t>((in[i] & mask) - offset[i] - steps[i]);
}

}  // namespace

void OpFlag::SubtractOffsetsWithForecast(const RawImage& in, uint16_t* out) {
    if (m_ForecastFrames < m_ForecastLastStep) ++m_ForecastFrames;
    const FlagObjects& f = aFlagObj;
    const bool byFloat = m_ForecastLastStep <= kFloatStepFrames;
    if (!byFloat) CountStepsTaken();
    for (const IndexRun& run : *in.runs) {
        const uint16_t* src = in.raw + run.in;
        const size_t o = run.out;
        if (byFloat) {
            SubtractWithSteps(src, in.mask, out + o, f.Offset.data() + o, f.Drift.data() + o, f.StepRate.data() + o,
                              run.count, static_cast<uint32_t>(m_ForecastFrames));
        } else {
            SubtractOffsetAndSteps(src, in.mask, out + o, f.Offset.data() + o, m_StepsTaken.data() + o, run.count);
        }
    }
}

void OpFlag::CountStepsTaken() {
    const FlagObjects& f = aFlagObj;
    if (m_ForecastLastStep <= kFloatStepFrames) {
        StepsTakenByFloat(f.Drift.data(), f.StepRate.data(), f.size(), static_cast<uint32_t>(m_ForecastFrames),
                          m_StepsTaken.data());
    } else {
        StepsTakenBy(f.Drift.data(), f.StepRate.data(), f.StepFrames.data(), f.size(), m_ForecastFrames,
                     m_StepsTaken.data());
    }
}

void OpFlag::SettleForecast() {
    if (m_ForecastFrames == 0) return;
    CountStepsTaken();
    for (size_t i = 0; i < aFlagObj.size(); ++i) {
        aFlagObj.Offset[i] = static_cast<uint16_t>(aFlagObj.Offset[i] + m_StepsTaken[i]);
        aFlagObj.Drift[i] = static_cast<int16_t>(aFlagObj.Drift[i] - m_StepsTaken[i]);
    }
    m_ForecastFrames = 0;
}

void OpFlag::ReplaceOffsets(const uint16_t* values) {
    m_Prepared.active = false;
    if (m_ForecastFrames == 0) {
        std::fill(m_StepsTaken.begin(), m_StepsTaken.end(), 0);
    } else {
        CountStepsTaken();
    }
    for (size_t i = 0; i < aFlagObj.size(); ++i) {
        const uint16_t v = values != nullptr ? values[i] : 0;
        aFlagObj.Offset[i] = static_cast<uint16_t>(v - m_StepsTaken[i]);
    }
}

void OpFlag::SteppedOffsets(std::vector<uint16_t>* offset, std::vector<int16_t>* drift) const {
    const FlagObjects& f = aFlagObj;
    std::vector<int16_t> steps(f.size(), 0);
    if (m_ForecastFrames != 0) {
        StepsTakenBy(f.Drift.data(), f.StepRate.data(), f.StepFrames.data(), f.size(), m_ForecastFrames, steps.data());
    }
    offset->resize(f.size());
    drift->resize(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        (*offset)[i] = static_cast<uint16_t>(f.Offset[i] + steps[i]);
        (*drift)[i] = static_cast<int16_t>(f.Drift[i] - steps[i]);
    }
}

void OpFlag::ProcessClosed(const uint16_t* in, uint16_t* out, uint32_t counter) {
    int32_t n;
    if (m_FlagLast != fsFlagClose) {
        if (m_FlagForecast) {
            std::copy(aFlagObj.OffsetLast.begin(), aFlagObj.OffsetLast.end(), aFlagObj.Drift.begin());
        }
        m_FramesClosed = 0;
        n = -static_cast<int32_t>(m_FlagIgnore);
    } else {
        n = iOffsCount;
        if (n >= MaxAveragedFrames) {
            // The sum and its count stay as they are until the flag opens.
            ++m_FramesClosed;
            return;
        }
    }
    if (n >= 0) {
        FlagStatistics stats{};
        if (n == 0 && AutoSkimDue(counter) && MeasureFlagImage(in, &stats)) AutoSkim(stats);
        const size_t size = aFlagObj.size();
        std::memcpy(out, in, size * sizeof(uint16_t));
        uint32_t* sum = aFlagObj.Sum.data();
        if (n == 0) {
            for (size_t i = 0; i < size; ++i) sum[i] = in[i];
        } else {
            for (size_t i = 0; i < size; ++i) sum[i] += in[i];
        }
    }
    // While n < 0 (the skipped frames) the output keeps the previous image.
    iOffsCount = n + 1;
    ++m_FramesClosed;
}

void OpFlag::ReportStateChange(TFlagState state) {
    const uint32_t counterHW = Buffer->metadata->CounterHW;
    const double elapsed = static_cast<double>(m_FlagTimer.reset());
    if (m_fpOnFlagState != nullptr) {
        m_fpOnFlagState(Global->ImgIndex, state, elapsed, static_cast<int32_t>(counterHW - LastFlagFrameCount));
    }
    m_FlagTimeoutCounter = 0;
    LastFlagFrameCount = counterHW;
}

bool OpFlag::AutoSkimDue(uint32_t counter) const {
    return Global->HWRev >= 20 && Global->FWRev >= 2011 && Global->HID != nullptr && m_AutoSkimActive &&
           counter >= kAutoSkimFirstFrame && pCorr != nullptr &&
           counter - pCorr->CaliFrameCounter >= kAutoSkimAfterCali;
}

// Where the flag image lies in the raw window: for each good pixel, the raw values at which it
// would reach the bottom and the top of the energy range, and the mean of the raw values inside
// the window.
bool OpFlag::MeasureFlagImage(const uint16_t* in, FlagStatistics* stats) const {
    const PixelCorr& corrs = pCorr->PixelCorrs;
    // Both operations work on the same geometry; gains for another one say nothing here.
    if (corrs.size() < static_cast<size_t>(Size)) return false;
    const double flagEnergy = pCorr->EnergyFlag;
    const int64_t lo = static_cast<int64_t>(TruncSaturated<int32_t>(Global->EnergyRangeMin - flagEnergy)) * 65536;
    const int64_t hi = static_cast<int64_t>(TruncSaturated<int32_t>(Global->EnergyRangeMax - flagEnergy)) * 65536;
    const size_t deadCount = std::min<size_t>(pCorr->DeadPixelCount, pCorr->DeadPixels.size());
    const bool mirror = pCorr->MirrorColumns;

    int64_t lowest = INT64_MAX;
    int64_t highest = INT64_MIN;
    int64_t sum = 0;
    int64_t count = 0;
    size_t cursor = 0;
    for (int32_t row = 0; row < Height; ++row) {
        for (int32_t column = 0; column < Width; ++column) {
            const size_t i = static_cast<size_t>(row) * static_cast<size_t>(Width) + static_cast<size_t>(column);
            if (cursor < deadCount) {
                const DeadPixel& dead = pCorr->DeadPixels[cursor];
                if (dead.Y == row && dead.X == (mirror ? Width - 1 - column : column)) {
                    if (cursor + 1 < deadCount) ++cursor;
                    continue;
                }
            }
            const int64_t r = in[i];
            const int64_t g = corrs.Gain[i];
            lowest = std::min(lowest, g != 0 ? r + lo / g : r);
            highest = std::max(highest, g != 0 ? r + hi / g : r);
            if (r > kRawWindowLow && r < kRawWindowHigh) {
                sum += r;
                ++count;
            }
        }
    }
    if (lowest > highest) return false;  // every pixel is dead
    stats->Min = Saturate32(lowest);
    stats->Max = Saturate32(highest);
    stats->Mean = count > 0 ? static_cast<int32_t>(sum / count) : 0;
    return true;
}

void OpFlag::AutoSkim(const FlagStatistics& stats) {
    // Learn how far the mean moved for the last step.
    if (InRawWindow(stats.Mean) && InRawWindow(m_LastMean)) {
        const int32_t u = m_SkimStep;
        const float measured = u != 0 ? static_cast<float>(m_LastMean - stats.Mean) / static_cast<float>(u) : 0.0f;
        if (std::abs(u) >= 6) {
            m_SkimRatio = measured;
        } else if (u != 0) {
            m_SkimRatio = (m_SkimRatio * 9.0f + measured) / 10.0f;
        }
    } else {
        m_SkimRatio = m_SkimRatioDefault;
    }
    // A mean that did not move, or moved against the step, gives no usable ratio.
    if (!(m_SkimRatio > 0.0f) || !std::isfinite(m_SkimRatio)) m_SkimRatio = m_SkimRatioDefault;

    const int64_t error = (3 * static_cast<int64_t>(stats.Max) + stats.Min - kSkimErrorZero) / 4;
    int32_t s = TruncSaturated<int32_t>(std::round(static_cast<double>(error) / m_SkimRatio));
    if (s >= 2 && s <= 9) s = 1;
    if (s <= -2 && s >= -9) s = -1;

    if (static_cast<int64_t>(m_SkimStepSum) * s < 0) {
        m_SkimHold = s >= -kSkimHoldLimit && s <= kSkimHoldLimit;
        m_SkimStepSum = s;
    } else {
        m_SkimStepSum = Saturate32(static_cast<int64_t>(m_SkimStepSum) + s);
        if (m_SkimHold) m_SkimHold = m_SkimStepSum >= -kSkimHoldLimit && m_SkimStepSum <= kSkimHoldLimit;
    }
    if (m_SkimHold) s = 0;

    const int64_t skim = Global->HID->GetSkim();
    if (skim + s >= kSkimMax) s = static_cast<int32_t>(kSkimMax - skim);
    if (skim + s < 1) s = static_cast<int32_t>(-skim);
    if (m_fpOnAutoSkim != nullptr && m_fpOnAutoSkim(Global->ImgIndex, s, m_SkimHold) != 0) s = 0;

    m_SkimStep = s;
    Global->Skim_Adjust = static_cast<int16_t>(s);
    if (s != 0) {
        m_LastMax = stats.Max;
        m_LastMin = stats.Min;
        m_LastMean = stats.Mean;
        m_ForecastCycles = 0;
    }
}

void OpFlag::SetAutoSkim() {
    bool active;
    switch (m_AutoSkimMode) {
        case asOff:
            active = false;
            break;
        case asOn:
            active = true;
            break;
        default:
            active = std::fabs(Global->CorrTempOffset) > 10.0f || std::fabs(Global->CorrTempDiff) > 5.0f;
            break;
    }
    m_AutoSkimActive = active;
    if (!active) {
        m_SkimStep = 0;
        Global->SkimAdjusted = 0;
    }
}

void OpFlag::ReportError(uint16_t code) const {
    if (Global->OnError != nullptr) Global->OnError(Global->ImgIndex, code);
}

int32_t OpFlag::GetFlag(TFlagState* state) {
    if (state == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *state = Global->FlagState;
    return S_OK;
}

int32_t OpFlag::SetFlag(TFlagState state) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    Global->FlagState = state;
    return S_OK;
}

int32_t OpFlag::ResetFlag() { return SetBool(true, &m_ResetFlag); }

int32_t OpFlag::StartFlag() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (m_FlagAvgCycles != 0) m_FlagTimeoutCounter = FlagTimeoutFrames;
    return S_OK;
}

int32_t OpFlag::SetFlagForecast(bool on) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (on == m_FlagForecast) return S_OK;
    SettleForecast();
    m_FlagForecast = on;
    m_ForecastCounter = Buffer != nullptr ? Buffer->metadata->Counter : 0;
    if (on) {
        const size_t size = aFlagObj.size();
        for (size_t i = 0; i < size; ++i) aFlagObj.OffsetLast[i] = static_cast<int16_t>(aFlagObj.Offset[i]);
        ClearForecastSteps();
        m_ForecastCycles = 0;
    }
    return S_OK;
}

int32_t OpFlag::SetSkimRatio(float ratio) {
    if (!(ratio > 0.0f) || !std::isfinite(ratio)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    m_SkimRatio = m_SkimRatioDefault = ratio;
    return S_OK;
}

int32_t OpFlag::GetAutoSkimMode(TAutoSkimMode* mode) {
    if (mode == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *mode = m_AutoSkimMode;
    return S_OK;
}

int32_t OpFlag::SetAutoSkimMode(TAutoSkimMode mode) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    m_AutoSkimMode = mode;
    SetAutoSkim();
    return S_OK;
}

int32_t OpFlag::SetCallback_OnFlagState(fpOnFlagState callback) { return SetCallback(callback, &m_fpOnFlagState); }

int32_t OpFlag::SetCallback_OnAutoSkim(fpOnAutoSkim callback) { return SetCallback(callback, &m_fpOnAutoSkim); }

int32_t OpFlag::ReadFlag() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return LoadOffsets();
}

int32_t OpFlag::WriteFlag() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return SaveOffsets();
}

bool OpFlag::OffsetFilePath(wchar_t* path, int16_t size, bool toWrite) const {
    if (toWrite)
        return CreateConfigFilepath(path, Global->ConfigDirectory, size,
                                    CameraFileName(L"Flag", Global->SerialNumber).c_str(), L".dat");
    return CameraFileToRead(path, Global->ConfigDirectory, size, L"Flag", Global->SerialNumber, L".dat");
}

int32_t OpFlag::LoadOffsets() {
    wchar_t path[IMGPROC_DIR_LENGTH + 32];
    if (!OffsetFilePath(path, static_cast<int16_t>(sizeof path / sizeof *path))) return E_INVALIDARG;
    const size_t expected = aFlagObj.size() * sizeof(uint16_t);
    std::vector<uint8_t> bytes;
    const int32_t read = ReadFileBounded(WideToPath(path), expected, &bytes);
    if (read == E_ACCESSDENIED) return E_ACCESSDENIED;
    if (aFlagObj.empty()) return S_OK;
    if (read != S_OK || bytes.size() != expected) {
        // Offsets of another geometry or a damaged file are worse than none.
        ReplaceOffsets(nullptr);
        return E_FAIL;
    }
    std::vector<uint16_t> values(aFlagObj.size());
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    ReplaceOffsets(values.data());
    return S_OK;
}

int32_t OpFlag::SaveOffsets() {
    if (Size == 0 || aFlagObj.empty()) return E_FAIL;
    wchar_t path[IMGPROC_DIR_LENGTH + 32];
    if (!OffsetFilePath(path, static_cast<int16_t>(sizeof path / sizeof *path), true)) return E_INVALIDARG;
    // In the middle of a closed phase the file gets the mean of the frames summed so far.
    const bool summing = iOffsCount > 0;
    std::vector<uint16_t> offsets;
    std::vector<int16_t> drift;
    SteppedOffsets(&offsets, &drift);
    std::vector<uint8_t> bytes(aFlagObj.size() * sizeof(uint16_t));
    for (size_t i = 0; i < aFlagObj.size(); ++i) {
        const auto v = summing ? static_cast<uint16_t>(aFlagObj.Sum[i] / static_cast<uint32_t>(iOffsCount))
                               : offsets[i];
        bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return WriteFileAtomic(WideToPath(path), bytes.data(), bytes.size()) ? S_OK : E_FAIL;
}
