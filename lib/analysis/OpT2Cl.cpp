#include "OpT2Cl.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ImagerHID.h"
#include "WideLanes.h"

namespace {

constexpr int32_t OpenLow = std::numeric_limits<int32_t>::min();
constexpr int32_t OpenHigh = std::numeric_limits<int32_t>::max();
constexpr float NoValue = -100.0f;
constexpr int32_t ModeMin = 0, ModeMean = 1, ModeMax = 2, ModeComputed = 3, ModePif = 4;

int32_t StartValue(int32_t mode) {
    if (mode == ModeMax) return OpenLow;
    if (mode == ModeMin) return OpenHigh;
    return 0;
}

// Truncates toward zero into the int32 range.
int32_t Truncate(double v) {
    if (!(v > -2147483648.0)) return OpenLow;
    if (v >= 2147483647.0) return OpenHigh;
    return static_cast<int32_t>(v);
}

float Quantise(float t) { return static_cast<float>(Truncate(t * 10.0f)) * 0.1f; }

bool Finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// A weighted mean of raw values, rounded to the nearest (the sums are exact in double precision).
int64_t RoundedRatio(int64_t sum, int64_t count) {
    return std::llround(static_cast<double>(sum) / static_cast<double>(count));
}

// Whether a mask of `size` bytes holds a byte for each pixel of a width x height rectangle (a
// product that may not fit 64 bits). Size 0 is a caller that fills only the header's other fields:
// its mask has the rectangle's size, which a size could describe.
bool MaskCovers(int64_t width, int64_t height, int32_t size) {
    if (size == 0) size = std::numeric_limits<int32_t>::max();
    if (width == 0 || height == 0) return size >= 0;
    return width <= size && height <= size / width;
}

// The class of v as the stage defines it: floor(v x factor / 65536) + offset, in 64 bits.
int64_t ClassOf(int32_t v, int32_t factor, int32_t offset) {
    return ((static_cast<int64_t>(v) * factor) >> 16) + offset;
}

// The classes of a frame in 16-bit lanes. With a positive factor the class rises with v: every
// valid v below `low` has the class of `low` (0 once clamped) and every v above `high` that of
// `high` (the top once clamped). In between, with u = v - low and r the fraction that low x factor
// leaves, c(v) = c(low) + u x whole + floor((r + u x fraction) / 65536), and each term fits 16
// bits, since c(v) stays within a class step of the class range there.
struct ClassMap {
    int16_t low = 0;
    int16_t high = 0;
    int16_t base = 0;  // c(low), clamped to the top
    int16_t top = 0;
    uint16_t whole = 0;
    uint16_t fraction = 0;
    // The same fraction again: a product that looks different makes the compiler take the low
    // half from a 16-bit multiply, not from the product's 32 bits.
    uint16_t fractionCopy = 0;
    uint16_t carryAbove = 0;  // 65535 - r: a low product half above it carries into the class
    // The classes of [low, high] need no clamp: they rise from c(low) >= 0 to c(high) <= top. With
    // a factor below 65536 (whole 0: a range wider than the classes) c rises by at most one a raw
    // step, so c(low) is 0 and c(high) the top, unless low or high is an end of the span.
    bool unclamped = false;
};

// The largest v in [first, last] for which below(v) holds, below rising from true to false, or
// first - 1 when none.
template <class Below>
int32_t LastBelow(int32_t first, int32_t last, Below below) {
    int32_t lo = first - 1, hi = last;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (below(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Fails for a factor the stage never computes (not positive, or steps wider than 16-bit sums
// allow), which the 32-bit loop then classifies.
bool MakeClassMap(int32_t factor, int32_t offset, int32_t top, ClassMap* m) {
    constexpr int32_t Lowest = -32767, Highest = 32767;  // -32768 is the invalid marker
    if (factor <= 0 || (factor >> 16) > 1024 || top < 0 || top > 1024) return false;
    const int32_t low = std::max(Lowest, LastBelow(Lowest, Highest, [&](int32_t v) {
                                     return ClassOf(v, factor, offset) <= 0;
                                 }));
    const int32_t high =
        std::min(Highest, 1 + LastBelow(low, Highest, [&](int32_t v) { return ClassOf(v, factor, offset) < top; }));
    m->low = static_cast<int16_t>(low);
    m->high = static_cast<int16_t>(high);
    m->base = static_cast<int16_t>(std::clamp<int64_t>(ClassOf(low, factor, offset), -32768, top));
    m->top = static_cast<int16_t>(top);
    m->whole = static_cast<uint16_t>(factor >> 16);
    m->fraction = m->fractionCopy = static_cast<uint16_t>(factor & 0xFFFF);
    m->carryAbove = static_cast<uint16_t>(65535 - ((static_cast<int64_t>(low) * factor) & 0xFFFF));
    m->unclamped = m->whole == 0 && ClassOf(low, factor, offset) >= 0 && ClassOf(high, factor, offset) <= top;
    return true;
}

// Built for each width of vectors, like every loop below: the processor's widest are taken at run
// time. Unclamped: the map's classes need no clamp, and the loop leaves out the whole part too.
template <bool Unclamped>
IMGPROC_WIDEST_LANES void ClassifyPixels(const int16_t* in, int16_t* out, int32_t n, const ClassMap m) {
    for (int32_t i = 0; i < n; ++i) {
        const int16_t v = in[i];
        const auto u = static_cast<uint16_t>(std::clamp(v, m.low, m.high) - m.low);
        const auto highHalf = static_cast<uint16_t>((static_cast<uint32_t>(u) * m.fraction) >> 16);
        const auto lowHalf = static_cast<uint16_t>(static_cast<uint32_t>(u) * m.fractionCopy);
        const auto carry = static_cast<uint16_t>(lowHalf > m.carryAbove);
        int16_t cls;
        if (Unclamped) {
            cls = static_cast<int16_t>(m.base + highHalf + carry);
        } else {
            const auto c = static_cast<int16_t>(m.base + u * m.whole + highHalf + carry);
            cls = std::clamp<int16_t>(c, 0, m.top);
        }
        out[i] = v == OpTemp2Class::InvalidPixel ? OpTemp2Class::InvalidPixel : cls;
    }
}

// The same classes in 32-bit lanes, for any factor: the factor is split into its whole and
// fraction parts so that every product fits 32 bits.
IMGPROC_WIDE_LANES void ClassifyPixels(const int16_t* in, int16_t* out, int32_t n, int32_t factor, int32_t offset,
                                       int32_t top) {
    const int32_t whole = factor >> 16;
    const int32_t fraction = factor & 0xFFFF;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = in[i];
        const int32_t c = v * whole + ((v * fraction) >> 16) + offset;
        const int16_t cls = static_cast<int16_t>(std::clamp(c, 0, top));
        out[i] = v == OpTemp2Class::InvalidPixel ? OpTemp2Class::InvalidPixel : cls;
    }
}

// The sums over the pixels in [low, high] (low above the invalid marker), branch-free with masks
// so that the loop vectorises. The squares are summed in parts that fit 32 bits over a block:
// with x = 256 h + l, x^2 = 65536 h^2 + 512 h l + l^2, where h is at most 128 and l at most 255
// in size. Over 32768 pixels no part, nor the sum of x, leaves the 32-bit range, and the count
// fits 16 bits.
IMGPROC_WIDEST_LANES void SumPixels(const int16_t* in, int32_t n, int16_t low, int16_t high, OpTemp2Class::Tally& t) {
    constexpr int32_t Block = 32768;
    for (int32_t start = 0; start < n; start += Block) {
        const int32_t end = std::min(n, start + Block);
        int32_t sum = 0, hh = 0, hl = 0, ll = 0;
        uint16_t count = 0;
        for (int32_t i = start; i < end; ++i) {
            const int16_t v = in[i];
            const auto keep = static_cast<int16_t>(-static_cast<int16_t>((v >= low) & (v <= high)));
            const auto x = static_cast<int16_t>(v & keep);
            const auto h = static_cast<int16_t>(x >> 8);
            const auto l = static_cast<int16_t>(x & 0xFF);
            sum += x;
            hh += h * h;
            hl += h * l;
            ll += l * l;
            count = static_cast<uint16_t>(count + (keep & 1));
        }
        t.sum += sum;
        t.squares += 65536 * static_cast<int64_t>(hh) + 512 * static_cast<int64_t>(hl) + ll;
        t.count += count;
    }
}

// The extremes of the pixels in [low, high] without masks: as distances from low (and from
// high), pixels outside the window lie beyond high - low, so the smallest distance is an inside
// pixel's whenever there is one.
IMGPROC_WIDEST_LANES void ExtremePixels(const int16_t* in, int32_t n, int16_t low, int16_t high, OpTemp2Class::Tally& t) {
    uint16_t aboveLow = 65535, belowHigh = 65535;
    for (int32_t i = 0; i < n; ++i) {
        const int16_t v = in[i];
        aboveLow = std::min(aboveLow, static_cast<uint16_t>(v - low));
        belowHigh = std::min(belowHigh, static_cast<uint16_t>(high - v));
    }
    if (aboveLow > high - low) return;
    t.runMin = std::min<int32_t>(t.runMin, low + aboveLow);
    t.runMax = std::max<int32_t>(t.runMax, high - belowHigh);
}

}  // namespace

// ---- Histogram ---------------------------------------------------------------------------------

THistogramData::THistogramData(int16_t min, int16_t max)
    : Min(min),
      Max(max),
      BinCount(max - min),
      BinsA(static_cast<size_t>(BinCount), 0),
      BinsB(static_cast<size_t>(BinCount), 0),
      Lanes(static_cast<size_t>(BinCount) * (LaneCount - 1), 0),
      MaxClasses(static_cast<uint16_t>(std::min(BinCount / 10, 65535))),
      ClassLow(min),
      ClassHigh(max) {}

int32_t* THistogramData::StartFrame() {
    // Fill the array that was not filled last when it is free, else refill the last one.
    bool fillB;
    if (Selector ? FreeA : FreeB)
        fillB = !Selector;
    else if (Selector ? FreeB : FreeA)
        fillB = Selector;
    else
        return nullptr;
    std::vector<int32_t>& bins = fillB ? BinsB : BinsA;
    (fillB ? FreeB : FreeA) = false;
    Selector = fillB;
    std::fill(bins.begin(), bins.end(), 0);
    std::fill(Lanes.begin(), Lanes.end(), 0);
    return bins.data();
}

// The bin count is held locally: the compiler cannot tell that the stores leave it alone.
void THistogramData::EndFrame(int32_t* bins) {
    const int32_t binCount = BinCount;
    for (int32_t lane = 0; lane < LaneCount - 1; ++lane) {
        const int32_t* counts = &Lanes[static_cast<size_t>(lane) * binCount];
        for (int32_t bin = 0; bin < binCount; ++bin) bins[bin] += counts[bin];
    }
}

void THistogramData::GetClasses(int32_t* minCount, int32_t* maxCount, int32_t* classes) {
    const std::vector<int32_t>& bins = Selector ? BinsB : BinsA;
    std::fill(classes, classes + MaxClasses, 0);
    const int32_t width = ClassWidth;
    const int32_t first = std::max(ClassLow - Min, 0);
    const int32_t last = std::min(ClassHigh - Min, BinCount - 1);
    int32_t filled = 0;
    for (int32_t bin = first; bin <= last; ++bin) {
        const int32_t k = bin / width - first / width;
        if (k >= MaxClasses) break;
        classes[k] += bins[static_cast<size_t>(bin)];
        filled = k + 1;
    }
    int32_t lo = 100000000, hi = 0;
    for (int32_t k = 0; k < filled; ++k) {
        lo = std::min(lo, classes[k]);
        hi = std::max(hi, classes[k]);
    }
    *minCount = filled > 0 ? lo : 0;
    *maxCount = hi;
    (Selector ? FreeB : FreeA) = true;
}

// ---- Construction and frames ------------------------------------------------------------------

OpTemp2Class::OpTemp2Class(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {
    CreatePickers(2);
}

OpTemp2Class::~OpTemp2Class() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    Histogram.reset();
    Pickers.clear();
    PickerQueues.clear();
    ExPoints.clear();
    ExValues.clear();
    MeasureMatrix.clear();
}

int32_t OpTemp2Class::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    BufferConfig config(*Prev->Buffer->config);
    config.BitCount = 16;
    config.ImageSize = std::max(config.Size, 0) * 2;
    const int32_t result = InitOwnBuffer(config, ipdtColorClass);
    ResetMeasureMatrix();
    // Point pickers keep their positions, weighed anew for the geometry.
    for (TempPickerPoint& pt : ExPoints) PlacePoint(pt);
    CalculateColorFactorAndOffset();
    if (OnTempRangeChanged != nullptr) OnTempRangeChanged(Global->ImgIndex, TempMin, TempMax);
    return result;
}

int32_t OpTemp2Class::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const auto* in = reinterpret_cast<const int16_t*>(Prev->Buffer->data);
    auto* out = reinterpret_cast<int16_t*>(Buffer->data);
    ++FrameCounter;
    *Buffer->metadata = *Prev->Buffer->metadata;
    QueueTimestamp = Global->IsLive ? Buffer->metadata->Timestamp : Buffer->metadata->TimestampMedia;
    // Pickers and histogram start with the fourth frame.
    const bool measure = FrameCounter > 3;
    int32_t* bins = measure && Histogram ? Histogram->StartFrame() : nullptr;

    m_b = Raw(RangeLimitMin);
    m_n = Raw(RangeLimitMax);
    const bool wholeImageBins = bins != nullptr && HistogramPicker < 0;
    // After an initialisation the pickers keep their counts until they are configured again, but
    // cover no pixel of the matrix.
    const bool pickers = measure && !MeasureMatrix.empty() &&
                         std::any_of(Pickers.begin(), Pickers.end(), [](const TempPicker& p) { return p.PixelCount > 0; });
    const Tally tally = PassBlocks(in, out, bins, wholeImageBins, pickers);
    StatCount = EnableMeanAndSigma ? tally.count : 0;
    StatSum = EnableMeanAndSigma ? tally.sum : 0;
    // The squares about the previous mean m0, from those about 0: (m0 - v)^2 = m0^2 - 2 m0 v + v^2.
    const int64_t m0 = static_cast<int16_t>(Truncate(Mean));
    const int64_t squares = tally.count * m0 * m0 - 2 * m0 * tally.sum + tally.squares;
    StatSumSq = EnableMeanAndSigma ? static_cast<uint64_t>(squares) : 0;

    DriveAlarmOutput(false);
    if (EnableMeanAndSigma && StatCount > 0) {
        Mean = static_cast<float>(static_cast<double>(StatSum) / StatCount);
        Variance = static_cast<float>(static_cast<double>(StatSumSq) / StatCount);
        Sigma = std::sqrt(Variance);
    } else {
        Mean = Variance = Sigma = 0.0f;
    }
    if (AutoRangeMode != 1) AutoRange(tally.runMin, tally.runMax);
    EndOfFrame(in);
    return 0;
}

// Block by block, so that each stage's loop stays simple and the block is still in the first-
// level cache for the next one; no pass depends on where a row ends. Only what the frame's
// statistics and automatic range read is summed: a pixel counts inside the limits [b, n], and its
// extremes inside the window as well.
OpTemp2Class::Tally OpTemp2Class::PassBlocks(const int16_t* in, int16_t* out, int32_t* bins, bool wholeImageBins,
                                           bool pickers) {
    constexpr int32_t Block = 4096;
    const auto low = static_cast<int16_t>(std::max(m_b, InvalidPixel + 1));
    const auto high = static_cast<int16_t>(m_n);
    const bool sums = EnableMeanAndSigma && low <= high;
    const int32_t windowLow = std::max<int32_t>(low, AutoRangeTempLow);
    const int32_t windowHigh = std::min<int32_t>(high, AutoRangeTempHigh);
    const bool extremes = AutoRangeMode == 2 && windowLow <= windowHigh;
    ClassMap map;
    const bool narrow = MakeClassMap(ColorFactor, ColorOffset, ClassCount - 1, &map);
    Tally tally;
    const int32_t size = Width * Height;
    for (int32_t first = 0; first < size; first += Block) {
        const int32_t n = std::min(Block, size - first);
        if (narrow && map.unclamped)
            ClassifyPixels<true>(in + first, out + first, n, map);
        else if (narrow)
            ClassifyPixels<false>(in + first, out + first, n, map);
        else
            ClassifyPixels(in + first, out + first, n, ColorFactor, ColorOffset, ClassCount - 1);
        if (sums) SumPixels(in + first, n, low, high, tally);
        if (extremes)
            ExtremePixels(in + first, n, static_cast<int16_t>(windowLow), static_cast<int16_t>(windowHigh), tally);
        if (wholeImageBins) BinBlock(in + first, n, bins);
        if (pickers) PickerBlock(in + first, first, n, bins);
    }
    if (wholeImageBins) Histogram->EndFrame(bins);
    return tally;
}

void OpTemp2Class::BinBlock(const int16_t* in, int32_t n, int32_t* bins) const {
    static_assert(THistogramData::LaneCount == 4, "one count per lane below");
    const int32_t min = Histogram->Min;
    const auto binCount = static_cast<uint32_t>(Histogram->BinCount);
    int32_t* lanes[THistogramData::LaneCount] = {bins, &Histogram->Lanes[0], &Histogram->Lanes[binCount],
                                                 &Histogram->Lanes[2 * binCount]};
    const auto count = [&](int32_t* counts, int32_t v) {
        const auto bin = static_cast<uint32_t>(v - min);
        if (v != InvalidPixel && bin < binCount) ++counts[bin];
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        count(lanes[0], in[i]);
        count(lanes[1], in[i + 1]);
        count(lanes[2], in[i + 2]);
        count(lanes[3], in[i + 3]);
    }
    for (; i < n; ++i) count(bins, in[i]);
}

// The fields the loop reads are held locally: the compiler cannot tell that the pickers' stores
// leave them alone.
void OpTemp2Class::PickerBlock(const int16_t* in, int32_t first, int32_t n, int32_t* bins) {
    const int32_t depth = MeasureDepth, low = PickerTempLow, high = PickerTempHigh;
    const int32_t histogramPicker = bins != nullptr ? HistogramPicker : -1;
    const int16_t* slots = &MeasureMatrix[static_cast<size_t>(first) * depth];
    TempPicker* pickers = Pickers.data();
    for (int32_t i = 0; i < n; ++i, slots += depth) {
        const int32_t v = in[i];
        const bool valid = (v != InvalidPixel) & (v >= low) & (v <= high);
        for (int32_t s = 0; s < depth && slots[s] >= 0; ++s) {
            const int32_t index = slots[s];
            if (index == histogramPicker && v >= m_b && v <= m_n) CountBin(bins, v);
            TempPicker& p = pickers[index];
            if (p.Mode > ModeMax) continue;
            // Without branches: overlapping pickers of different modes would defeat the prediction.
            const int64_t accu = p.Accu;
            const int64_t extreme = p.Mode == ModeMin ? std::min<int64_t>(accu, v) : std::max<int64_t>(accu, v);
            p.Accu = valid ? (p.Mode == ModeMean ? accu + v : extreme) : accu;
            p.ValidCount += valid;
            if (++p.Visited >= p.PixelCount) EndMeasurement(index);
        }
    }
}

// A measurement without a valid visit reports nothing and starts again, so that every
// measurement covers the picker's pixels over the same frames.
void OpTemp2Class::EndMeasurement(int32_t index) {
    TempPicker& p = Pickers[static_cast<size_t>(index)];
    if (p.ValidCount > 0)
        CompletePicker(index);
    else
        RestartMeasurement(p);
}

void OpTemp2Class::CountBin(int32_t* bins, int32_t v) const {
    const auto bin = static_cast<uint32_t>(v - Histogram->Min);
    if (v != InvalidPixel && bin < static_cast<uint32_t>(Histogram->BinCount)) ++bins[bin];
}

void OpTemp2Class::CompletePicker(int32_t index) {
    TempPicker& p = Pickers[static_cast<size_t>(index)];
    // Rounded, not truncated: a mean is no more than half a raw step off.
    const int64_t raw = p.Mode == ModeMean ? RoundedRatio(p.Accu, p.ValidCount) : p.Accu;
    p.Value = FromINTCond(static_cast<int16_t>(raw));
    Report(index, p.Value);
    RestartMeasurement(p);
}

void OpTemp2Class::Report(int32_t index, float value) {
    PickerQueues[static_cast<size_t>(index)].Enqueue(QueueTimestamp, value);
    CheckAlarmLocked(index, value);
}

void OpTemp2Class::EndOfFrame(const int16_t* in) {
    if (ExQueryPending && ExCount > 0) {
        PointValues(in);
        ExQueryPending = false;
    }
    if (HasComputedPickers) {
        for (int32_t i = 0; i < PickerCount; ++i) {
            TempPicker& p = Pickers[static_cast<size_t>(i)];
            if (p.Mode != ModeComputed) continue;
            if (p.Sources.size() >= 2) {
                const float a = Pickers[static_cast<size_t>(p.Sources[0])].Value;
                const float b = Pickers[static_cast<size_t>(p.Sources[1])].Value;
                if (p.ComputeMode == 1)
                    p.Value = a - b;
                else if (p.ComputeMode == 2)
                    p.Value = static_cast<uint16_t>(std::llabs(static_cast<int64_t>(Truncate(a)) - Truncate(b)));
            }
            Report(i, p.Value);
        }
    }
    if (PifPickerIndex >= 0) {
        TempPicker& p = Pickers[static_cast<size_t>(PifPickerIndex)];
        p.Value = static_cast<float>(Buffer->metadata->PIFin & 0x3FF);
        Report(PifPickerIndex, p.Value);
    }
}

// ---- Range ---------------------------------------------------------------------------------------

void OpTemp2Class::CalculateColorFactorAndOffset() {
    const int32_t lo = Raw(std::max(TempMin, RangeLimitMin));
    const int32_t hi = Raw(std::min(TempMax, RangeLimitMax));
    if (hi > lo) {
        ColorFactor = ClassCount * 65536 / (hi - lo);
        ColorOffset = static_cast<int32_t>(-((static_cast<int64_t>(lo) * ColorFactor) >> 16));
    } else {
        ColorFactor = 1;
        ColorOffset = 0;
    }
}

bool OpTemp2Class::AutoRangeCandidates(int32_t runMin, int32_t runMax, float* lo, float* hi) const {
    int32_t low, high;
    switch (AutoRangeMode) {
        case 2:
            if (runMin > runMax) return false;
            low = runMin;
            high = runMax;
            break;
        case 3:
        case 4: {
            if (StatCount == 0) return false;
            const float spread = AutoRangeMode == 3 ? Sigma : 3.0f * Sigma;
            low = Truncate(Mean - spread);
            high = Truncate(Mean + spread);
            break;
        }
        default: return false;
    }
    // Held within the mode's codes before they are decoded: Mean - k Sigma of a scene with hot
    // objects falls below the lowest code, and must read as the coldest temperature, not as
    // another code's.
    const uint16_t mode = Global->TempRangeDecimal;
    const auto decode = [&](int32_t code) {
        const int32_t held = std::clamp(code, LowestTempCode(mode), HighestTempCode(mode));
        return std::clamp(FromINTCond(static_cast<int16_t>(held)), RangeLimitMin, RangeLimitMax);
    };
    *lo = decode(low);
    *hi = decode(high);
    return true;
}

// A frame without a qualifying pixel keeps the range. A range narrower than MinRangeDiff is
// widened about its centre, then moved back inside the limits.
void OpTemp2Class::AutoRange(int32_t runMin, int32_t runMax) {
    float lo, hi;
    if (!AutoRangeCandidates(runMin, runMax, &lo, &hi)) return;
    if (hi - lo < MinRangeDiff) {
        lo -= (MinRangeDiff - (hi - lo)) / 2.0f;
        hi = lo + MinRangeDiff;
        if (hi > RangeLimitMax) {
            lo -= hi - RangeLimitMax;
            hi = RangeLimitMax;
        }
        if (lo < RangeLimitMin) {
            hi = std::min(hi + (RangeLimitMin - lo), RangeLimitMax);
            lo = RangeLimitMin;
        }
    }
    lo = Quantise(lo);
    hi = Quantise(hi);
    const float oldMin = TempMin, oldMax = TempMax;
    if (lo < TempMin || lo - TempMin > TempRangeTolerance || ForceRangeUpdate) TempMin = lo;
    if (hi > TempMax || TempMax - hi > TempRangeTolerance || ForceRangeUpdate) TempMax = hi;
    // A forced update is done once the frame's range is installed, also when it equals the old one.
    ForceRangeUpdate = false;
    if (TempMin == oldMin && TempMax == oldMax) return;
    if (TempMin == 0.0f) TempMin = 1.0f;
    if (TempMin != oldMin || TempMax != oldMax) RangeChanged();
}

void OpTemp2Class::RangeChanged() {
    CalculateColorFactorAndOffset();
    if (OnTempRangeChanged != nullptr) OnTempRangeChanged(Global->ImgIndex, TempMin, TempMax);
}

int32_t OpTemp2Class::SetRangeLimits(float min, float max) {
    if (!Finite(min, max)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Global->TempRangeDecimal > 1) {
        min = std::clamp(min, -327.68f, 327.67f);
        max = std::clamp(max, -327.68f, 327.67f);
    }
    RangeLimitMin = min;
    RangeLimitMax = max;
    // The classes depend on the limits as much as on the range.
    CalculateColorFactorAndOffset();
    Histogram.reset();
    if (!(max > min)) return S_OK;
    const int16_t lo = Raw(min), hi = Raw(max);
    if (lo >= hi) return E_FRAMEFORMAT;
    Histogram = std::make_unique<THistogramData>(lo, hi);
    return S_OK;
}

int32_t OpTemp2Class::GetRangeLimits(float* min, float* max) {
    if (min == nullptr || max == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *min = RangeLimitMin;
    *max = RangeLimitMax;
    return S_OK;
}

int32_t OpTemp2Class::SetMinMax(float min, float max) {
    if (!Finite(min, max)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (min == TempMin && max == TempMax) return S_OK;
    TempMin = min;
    TempMax = max;
    RangeChanged();
    return S_OK;
}

int32_t OpTemp2Class::GetMinMax(float* min, float* max) {
    if (min == nullptr || max == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *min = TempMin;
    *max = TempMax;
    return S_OK;
}

int32_t OpTemp2Class::SetMinRangeDiff(float diff) {
    if (!std::isfinite(diff) || diff < 0.0f) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    MinRangeDiff = diff;
    ForceRangeUpdate = true;
    return S_OK;
}

int32_t OpTemp2Class::SetTempRangeTolerance(float tolerance) {
    if (!std::isfinite(tolerance) || tolerance < 0.0f) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    TempRangeTolerance = tolerance;
    ForceRangeUpdate = true;
    return S_OK;
}

int32_t OpTemp2Class::SetAutoRangeMode(uint8_t mode) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    AutoRangeMode = mode;
    if (mode == 3 || mode == 4) EnableMeanAndSigma = true;
    ForceRangeUpdate = true;
    return S_OK;
}

int32_t OpTemp2Class::SetEnableMeanAndSigma(bool on) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    EnableMeanAndSigma = on;
    Mean = Variance = Sigma = 0.0f;
    return S_OK;
}

int32_t OpTemp2Class::SetDiffOffset(int32_t offset) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    DiffOffset = offset;
    return S_OK;
}

int32_t OpTemp2Class::SetRelativeTemps(float low, float high, TUseRelativeTemps use) {
    if (!Finite(low, high)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const int32_t rawLow = Raw(low), rawHigh = Raw(high);
    PickerTempLow = (use & urtPickerLow) != 0 ? rawLow : OpenLow;
    PickerTempHigh = (use & urtPickerHigh) != 0 ? rawHigh : OpenHigh;
    const int32_t autoLow = (use & urtAutoRangeLow) != 0 ? rawLow : OpenLow;
    const int32_t autoHigh = (use & urtAutoRangeHigh) != 0 ? rawHigh : OpenHigh;
    if (autoLow != AutoRangeTempLow || autoHigh != AutoRangeTempHigh) ForceRangeUpdate = true;
    AutoRangeTempLow = autoLow;
    AutoRangeTempHigh = autoHigh;
    return S_OK;
}

int32_t OpTemp2Class::Temp2Class(float temp, uint16_t* cls) {
    if (cls == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const int64_t v = Raw(temp);
    *cls = static_cast<uint16_t>(((v * ColorFactor) >> 16) + ColorOffset);
    return S_OK;
}

// ---- Pickers -------------------------------------------------------------------------------------

void OpTemp2Class::CreatePickers(int32_t n) {
    Pickers.assign(static_cast<size_t>(n), TempPicker{});
    // A queue takes its length when its picker is first configured: no other picker reports, and
    // a camera that measures no area keeps no queues of its table.
    PickerQueues.assign(static_cast<size_t>(n), FloatQueue(1));
    PickerCount = n;
    PifPickerIndex = -1;
    HasComputedPickers = false;
    ResetMeasureMatrix();
}

void OpTemp2Class::RestartMeasurement(TempPicker& p) const {
    p.Visited = 0;
    p.ValidCount = 0;
    p.Accu = StartValue(p.Mode);
}

// The matrix is given back and made again with the first picker that covers a pixel: until then
// no pixel has a picker to visit.
void OpTemp2Class::ResetMeasureMatrix() {
    MeasureDepth = 2;
    std::vector<int16_t>().swap(MeasureMatrix);
}

void OpTemp2Class::DeepenMatrix() {
    const size_t depth = MeasureDepth;
    std::vector<int16_t> deeper(static_cast<size_t>(Size) * (depth + 1), -1);
    for (size_t px = 0; px < static_cast<size_t>(Size); ++px)
        std::copy_n(&MeasureMatrix[px * depth], depth, &deeper[px * (depth + 1)]);
    MeasureMatrix.swap(deeper);
    ++MeasureDepth;
}

void OpTemp2Class::AddToMatrix(int32_t pixel, int16_t index) {
    int16_t* slots = &MeasureMatrix[static_cast<size_t>(pixel) * MeasureDepth];
    int32_t pos = 0;
    while (pos < MeasureDepth && slots[pos] >= 0 && slots[pos] < index) ++pos;
    if (pos < MeasureDepth && slots[pos] == index) return;
    if (slots[MeasureDepth - 1] >= 0) {
        DeepenMatrix();
        slots = &MeasureMatrix[static_cast<size_t>(pixel) * MeasureDepth];
    }
    for (int32_t s = MeasureDepth - 1; s > pos; --s) slots[s] = slots[s - 1];
    slots[pos] = index;
}

void OpTemp2Class::RemoveFromMatrix(int32_t pixel, int16_t index) {
    int16_t* slots = &MeasureMatrix[static_cast<size_t>(pixel) * MeasureDepth];
    int32_t pos = 0;
    while (pos < MeasureDepth && slots[pos] != index) ++pos;
    if (pos == MeasureDepth) return;
    for (int32_t s = pos; s < MeasureDepth - 1; ++s) slots[s] = slots[s + 1];
    slots[MeasureDepth - 1] = -1;
}

template <class Fn>
void OpTemp2Class::ForEachRectPixel(int32_t left, int32_t top, int32_t right, int32_t bottom, Fn fn) const {
    const int64_t rectWidth = static_cast<int64_t>(right) - left;
    for (int32_t y = std::max(top, 0); y < std::min(bottom, Height); ++y)
        for (int32_t x = std::max(left, 0); x < std::min(right, Width); ++x)
            fn(y * Width + x, (static_cast<int64_t>(y) - top) * rectWidth + (static_cast<int64_t>(x) - left));
}

int32_t OpTemp2Class::SetTempPickerCount(int32_t n) {
    if (n <= 0) return E_FAIL;
    if (n > MaxPickerCount) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (n != PickerCount) CreatePickers(n);
    return S_OK;
}

// Checks a caller's description and normalises its rectangle; the picker is not touched.
int32_t OpTemp2Class::CheckPicker(const TempPickerInfoHeader& info, PickerArea* area) const {
    if (info.Index < 0 || info.Index >= PickerCount) return E_FAIL;
    if (info.Mode < ModeMin || info.Mode > ModePif || !Finite(info.AlarmLow, info.AlarmHigh)) return E_INVALIDARG;
    area->frames = info.AverageFrames ? info.FrameCount : 1;
    if (area->frames < 1) return E_INVALIDARG;
    area->left = std::min(info.Left, info.Right);
    area->right = std::max(info.Left, info.Right);
    area->top = std::min(info.Top, info.Bottom);
    area->bottom = std::max(info.Top, info.Bottom);
    const int64_t width = static_cast<int64_t>(area->right) - area->left;
    if (info.Mask != nullptr && !MaskCovers(width, static_cast<int64_t>(area->bottom) - area->top, info.MaskSize))
        return E_INVALIDARG;
    int64_t added = 0;
    ForEachRectPixel(area->left, area->top, area->right, area->bottom,
                     [&](int32_t, int64_t m) { added += info.Mask == nullptr || info.Mask[m] != 0; });
    if (added * area->frames > OpenHigh) return E_INVALIDARG;
    area->visits = static_cast<int32_t>(added * area->frames);
    return S_OK;
}

// Moves the picker in the measure matrix from its rectangle to the area's.
void OpTemp2Class::PlacePicker(int16_t index, const PickerArea& area, const uint8_t* mask) {
    TempPicker& p = Pickers[static_cast<size_t>(index)];
    if (MeasureMatrix.empty() && area.visits > 0)
        MeasureMatrix.assign(static_cast<size_t>(std::max(Size, 0)) * MeasureDepth, -1);
    if (!MeasureMatrix.empty()) {
        ForEachRectPixel(p.Left, p.Top, p.Right, p.Bottom, [&](int32_t px, int64_t) { RemoveFromMatrix(px, index); });
        ForEachRectPixel(area.left, area.top, area.right, area.bottom, [&](int32_t px, int64_t m) {
            if (mask == nullptr || mask[m] != 0) AddToMatrix(px, index);
        });
    }
    p.PixelCount = area.visits;
    p.Left = area.left;
    p.Top = area.top;
    p.Right = area.right;
    p.Bottom = area.bottom;
}

// A computation needs at least two sources, all in the table; otherwise the picker computes nothing.
void OpTemp2Class::StoreComputation(TempPicker& p, const TempPickerInfoHeader& info) {
    p.ComputeMode = info.ComputeMode;
    if (p.ComputeMode == 0) return;
    const bool given = info.Sources != nullptr && info.SourceCount >= 2;
    p.Sources.assign(given ? info.Sources : nullptr, given ? info.Sources + info.SourceCount : nullptr);
    const bool valid =
        given && std::all_of(p.Sources.begin(), p.Sources.end(), [this](int16_t s) { return s >= 0 && s < PickerCount; });
    if (!valid) {
        p.ComputeMode = 0;
        p.Sources.clear();
    }
    HasComputedPickers = true;
}

int32_t OpTemp2Class::ConfigTempPicker(TempPickerInfoHeader* info) {
    if (info == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    PickerArea area;
    const int32_t checked = CheckPicker(*info, &area);
    if (checked != S_OK) return checked;
    info->FrameCount = area.frames;
    info->Left = area.left;
    info->Right = area.right;
    info->Top = area.top;
    info->Bottom = area.bottom;

    const auto index = static_cast<int16_t>(info->Index);
    TempPicker& p = Pickers[static_cast<size_t>(index)];
    FloatQueue& queue = PickerQueues[static_cast<size_t>(index)];
    if (queue.GetCapacity() != QueueLength) queue.SetLength(QueueLength);
    // A picker that no longer shows the process-interface input stops receiving its values.
    if (info->Mode == ModePif)
        PifPickerIndex = index;
    else if (PifPickerIndex == index)
        PifPickerIndex = -1;
    PlacePicker(index, area, info->Mask);
    p.Mode = info->Mode;
    StoreComputation(p, *info);
    // The input picker's limits are raw 16-bit input values.
    const bool raw = p.Mode == ModePif;
    p.AlarmLow = raw ? static_cast<uint16_t>(Truncate(info->AlarmLow)) : info->AlarmLow;
    p.AlarmHigh = raw ? static_cast<uint16_t>(Truncate(info->AlarmHigh)) : info->AlarmHigh;
    p.AlarmEnable = info->AlarmEnable;
    p.AlarmToPIF = info->AlarmToPIF;
    p.AlarmSnapshot = info->AlarmSnapshot;
    RestartMeasurement(p);
    if (p.PixelCount == 0 && p.Value > NoValue && p.Mode != ModePif) {
        p.Value = NoValue;
        if (FrameCounter != 0) Report(index, NoValue);
    }
    return S_OK;
}

int32_t OpTemp2Class::QueryTempPicker(int32_t index) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index < 0 || index >= PickerCount) return E_FAIL;
    TempPicker& p = Pickers[static_cast<size_t>(index)];
    if (p.PixelCount != 0) RestartMeasurement(p);
    return S_OK;
}

int32_t OpTemp2Class::GetTempPicker(int32_t index, int64_t* time, float* value) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index < 0 || index >= PickerCount) return E_FAIL;
    if (!PickerQueues[static_cast<size_t>(index)].Dequeue(time, value)) return E_INVALIDARG;
    return S_OK;
}

