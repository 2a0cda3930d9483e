#include "OpLScan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "TempTable.h"

namespace {

// Truncates toward zero into the int64 range, so that no time stamp or factor can overflow.
int64_t TruncTime(double v) {
    // Converting NaN or a value beyond the int64 range to an integer is undefined in C++, so both
    // are settled before the cast. The limits lie just inside 2^63, about 9.22e18.
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

bool ValidOrientation(LSOrientation o) { return o >= lsTopToBottom && o <= lsRightToLeft; }

}  // namespace

OpLinescanner::OpLinescanner(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global,
                             TempTable** table)
    : OpBase(prev, op, name, global), TempTableRef(table) {}

int32_t OpLinescanner::Config(LSOrientation scan, LSOrientation present, uint32_t lines, double scanTime,
                              uint32_t first, uint32_t last, LSMode mode) {
    if (lines == 0 || !ValidScanTime(scanTime) || !ValidOrientation(scan) ||
        !ValidOrientation(present) || mode < lsmContinuous || mode > lsmSelfTrigger)
        return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Held for the next Init: the frame step goes on with the geometry the last Init set up.
    m_requestedScan = scan;
    m_requestedPresent = present;
    m_requestedLines = lines;
    m_requestedScanTime = scanTime;
    m_requestedFirst = first;
    m_requestedLast = last;
    m_requestedMode = mode;
    Configured = true;
    return S_OK;
}

void OpLinescanner::LimitToImage(int32_t n, int32_t length) {
    if (n <= 0 || length <= 0) {
        FirstLine = LastLine = ScanLines = LinesPerScan = LineLength = LineCount = 0;
        return;
    }
    const uint32_t top = static_cast<uint32_t>(n - 1);
    FirstLine = static_cast<int32_t>(std::min(m_requestedFirst, top));
    LastLine = static_cast<int32_t>(std::min(m_requestedLast, top));
    if (LastLine < FirstLine) std::swap(FirstLine, LastLine);
    ScanLines = LastLine - FirstLine + 1;
    // One ring line per hundredth of a second and band line at most; a scan time so short that
    // the limit is 0 still gets one line.
    const double limit = std::trunc(ScanLines * ScanTime * 100.0);
    // A band of 10 lines and a scan time of 0.5 s give a limit of 10 * 0.5 * 100 = 500, so a
    // request for 1000 lines becomes 500.
    const double lines = std::min(static_cast<double>(m_requestedLines), limit);
    LinesPerScan = static_cast<int32_t>(std::clamp(lines, 1.0, static_cast<double>(MaxLines)));
    // Column presentation keeps the output width even.
    if (!PresentsRows() && LinesPerScan % 2 != 0) ++LinesPerScan;
    // LineCount is what the ring arithmetic divides by. MaxLines is even, so rounding up to an
    // even count cannot exceed it.
    LineLength = length;
    LineCount = LinesPerScan;
}

int32_t OpLinescanner::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    FrameCount = 0;
    m_installed = Configured;
    if (!Configured) return OpBase::Init(&Prev->Buffer);
    ScanOrientation = m_requestedScan;
    PresentOrientation = m_requestedPresent;
    ScanTime = m_requestedScanTime;
    Mode = m_requestedMode;
    BufferConfig out(*Prev->Buffer->config);
    // The lines are read as 16-bit values: any other image has none to give.
    const bool readable = out.BitCount == 16;
    const int32_t w = readable ? std::max(out.Width, 0) : 0;
    const int32_t h = readable ? std::max(out.Height, 0) : 0;
    LimitToImage(ScansRows() ? h : w, ScansRows() ? w : h);

    out.Width = PresentsRows() ? LineLength : LineCount;
    out.Height = PresentsRows() ? LineCount : LineLength;
    out.Size = out.Width * out.Height;
    out.BitCount = 16;
    out.ImageSize = out.Size * 2;
    LineInterval = LinesPerScan > 0 ? ScanTime / LinesPerScan / ScanLines : 0.0;
    NextLineTime = 0;
    LineBuffer.assign(static_cast<size_t>(LineLength) * static_cast<size_t>(LineCount), EmptyLine);
    CurrentLine = 0;
    Flip = Mode == lsmContinuous ? (PresentOrientation == lsTopToBottom || PresentOrientation == lsLeftToRight)
                                 : (PresentOrientation == lsBottomToTop || PresentOrientation == lsRightToLeft);
    return InitOwnBuffer(out, out.DataType);
}

