#include "OpFR.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Time stamps and intervals count in units of 100 ns, so 10000 of them make a millisecond.
constexpr double TicksPerSecond = 10000000.0;
// A spacing up to this much longer than the output interval is taken as measured.
constexpr REFERENCE_TIME StepTolerance = 9999;
// The frame count of a mean is 16-bit; frames beyond it are left out of the mean.
constexpr uint16_t MaxFoldCount = std::numeric_limits<uint16_t>::max();

bool IsMode(int32_t mode) { return mode >= rmOff && mode <= rmAvgExt; }

bool Folds(TReduceMode mode) { return mode == rmAvg || mode == rmMin || mode == rmMax || mode == rmAvgExt; }

// Resized to n with its memory given back when it shrinks.
template <class T>
void Resize(std::vector<T>& v, size_t n) {
    if (v.size() != n) std::vector<T>(n).swap(v);
}

}  // namespace

OpFrameReduce::OpFrameReduce(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

// Fills with the neutral value of the current mode: 0 for sums, and for a minimum or maximum the
// opposite end of the 32-bit range, so that the first folded pixel replaces it. The 32-bit limits
// also serve the 64-bit accumulator, whose pixels are 32-bit.
template <class Acc>
void OpFrameReduce::ResetAccumulator(std::vector<Acc>& acc) {
    Acc fill = 0;
    if (m_ReduceMode == rmMin) fill = std::numeric_limits<int32_t>::max();
    if (m_ReduceMode == rmMax) fill = std::numeric_limits<int32_t>::min();
    std::fill(acc.begin(), acc.end(), fill);
}

// The accumulators and invalid marks take 5 bytes a pixel (9 for 32-bit images): only the modes
// that fold frames keep them, so that a chain that lets every frame through holds none.
void OpFrameReduce::StartAccumulators() {
    const size_t n = Folds(m_ReduceMode) ? m_pixels : 0;
    Resize(aiFrame, m_wide ? 0 : n);
    Resize(aiFrame64, m_wide ? n : 0);
    Resize(abInvalidPixel, n);
    ResetAccumulator(aiFrame);
    ResetAccumulator(aiFrame64);
    std::fill(abInvalidPixel.begin(), abInvalidPixel.end(), 0);
}

int32_t OpFrameReduce::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const BufferConfig& in = *Prev->Buffer->config;
    m_wide = in.BitCount == 32;
    const int32_t bytes = m_wide ? 4 : 2;
    m_pixels = in.ImageSize > 0 ? static_cast<size_t>(std::min(in.Size, in.ImageSize / bytes)) : 0;
    StartAccumulators();
    wFrameCount = 0;
    // The incoming interval is known from here on, so that rmOff announces the real input rate.
    FrameIntervalIn = in.AvgTimePerFrame;
    return InitOwnBuffer(in, in.DataType);
}

int32_t OpFrameReduce::GetReduceMode(TReduceMode* mode) {
    if (mode == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *mode = m_ReduceMode;
    return S_OK;
}

int32_t OpFrameReduce::SetReduceMode(TReduceMode mode) {
    if (!IsMode(mode)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    m_ReduceMode = mode;
    m_TimeWeSkip = 0;
    wFrameCount = 0;
    // Invalid marks of an interval that will never be sent would spoil the next output.
    StartAccumulators();
    SetFrameInterval();
    return S_OK;
}

int32_t OpFrameReduce::SetFramerate(double rate) {
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0.0)) return E_INVALIDARG;
    const double interval = TicksPerSecond / rate;
    if (!(interval < static_cast<double>(std::numeric_limits<REFERENCE_TIME>::max()))) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Prev->Buffer == nullptr || Prev->Buffer->config->AvgTimePerFrame <= 0) return E_POINTER;
    const double rateIn = TicksPerSecond / static_cast<double>(Prev->Buffer->config->AvgTimePerFrame);
    // Rounded, not truncated: the round trip through the rate must give the input interval back.
    FrameIntervalIn = static_cast<REFERENCE_TIME>(std::llround(TicksPerSecond / rateIn));
    // The output never runs faster than the input. With an input interval of 100000 (100 frames
    // per second), a rate of 25 gives 400000, while a rate of 200 gives 100000.
    FrameIntervalOut = rate < rateIn ? static_cast<REFERENCE_TIME>(interval) : FrameIntervalIn;
    SetFrameInterval();
    return S_OK;
}

// Processing takes its schedule from the interval written here, so a change applies from the next
// frame on. Reinit is called only when the value really differs.
void OpFrameReduce::SetFrameInterval() {
    if (Buffer == nullptr) return;
    const REFERENCE_TIME interval = m_ReduceMode == rmOff ? FrameIntervalIn : FrameIntervalOut;
    if (Buffer->config->AvgTimePerFrame == interval) return;
    Buffer->config->AvgTimePerFrame = interval;
    Reinit();
}