int32_t OpTemp2Class::ClearTempPicker(int32_t index) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index < 0 || index >= PickerCount) return E_FAIL;
    PickerQueues[static_cast<size_t>(index)].Clear();
    return S_OK;
}

int32_t OpTemp2Class::ClearTempPickers() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    for (FloatQueue& q : PickerQueues) q.Clear();
    return S_OK;
}

// ---- Point pickers -------------------------------------------------------------------------------

int32_t OpTemp2Class::ConfigTempPickerEx(int32_t count, const tagFCOORD* points, bool force) {
    if (points == nullptr) return E_POINTER;
    if (count < 0 || count > MaxPointCount) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (ExQueryPending && !force) return E_ABORT;
    ExPoints.assign(static_cast<size_t>(count), TempPickerPoint{});
    ExValues.assign(static_cast<size_t>(count), 0.0f);
    ExCount = count;
    for (int32_t i = 0; i < count; ++i) {
        ExPoints[static_cast<size_t>(i)].At = points[i];
        PlacePoint(ExPoints[static_cast<size_t>(i)]);
    }
    return S_OK;
}

// The pixel and the weights of a point in the current geometry; all weights 0 outside the image.
void OpTemp2Class::PlacePoint(TempPickerPoint& pt) const {
    const float x = pt.At.x, y = pt.At.y;
    pt.X = pt.Y = pt.WeightSum = 0;
    std::fill(std::begin(pt.Weights), std::end(pt.Weights), 0);
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(Width) && y < static_cast<float>(Height))) return;
    pt.X = std::min(static_cast<int32_t>(x), Width - 1);
    pt.Y = std::min(static_cast<int32_t>(y), Height - 1);
    const double a = x - pt.X, c = y - pt.Y;
    const bool right = pt.X < Width - 1, below = pt.Y < Height - 1;
    pt.Weights[0] = static_cast<int32_t>((1 - a) * (1 - c) * 10000);
    pt.Weights[1] = right ? static_cast<int32_t>(a * (1 - c) * 10000) : 0;
    pt.Weights[2] = below ? static_cast<int32_t>(c * (1 - a) * 10000) : 0;
    pt.Weights[3] = right && below ? static_cast<int32_t>(a * c * 10000) : 0;
    pt.WeightSum = pt.Weights[0] + pt.Weights[1] + pt.Weights[2] + pt.Weights[3];
}