int32_t OpLinescanner::Processing() {
    bool start = false;
    bool stop = false;
    int32_t result = 0;
    {
        // The flags are cleared, set and copied within one locked step. At most one of them is set
        // per frame, since FrameStep either takes lines, which can end a scan, or tests the
        // trigger, which can start one.
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        StopRequest = false;
        TriggerFired = false;
        result = FrameStep();
        start = TriggerFired;
        stop = StopRequest;
    }
    // Both methods lock g_mtx themselves and run the user's callback, so they are called after the
    // block above has released it. The 0.0 keeps the present scan time.
    if (start) StartScan(0.0, true);
    if (stop) StopScan(true);
    return result;
}

int32_t OpLinescanner::FrameStep() {
    if (!m_installed) return 0;
    if (LineBuffer.empty()) return -1;
    const FrameMetadata& md = *Prev->Buffer->metadata;
    *Buffer->metadata = md;
    if (ResetPending) {
        Reset(md);
        return 0;
    }
    CurrentTime = TruncTime(static_cast<double>(md.Timestamp) * Playrate);
    LastCounterHW = md.CounterHW;
    if (OnLinescanningTime != nullptr) OnLinescanningTime(Global->ImgIndex, CurrentTime * 1e-7);
    if (FrameCount == 0) NextLineTime = CurrentTime * 1e-7;

    const auto* image = reinterpret_cast<const int16_t*>(Prev->Buffer->data);
    if (Mode == lsmContinuous || !Stopped)
        TakeLines(image);
    else if (Mode == lsmSelfTrigger && CurrentTime >= StopTime && FrameCount > TriggerSettleFrames)
        TriggerFired = TriggerCrossed(image);
    Present(reinterpret_cast<int16_t*>(Buffer->data));
    ++FrameCount;
    return 0;
}

// Empties ring and output together, so that the cleared picture shows in this very frame. StopTime
// 0 also ends the wait for the next trigger, and the schedule restarts at this frame's time.
void OpLinescanner::Reset(const FrameMetadata& md) {
    ResetPending = false;
    std::fill(LineBuffer.begin(), LineBuffer.end(), EmptyLine);
    auto* out = reinterpret_cast<int16_t*>(Buffer->data);
    std::fill(out, out + LineBuffer.size(), static_cast<int16_t>(EmptyLine));
    CurrentLine = 0;
    StartTime = 0;
    StopTime = 0;
    LastCounterHW = md.CounterHW;
    NextLineTime = static_cast<double>(md.Timestamp) * Playrate * 1e-7;
}

void OpLinescanner::TakeLines(const int16_t* image) {
    const bool forward = ScanOrientation == lsTopToBottom || ScanOrientation == lsLeftToRight;
    for (int32_t i = 0; i < ScanLines; ++i) {
        // The index i counts in time, not in position. A backward scan therefore starts at
        // LastLine, and its first line still has time offset 0.
        const int32_t line = forward ? FirstLine + i : LastLine - i;
        if (ScansRows())
            GetHorizontalLine(image, line, i);
        else
            GetVerticalLine(image, line, i);
    }
}

int32_t OpLinescanner::GetHorizontalLine(const int16_t* image, int32_t row, int32_t i) {
    return LineStep(i, image + static_cast<size_t>(row) * static_cast<size_t>(LineLength), 1);
}

int32_t OpLinescanner::GetVerticalLine(const int16_t* image, int32_t column, int32_t i) {
    // A column is read downwards from the first row, one image width further for each value.
    return LineStep(i, image + column, Prev->Buffer->config->Width);
}

// Moves the ring on in time without a copy; the lines passed keep their old contents.
int32_t OpLinescanner::IncCurrentLine(int32_t i) { return LineStep(i, nullptr, 0); }

int64_t OpLinescanner::DueLines(int32_t i) {
    const double now = CurrentTime * 1e-7 + i * LineInterval;
    // Written as a negation so that a NaN due time gives no lines. After a jump back in time
    // nothing is due until the old due time is reached again.
    if (!(now >= NextLineTime)) return 0;
    const double step = ScanTime / LineCount;
    // With 1 s for 100 lines the step is 0.01 s. If a line was due at 2.000 and it is now 2.025,
    // behind is 2 and three lines are due (2.00, 2.01, 2.02); the next falls at 2.03.
    const double behind = std::floor((now - NextLineTime) / step);
    // The first due time after now, in the same phase; later than now even where the step is too
    // small to move a time this large.
    NextLineTime = std::max(now + (step - std::fmod(now - NextLineTime, step)), std::nextafter(now, HUGE_VAL));
    // More lines than the ring holds are all this one image line: count only a ring's worth.
    return behind >= LineCount ? LineCount : static_cast<int64_t>(behind) + 1;
}