int32_t OpFrameReduce::GetFrameIntervalAvgExt(uint32_t* ms) {
    if (ms == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *ms = static_cast<uint32_t>(m_FrameInterval_AvgExt / 10000);
    return S_OK;
}

int32_t OpFrameReduce::SetFrameIntervalAvgExt(uint32_t ms) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // A window already open keeps its end, which was computed from the old length.
    m_FrameInterval_AvgExt = static_cast<REFERENCE_TIME>(ms) * 10000;
    return S_OK;
}

int32_t OpFrameReduce::GetTimeWeSkip(uint32_t* ms) {
    if (ms == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // In the other modes the frames in between are folded, not skipped, so the answer is 0
    // although Processing still keeps the value.
    const bool skipping = m_ReduceMode == rmSkip || m_ReduceMode == rmAvgExt;
    *ms = skipping ? static_cast<uint32_t>(m_TimeWeSkip / 10000) : 0;
    return S_OK;
}

int32_t OpFrameReduce::GetFrameCount(uint32_t* in, uint32_t* out) {
    if (in == nullptr || out == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *in = m_FrameCountIn;
    *out = m_FrameCountOut;
    return S_OK;
}

// Takes over the input's metadata but numbers the sent frames consecutively, so that dropped
// frames leave no gaps; an input counter of 0 stays 0. The time stamp is the scheduled time, not
// that of the frame.
void OpFrameReduce::SendMetadata(REFERENCE_TIME scheduled) {
    FrameMetadata& out = *Buffer->metadata;
    const uint32_t previousCounter = out.Counter;
    out = *Prev->Buffer->metadata;
    if (out.Counter != 0) out.Counter = previousCounter + 1;
    out.Timestamp = scheduled;
}

// A frame is due once its time stamp reaches NextFrameTime. With an interval of 400000 and frames
// every 100000, one sent at 1000000 sets the next time to 1400000; those at 1100000, 1200000 and
// 1300000 are folded or dropped, and the one at 1400000 is sent.
int32_t OpFrameReduce::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    ++m_FrameCountIn;
    const REFERENCE_TIME t = Prev->Buffer->metadata->Timestamp;
    const REFERENCE_TIME interval = Buffer->config->AvgTimePerFrame;
    const REFERENCE_TIME dt = t - LastStartTimeCorr;
    // A spacing slightly above the interval becomes the step, so that lateness does not build up
    // frame by frame. For an interval of 400000, a spacing of 405000 is used as it is, while
    // 410000 falls back to 400000.
    const REFERENCE_TIME step = dt > interval && dt <= interval + StepTolerance ? dt : interval;
    LastStartTimeCorr = t;

    // These frames are sent at once whatever the mode; in a folding mode Send still combines them
    // with what was stored.
    if (m_ReduceMode == rmOff || Global->DoSnapshot || (!Global->IsLive && t < interval)) {
        *Buffer->metadata = *Prev->Buffer->metadata;
        NextFrameTime = t + step;
        return ProcessFrame(true);
    }

    // Zero means that no schedule exists yet, which makes the first frame due immediately.
    if (NextFrameTime == 0) NextFrameTime = t;
    REFERENCE_TIME late = 0;
    if (NextFrameTime <= t) {
        late = t - NextFrameTime;
    } else if (NextFrameTime <= t + step) {
        // The output time falls inside this frame's interval: the frame is not let through.
        m_TimeWeSkip = NextFrameTime - t;
        if (m_ReduceMode == rmSkip) return -1;
        if (m_ReduceMode == rmAvgExt && AvgExt_Time > 0) {
            m_TimeWeSkip = 0;
            // The averaging window ends before the next output time: its mean goes out now,
            // stamped with that coming time. Clearing AvgExt_Time keeps the due frame from sending
            // it again.
            if (t >= AvgExt_Time) {
                AvgExt_Time = 0;
                SendMetadata(NextFrameTime);
                return ProcessFrame(true);
            }
        }
        return ProcessFrame(false);
    } else {
        // The time stamps jumped back (a restarted stream): re-synchronise on this frame.
        NextFrameTime = t;
    }

    m_TimeWeSkip = 0;
    bool send = true;
    if (m_ReduceMode == rmAvgExt) {
        // A window still open at the due time is sent by this frame, which then is not part of any
        // mean. Otherwise this frame only opens the new window and is stored as its first.
        send = AvgExt_Time > 0;
        AvgExt_Time = t + m_FrameInterval_AvgExt;
    }
    const REFERENCE_TIME scheduled = NextFrameTime;
    // A moderately late frame keeps the schedule: due at 1400000 and arriving at 1450000, with a
    // step of 400000, it leaves the next time at 1800000. Beyond one step the schedule restarts
    // from the frame, so that missed outputs are not made up in a burst.
    NextFrameTime = late <= step ? NextFrameTime + step : t + step;
    if (send) SendMetadata(scheduled);
    return ProcessFrame(send);
}

int32_t OpFrameReduce::ProcessFrame(bool send) {
    if (m_pixels == 0) return E_POINTER;
    // The sent frame counts in this mean. The limit also protects the 32-bit sums: 65535 frames of
    // magnitude 32768 add up to 2147450880, just below 2^31.
    if (m_ReduceMode == rmAvg) {
        // Sending always has room: a fold stops one short of the counter's range.
        if (!send && wFrameCount >= MaxFoldCount - 1) return -1;
        ++wFrameCount;
    } else if (m_ReduceMode == rmAvgExt && AvgExt_Time > 0 && !send) {
        // Only stored frames count here, because Send leaves the current one out of this mean.
        if (wFrameCount == MaxFoldCount) return -1;
        ++wFrameCount;
    }
    if (m_wide) return send ? ProcessFrame32_Send() : ProcessFrame32_Store();
    return send ? ProcessFrame16_Send() : ProcessFrame16_Store();
}

int32_t OpFrameReduce::ProcessFrame16_Send() { return Send<int16_t>(aiFrame); }
int32_t OpFrameReduce::ProcessFrame16_Store() { return Store<int16_t>(aiFrame); }
int32_t OpFrameReduce::ProcessFrame32_Send() { return Send<int32_t>(aiFrame64); }
int32_t OpFrameReduce::ProcessFrame32_Store() { return Store<int32_t>(aiFrame64); }

template <class Pixel, class Acc>
int32_t OpFrameReduce::Store(std::vector<Acc>& acc) {
    const Pixel* __restrict in = reinterpret_cast<const Pixel*>(Prev->Buffer->data);
    uint8_t* __restrict invalid = abInvalidPixel.data();
    Acc* __restrict a = acc.data();
    const size_t n = m_pixels;
    // One pass per mode: fold the value and note an invalid pixel.
    auto fold = [&](auto combine) {
        for (size_t i = 0; i < n; ++i) {
            const Pixel v = in[i];
            a[i] = combine(a[i], v);
            // The mark stays set until the next reset. The invalid value itself is folded as well,
            // which does no harm because Send overwrites the marked pixel.
            invalid[i] |= static_cast<uint8_t>(v == InvalidPixel);
        }
    };
    switch (m_ReduceMode) {
        case rmAvg:
            fold([](Acc sum, Pixel v) { return sum + v; });
            break;
        case rmMin:
            fold([](Acc low, Pixel v) { return std::min<Acc>(low, v); });
            break;
        case rmMax:
            fold([](Acc high, Pixel v) { return std::max<Acc>(high, v); });
            break;
        case rmAvgExt:
            // Outside the window the sum stays unchanged, but invalid pixels are still marked and
            // show in the next output.
            if (AvgExt_Time > 0)
                fold([](Acc sum, Pixel v) { return sum + v; });
            else
                fold([](Acc sum, Pixel) { return sum; });
            break;
        default:
            break;
    }
    return -1;
}

template <class Pixel, class Acc>
int32_t OpFrameReduce::Send(std::vector<Acc>& acc) {
    ++m_FrameCountOut;
    const Acc count = wFrameCount;
    if (m_ReduceMode == rmOff || m_ReduceMode == rmSkip) {
        // Nothing is folded in these modes (and no pixel marked): the frame passes as it is.
        PublishParentImage(true);
        wFrameCount = 0;
        return 0;
    }
    PublishParentImage(false);
    const Pixel* __restrict in = reinterpret_cast<const Pixel*>(Prev->Buffer->data);
    Pixel* __restrict out = reinterpret_cast<Pixel*>(Buffer->data);
    const uint8_t* __restrict invalid = abInvalidPixel.data();
    const Acc* __restrict a = acc.data();
    const size_t n = m_pixels;
    // One pass per mode: the reduced value, or the invalid marker when the pixel was invalid in
    // any frame of the interval (this one included).
    auto emit = [&](auto reduce) {
        for (size_t i = 0; i < n; ++i) {
            const Pixel v = in[i];
            const Pixel r = static_cast<Pixel>(reduce(a[i], v));
            out[i] = (invalid[i] | (v == InvalidPixel)) != 0 ? static_cast<Pixel>(InvalidPixel) : r;
        }
    };
    switch (m_ReduceMode) {
        case rmAvg:
            // Integer division drops the fraction: stored values 100, 103 and 104 with a current
            // 108 give 415 / 4 = 103.
            emit([count](Acc sum, Pixel v) { return (sum + v) / count; });
            break;
        case rmMin:
            emit([](Acc low, Pixel v) { return std::min<Acc>(low, v); });
            break;
        case rmMax:
            emit([](Acc high, Pixel v) { return std::max<Acc>(high, v); });
            break;
        case rmAvgExt:
            // With fewer than two stored frames the current one passes unaveraged, which also
            // avoids a division by zero.
            if (count < 2)
                emit([](Acc, Pixel v) { return v; });
            else
                emit([count](Acc sum, Pixel) { return sum / count; });
            break;
        default:
            break;
    }
    // The next interval starts empty; this has to follow the pass above, which still reads the
    // sums and marks.
    ResetAccumulator(acc);
    std::fill(abInvalidPixel.begin(), abInvalidPixel.end(), 0);
    wFrameCount = 0;
    return 0;
}