// A point reads -100 (no value) outside the image and where a weighed pixel is invalid.
void OpTemp2Class::PointValues(const int16_t* frame) {
    for (int32_t i = 0; i < ExCount; ++i) {
        const TempPickerPoint& pt = ExPoints[static_cast<size_t>(i)];
        float& value = ExValues[static_cast<size_t>(i)];
        value = NoValue;
        if (pt.WeightSum <= 0) continue;
        const int32_t at = pt.Y * Width + pt.X;
        const int32_t pixels[4] = {at, at + 1, at + Width, at + Width + 1};
        int64_t sum = 0;
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            if (pt.Weights[k] == 0) continue;
            const int16_t v = frame[pixels[k]];
            valid = valid && v != InvalidPixel;
            sum += static_cast<int64_t>(pt.Weights[k]) * v;
        }
        if (valid) value = FromINTCond(static_cast<int16_t>(RoundedRatio(sum, pt.WeightSum)));
    }
    if (OnTempPickerEx != nullptr) OnTempPickerEx(Global->ImgIndex, ExCount, ExValues.data());
}

int32_t OpTemp2Class::SetTempPickerExData(const uint16_t* frame) {
    if (frame == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    PointValues(reinterpret_cast<const int16_t*>(frame));
    return S_OK;
}

int32_t OpTemp2Class::QueryTempPickerEx() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (ExCount > 0) ExQueryPending = true;
    return S_OK;
}

