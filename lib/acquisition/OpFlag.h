// Shutter flag control: follows the flag state, averages the closed-flag frames into one offset per
// pixel, subtracts the offsets from the open-flag frames, forecasts the offset drift from one flag
// cycle to the next, measures the flag image for the automatic skim adjustment, and keeps the
// offsets across runs in the file "Flag.dat" of the configuration directory.
#ifndef IMGPROC_OPFLAG_H
#define IMGPROC_OPFLAG_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "OpBase.h"
#include "OpSrc.h"

class ConfigCali;
class OpCorr;

typedef enum TAutoSkimMode : int32_t { asOff = 0, asOn = 1, asAuto = 2 } TAutoSkimMode;

// Called once per closed flag phase in which the automatic skim is evaluated, with the skim step
// about to be requested (0: none) and whether small steps are being held back. A non-zero result
// withdraws the step, for a host that adjusts the skim itself.
typedef int32_t (*fpOnAutoSkim)(uint16_t ImgIndex, int32_t step, bool held);

// The per-pixel flag records, one array per field so that the per-frame loops vectorise.
struct FlagObjects {
    // The offset subtracted from the open-flag frames. While a forecast runs it holds the offset
    // of the latest opening, and the steps taken since are counted from the frames applied (see
    // OpFlag::SteppedOffsets). Only its value modulo 2^16 ever counts (the subtraction from 16-bit
    // pixels, the forecast's 16-bit drift and the offset file), so 16 bits hold it exactly.
    std::vector<uint16_t> Offset;
    // While closed: running sum of the raw values of the frames averaged so far.
    std::vector<uint32_t> Sum;
    // Offset measured at the latest opening.
    std::vector<int16_t> OffsetLast;
    // While closed: the offset measured at the opening before. While open: the forecast counts of
    // the cycle, the sign giving the direction.
    std::vector<int16_t> Drift;
    // Smoothed offset change per frame.
    std::vector<float> DriftRate;
    // Frames between two one-count forecast steps (0: no step), and 1 / (2 x StepFrames) rounded
    // to float, from which each frame counts the steps taken without a division.
    std::vector<int32_t> StepFrames;
    std::vector<float> StepRate;

    // withSums false leaves Sum empty, for records that take their sums from others.
    void Assign(size_t count, bool withSums = true);
    size_t size() const { return Offset.size(); }
    bool empty() const { return Offset.empty(); }
};

// What one opening's forecast steps sum up to over all pixels.
struct DriftTotals {
    int64_t sum = 0;
    int64_t sumAbs = 0;
};

class OpFlag : public OpBase {
public:
    static constexpr uint16_t ErrorFlagTimeout = 512;    // a requested flag cycle did not start
    static constexpr uint16_t ErrorNoFlagAverage = 513;  // the flag opened with nothing averaged
    static constexpr int16_t FlagTimeoutFrames = 100;
    // Cap of the closed-phase sum, so that 32-bit sums of 16-bit values cannot overflow.
    static constexpr int32_t MaxAveragedFrames = 60000;

    OpFlag(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, ConfigCali* cali);
    ~OpFlag() override;

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    int32_t GetFlag(TFlagState* state);
    // The flag state as the host drives it.
    int32_t SetFlag(TFlagState state);
    // Clears all offsets at the next open frame.
    int32_t ResetFlag();
    // Watches that a flag cycle requested from the camera starts within 100 frames.
    int32_t StartFlag();
    int32_t SetFlagForecast(bool on);
    // Raw counts of mean shift per skim unit; it must be positive.
    int32_t SetSkimRatio(float ratio);
    int32_t GetAutoSkimMode(TAutoSkimMode* mode);
    int32_t SetAutoSkimMode(TAutoSkimMode mode);
    // Re-evaluates m_AutoSkimActive from the mode; the caller holds the lock.
    void SetAutoSkim();
    int32_t SetCallback_OnFlagState(fpOnFlagState callback);
    int32_t SetCallback_OnAutoSkim(fpOnAutoSkim callback);
    // The offset file. Read: 0, E_FAIL when it has the wrong size (offsets reset to 0),
    // E_ACCESSDENIED when it does not open (offsets kept), E_INVALIDARG when no path can be formed.
    // Write: 0, E_FAIL when there is nothing to write or the file cannot be replaced.
    int32_t ReadFlag();
    int32_t WriteFlag();