void OpLinescanner::NextRingLine() {
    // The counter moves before the line is written, so a scan starting at 0 fills a ring of 4 in
    // the order 1, 2, 3, 0. The wrap to 0 thus marks the last line of a full ring, and LineStep
    // still writes that line after StopRequest is set.
    if (++CurrentLine < LineCount) return;
    CurrentLine = 0;
    if (Mode != lsmContinuous) StopRequest = true;
}

int32_t OpLinescanner::LineStep(int32_t i, const int16_t* line, int32_t stride) {
    // A manual or triggered scan ends with the ring full: lines after that would overwrite its start.
    if (StopRequest) return 0;
    int64_t due = DueLines(i);
    if (due == 0) return 0;
    // Stops at the wrap: with 100 lines and CurrentLine 97 at most three more fit, namely 98, 99
    // and 0.
    if (Mode != lsmContinuous) due = std::min<int64_t>(due, LineCount - CurrentLine);
    // When several lines are due at once, each gets the same image line, so that distances in the
    // picture stay true to time.
    for (int64_t k = 0; k < due; ++k) {
        NextRingLine();
        if (line == nullptr) continue;
        int32_t* ring = LineBuffer.data() + static_cast<size_t>(CurrentLine) * static_cast<size_t>(LineLength);
        // Rows apart, so that their copy is vectorised.
        if (stride == 1) {
            for (int32_t j = 0; j < LineLength; ++j) ring[j] = line[j];
        } else {
            for (int32_t j = 0; j < LineLength; ++j)
                ring[j] = line[static_cast<size_t>(j) * static_cast<size_t>(stride)];
        }
    }
    return 1;
}

bool OpLinescanner::TriggerCrossed(const int16_t* image) const {
    const int32_t w = Prev->Buffer->config->Width;
    const int32_t h = Prev->Buffer->config->Height;
    // The area is cut to the image first. If nothing remains, no pixel is seen and the trigger
    // does not fire.
    const int32_t left = std::max(TriggerArea.left, 0);
    const int32_t top = std::max(TriggerArea.top, 0);
    const int32_t right = std::min(TriggerArea.right, w);
    const int32_t bottom = std::min(TriggerArea.bottom, h);
    int16_t lowest = std::numeric_limits<int16_t>::max();
    int16_t highest = std::numeric_limits<int16_t>::min();
    bool any = false;
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) {
            const int16_t v = image[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
            // Pixels with the empty marker are left out; as the lowest possible value they would
            // otherwise set off the low trigger.
            if (v == static_cast<int16_t>(EmptyLine)) continue;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
            any = true;
        }
    }
    return any && ((TriggerLow && TriggerLowEnergy >= lowest) || (TriggerHigh && highest >= TriggerHighEnergy));
}

// Output line t (0 first) shows scanned line k = t + 1, or LineCount - t when flipped; in
// continuous mode counted from the oldest ring line, otherwise from ring line 1.
int32_t OpLinescanner::RingLineOf(int32_t t) const {
    const int32_t k = Flip ? LineCount - t : t + 1;
    return (k + (Mode == lsmContinuous ? CurrentLine : 0)) % LineCount;
}

void OpLinescanner::Present(int16_t* out) const {
    if (PresentsRows()) {
        for (int32_t t = 0; t < LineCount; ++t) {
            const int32_t* src =
                LineBuffer.data() + static_cast<size_t>(RingLineOf(t)) * static_cast<size_t>(LineLength);
            int16_t* dst = out + static_cast<size_t>(t) * static_cast<size_t>(LineLength);
            // Narrowing loses nothing, because the ring holds only values copied from 16-bit
            // pixels and EmptyLine.
            for (int32_t j = 0; j < LineLength; ++j) dst[j] = static_cast<int16_t>(src[j]);
        }
        return;
    }
    // Ring lines become columns, a block of them at a time: each output row gets a short run of
    // neighbouring values, and the block's ring lines are read straight through.
    constexpr int32_t Block = 16;
    const int32_t* rings[Block];
    for (int32_t t0 = 0; t0 < LineCount; t0 += Block) {
        const int32_t n = std::min(Block, LineCount - t0);
        for (int32_t b = 0; b < n; ++b)
            rings[b] = LineBuffer.data() + static_cast<size_t>(RingLineOf(t0 + b)) * static_cast<size_t>(LineLength);
        for (int32_t j = 0; j < LineLength; ++j) {
            int16_t* dst = out + static_cast<size_t>(j) * static_cast<size_t>(LineCount) + static_cast<size_t>(t0);
            for (int32_t b = 0; b < n; ++b) dst[b] = static_cast<int16_t>(rings[b][j]);
        }
    }
}