// ---- Alarms --------------------------------------------------------------------------------------

void OpTemp2Class::CheckAlarmLocked(int32_t index, float value) {
    TempPicker& p = Pickers[static_cast<size_t>(index)];
    const int32_t level = value < p.AlarmLow ? asLow : (value > p.AlarmHigh ? asHigh : asNone);
    if (level != asNone) {
        if (p.AlarmState != level && p.AlarmEnable) {
            if (OnAlarm != nullptr) {
                p.AlarmState = static_cast<TAlarmState>(level);
                OnAlarm(Global->ImgIndex, index, p.AlarmState, value);
            }
            if (p.AlarmSnapshot) Global->DoSnapshot = true;
        }
    } else if (p.AlarmState != asNone && p.AlarmEnable && OnAlarm != nullptr) {
        p.AlarmState = asNone;
        OnAlarm(Global->ImgIndex, index, asNone, value);
    }
    p.AlarmLevel = level;
}

int32_t OpTemp2Class::CheckAlarm(uint16_t index, float value) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index >= PickerCount) return E_FAIL;
    CheckAlarmLocked(index, value);
    return S_OK;
}

int32_t OpTemp2Class::DoAlarm(uint16_t index, float value, TAlarmState state) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index >= PickerCount) return E_FAIL;
    TempPicker& p = Pickers[index];
    if (!p.AlarmEnable) return S_OK;
    if (OnAlarm != nullptr) {
        p.AlarmState = state;
        OnAlarm(Global->ImgIndex, index, state, value);
    }
    if (p.AlarmSnapshot && state != asNone) Global->DoSnapshot = true;
    return S_OK;
}