    OpCorr* pCorr = nullptr;
    ConfigCali* Cali;
    TFlagState m_FlagLast = fsFlagOpen;
    TAutoSkimMode m_AutoSkimMode = asOff;
    uint16_t m_FlagAvgCycles = 10;
    uint16_t m_FlagCyclesIgnore = 2;
    uint16_t m_FlagIgnore = 2;
    int16_t m_FlagTimeoutCounter = 0;
    fpOnFlagState m_fpOnFlagState = nullptr;
    fpOnAutoSkim m_fpOnAutoSkim = nullptr;
    calorix::Timer m_FlagTimer;
    uint32_t LastFlagFrameCount = 0;
    FlagObjects aFlagObj;
    bool m_FlagForecast = true;
    // Read without this operation's lock by the manager's periodic skim check.
    std::atomic<bool> m_AutoSkimActive{false};
    bool m_ResetFlag = false;
    uint32_t m_ForecastCounter = 0;
    int32_t m_ForecastCycles = 0;
    int32_t m_DriftMean = 0;
    int32_t m_DriftMeanAbs = 0;
    int32_t iOffsCount = 0;
    int32_t m_FramesClosed = 0;
    float m_SkimRatio = 60.0f;
    float m_SkimRatioDefault = 60.0f;
    int32_t m_SkimStepSum = 0;
    bool m_SkimHold = false;
    int32_t m_LastMin = 0;
    int32_t m_LastMax = 0;
    int32_t m_LastMean = 0;
    int32_t m_SkimStep = 0;
    // The drift predicted at the latest opening is too small to be worth applying in this cycle.
    bool m_ForecastPaused = false;
    // Open frames the forecast has been applied to since the latest opening, and the frame after
    // which no pixel takes another step (it stops counting there).
    uint64_t m_ForecastFrames = 0;
    uint64_t m_ForecastLastStep = 0;

    // The offsets and the forecast counts still to come as the frames applied so far leave them.
    void SteppedOffsets(std::vector<uint16_t>* offset, std::vector<int16_t>* drift) const;

private:
    struct FlagStatistics {
        int32_t Min;
        int32_t Max;
        int32_t Mean;
    };

    // The opening being made in m_Opening, for the frame on which the flag opens; begun ahead, on
    // the frames in which the flag moves open, it holds only if the flag does open on the frame
    // foreseen and nothing it is made from has changed by then.
    struct PreparedOpening {
        bool active = false;
        uint32_t openCounter = 0;
        // The state it is made from: the counter of the opening before and the openings counted.
        uint32_t forecastCounter = 0;
        int32_t cycles = 0;
        // Pixels made so far, from the first, and their totals.
        size_t done = 0;
        DriftTotals totals;
    };

    // in: the input image, or the raw frame's when the source lends it.
    void ProcessOpen(const RawImage& in, uint16_t* out, uint32_t counter);
    void ProcessClosed(const uint16_t* in, uint16_t* out, uint32_t counter);
    void FlagOpened(uint32_t counter);
    void AverageOffsets(int32_t frames);
    void Forecast(uint32_t counter);
    // The cycle's state from an opening's forecast over all pixels.
    void StartForecastCycle(uint32_t dt, const DriftTotals& totals);
    void BeginOpening(uint32_t counter);
    // Whether the opening begun ahead holds for an opening on this frame.
    bool PreparedFor(uint32_t counter) const;
    // The next share of the opening into `to` (aFlagObj itself or m_Opening), with `movingFrames`
    // frames left before the opening frame including this one (0: the opening frame, the rest).
    void MakeOpeningShare(uint32_t movingFrames, FlagObjects& to);
    // On a frame between a closed phase and the opening: a share of the opening ahead.
    void PrepareOpening(uint32_t counter);
    void ClearForecastSteps();
    // Moves the steps taken so far into the offsets and the counts, and stops the forecast until
    // the next opening.
    void SettleForecast();
    // Offsets of the given values (null: 0) from which the forecast goes on as it stands.
    void ReplaceOffsets(const uint16_t* values);
    // The signed steps each pixel has taken, into m_StepsTaken.
    void CountStepsTaken();
    void SubtractOffsets(const RawImage& in, uint16_t* out);
    void SubtractOffsetsWithForecast(const RawImage& in, uint16_t* out);
    // Finds the source whose image this stage can read from the raw frame itself (m_source).
    void BorrowSourceImage();
    void ReportStateChange(TFlagState state);
    bool AutoSkimDue(uint32_t counter) const;
    bool MeasureFlagImage(const uint16_t* in, FlagStatistics* stats) const;
    void AutoSkim(const FlagStatistics& stats);
    void ReportError(uint16_t code) const;
    // "Flag-<serial>.dat"; for reading, also the older shared "Flag.dat" (CameraFiles.h).
    bool OffsetFilePath(wchar_t* path, int16_t size, bool toWrite = false) const;
    int32_t LoadOffsets();
    int32_t SaveOffsets();

    std::vector<int16_t> m_StepsTaken;
    // The records of the opening being made (no sums), and the frames from the last closed frame
    // to the opening frame at the latest opening (0: not known yet).
    FlagObjects m_Opening;
    PreparedOpening m_Prepared;
    uint32_t m_LastClosedCounter = 0;
    uint32_t m_OpeningFrames = 0;
    // The source that lends its image, or null; the input image as one run, for the frames
    // without a lent image.
    OpSource* m_source = nullptr;
    std::vector<IndexRun> m_wholeImage;
};

#endif