int32_t OpLinescanner::StartScanning(double scanTime) {
    StartScan(scanTime, false);
    return S_OK;
}

int32_t OpLinescanner::StopScanning() {
    StopScan(false);
    return S_OK;
}

// Under the mutex although the frame thread is the only one that reads these between frames: a
// start or stop from another thread must not land in the middle of a frame's line step.
void OpLinescanner::StartScan(double scanTime, bool triggered) {
    fpOnLinescanningStarted started = nullptr;
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        Stopped = false;
        CurrentLine = 0;
        if (ValidScanTime(scanTime)) {
            // The latest scan time, whoever set it, is also the one the next Init sets up.
            ScanTime = m_requestedScanTime = scanTime;
            if (LinesPerScan > 0) LineInterval = ScanTime / LinesPerScan / ScanLines;
        }
        StartTime = CurrentTime;
        NextLineTime = CurrentTime * 1e-7;
        StopTime = TruncTime(static_cast<double>(StartTime) + static_cast<double>(TriggerDuration) * 1e7);
        started = OnLinescanningStarted;
    }
    if (started != nullptr) started(Global->ImgIndex, triggered);
}

void OpLinescanner::StopScan(bool automatic) {
    fpOnLinescanningStopped stopped = nullptr;
    int32_t line = 0;
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        Stopped = true;
        // After a scan that ended with a full ring this is 0, the line written last.
        line = CurrentLine;
        stopped = OnLinescanningStopped;
    }
    if (stopped != nullptr) stopped(Global->ImgIndex, line, automatic);
}

int16_t OpLinescanner::TriggerEnergy(uint32_t rawTemp, int16_t none) const {
    const TempTable* table = TempTableRef != nullptr ? *TempTableRef : nullptr;
    // Without this check the cast would drop the upper bits, and 65536 would be looked up as 0.
    if (table == nullptr || rawTemp > 0xFFFF) return none;
    const int energy = table->RawTempToEnergy(static_cast<uint16_t>(rawTemp));
    // 0 is the table's answer for a temperature outside it, which has no energy.
    if (energy == 0) return none;
    // The lower bound keeps a threshold apart from EmptyLine, -32768.
    return static_cast<int16_t>(std::clamp(energy, -32767, 32767));
}

int32_t OpLinescanner::ConfigSelfTrigger(const LSSelfTrigger* trigger) {
    if (trigger == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    TriggerLow = trigger->TriggerLow;
    TriggerHigh = trigger->TriggerHigh;
    TriggerLowTemp = trigger->TriggerLowTemp;
    TriggerHighTemp = trigger->TriggerHighTemp;
    TriggerDuration = trigger->TriggerDuration;
    TriggerArea = tagRECT{trigger->left, trigger->top, trigger->right, trigger->bottom};
    TriggerLowEnergy = TriggerEnergy(TriggerLowTemp, NoLowEnergy);
    TriggerHighEnergy = TriggerEnergy(TriggerHighTemp, NoHighEnergy);
    return S_OK;
}

void OpLinescanner::ActionAfterNewTempTable() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Energies are only comparable with the image under the table that produced them, so the
    // stored temperatures are converted again whenever the table has changed.
    TriggerLowEnergy = TriggerEnergy(TriggerLowTemp, NoLowEnergy);
    TriggerHighEnergy = TriggerEnergy(TriggerHighTemp, NoHighEnergy);
}

int32_t OpLinescanner::SetPlayrate(double rate) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // The rate scales whole time stamps, not the gaps between them, so a change also moves
    // CurrentTime: a stamp of 10 s reads as 20 s at rate 2.
    Playrate = rate;
    return S_OK;
}

int32_t OpLinescanner::ResetPresenting() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Only a request: the next FrameStep does the clearing, so the output is not changed between
    // frames.
    ResetPending = true;
    return S_OK;
}

int32_t OpLinescanner::SetCallback_OnLinescanningStopped(fpOnLinescanningStopped callback) {
    return SetCallback(callback, &OnLinescanningStopped);
}

int32_t OpLinescanner::SetCallback_OnLinescanningStarted(fpOnLinescanningStarted callback) {
    return SetCallback(callback, &OnLinescanningStarted);
}

int32_t OpLinescanner::SetCallback_OnLinescanningTime(fpOnLinescanningTime callback) {
    return SetCallback(callback, &OnLinescanningTime);
}