bool OpTemp2Class::WantedPifAlarm() const {
    return AlarmToPIF_Active ||
           std::any_of(Pickers.begin(), Pickers.end(), [](const TempPicker& p) { return p.AlarmToPIF && p.AlarmLevel != 0; });
}

bool OpTemp2Class::OutputPossible() const {
    return AlarmToPIF_Enable && Global->FlagState == fsFlagOpen && Global->HID != nullptr;
}

void OpTemp2Class::SendAlarmOutput(bool alarm) {
    LastPIFAlarm = alarm;
    Global->HID->SetPifOut(alarm ? AlarmVoltage : NoAlarmVoltage);
}

// A voltage change waits, whoever runs the step, until the output can be sent.
void OpTemp2Class::DriveAlarmOutput(bool force) {
    if (!OutputPossible()) return;
    force = force || m_outputForced;
    m_outputForced = false;
    const bool wanted = WantedPifAlarm();
    if (wanted != LastPIFAlarm || force) SendAlarmOutput(wanted);
}

int32_t OpTemp2Class::CheckAllAlarmsToPIF(bool force) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    DriveAlarmOutput(force);
    return S_OK;
}

int32_t OpTemp2Class::SetAlarmToPIF_Enable(bool on) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (on == AlarmToPIF_Enable) return S_OK;
    AlarmToPIF_Enable = on;
    return S_OK;
}

int32_t OpTemp2Class::SetAlarmToPIF_Active(bool on) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (on == AlarmToPIF_Active) return S_OK;
    AlarmToPIF_Active = on;
    return S_OK;
}

int32_t OpTemp2Class::SetAlarmToPIF_AlarmVoltage(uint16_t v) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (v == AlarmVoltage) return S_OK;
    AlarmVoltage = v;
    m_outputForced = true;
    return S_OK;
}

int32_t OpTemp2Class::SetAlarmToPIF_NoAlarmVoltage(uint16_t v) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (v == NoAlarmVoltage) return S_OK;
    NoAlarmVoltage = v;
    m_outputForced = true;
    return S_OK;
}

// ---- Histogram -----------------------------------------------------------------------------------

int32_t OpTemp2Class::ConfigHistogramClasses(uint16_t width, uint16_t* count, int16_t picker) {
    if (count == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (!Histogram) return E_POINTER;
    if (width == 0) return E_INVALIDARG;
    THistogramData& h = *Histogram;
    h.ClassWidth = width;
    h.ClassLow = Raw(std::clamp(TempMin, RangeLimitMin, RangeLimitMax));
    h.ClassHigh = Raw(std::clamp(TempMax, RangeLimitMin, RangeLimitMax));
    h.MaxClasses = static_cast<uint16_t>(std::clamp((h.ClassHigh - h.ClassLow) / width, 0, 65535));
    *count = h.MaxClasses;
    h.ClassesConfigured = true;
    HistogramPicker = picker;
    return S_OK;
}

int32_t OpTemp2Class::GetHistogramClasses(float* low, float* high, int32_t* minCount, int32_t* maxCount,
                                          int32_t* classes) {
    if (low == nullptr || high == nullptr || minCount == nullptr || maxCount == nullptr || classes == nullptr)
        return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (!Histogram) return E_POINTER;
    if (!Histogram->ClassesConfigured) return E_FAIL;
    Histogram->GetClasses(minCount, maxCount, classes);
    *low = FromINTCond(static_cast<int16_t>(Histogram->ClassLow));
    *high = FromINTCond(static_cast<int16_t>(Histogram->ClassHigh));
    return S_OK;
}
