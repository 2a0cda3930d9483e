// Temperature to colour class: maps each temperature pixel onto one of 240 classes over the
// displayed range, which the caller sets or each frame adapts, and in the same pass serves the
// temperature pickers (rectangles, optionally masked), their alarms and the process-interface
// alarm output, the point pickers and the temperature histogram. Raw temperatures are signed
// 16-bit values in the imager's resolution mode; the marker 0x8000 stays invalid in the classes.
#ifndef IMGPROC_OPT2CL_H
#define IMGPROC_OPT2CL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "OpBase.h"
#include "Queue.h"

#ifndef E_ABORT
#define E_ABORT ((int32_t)0x80004004)
#endif

// Which of the given low and high temperatures bound the raw windows of the pickers, the spot
// search and the automatic range; a bound whose bit is clear is open.
typedef uint8_t TUseRelativeTemps;
constexpr TUseRelativeTemps urtPickerLow = 0x01;
constexpr TUseRelativeTemps urtPickerHigh = 0x02;
constexpr TUseRelativeTemps urtSpotLow = 0x04;
constexpr TUseRelativeTemps urtSpotHigh = 0x08;
constexpr TUseRelativeTemps urtAutoRangeLow = 0x10;
constexpr TUseRelativeTemps urtAutoRangeHigh = 0x20;

enum TAlarmState : int32_t { asNone = 0, asLow = 1, asHigh = 2 };

typedef void (*fpOnTempRangeChanged)(uint16_t ImgIndex, float min, float max);
typedef void (*fpOnFrameNumberReset)(uint16_t ImgIndex);
typedef void (*fpOnTempPickerEx)(uint16_t ImgIndex, int32_t count, float* values);
typedef void (*fpOnAlarm)(uint16_t ImgIndex, int32_t picker, TAlarmState state, float value);

struct tagFCOORD {
    float x;
    float y;
};

// The caller's description of a picker. Mask, when given, holds one byte per rectangle pixel in
// row order (over the whole rectangle, also where it leaves the image); MaskSize is its length,
// checked against the rectangle, or 0 (a caller that fills only the other fields) for a mask of
// the rectangle's size.
struct TempPickerInfoHeader {
    uint32_t Size;  // not read
    int32_t Index;
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
    int32_t FrameCount;
    int32_t Mode;
    bool AverageFrames;
    float AlarmLow;
    float AlarmHigh;
    bool AlarmEnable;
    bool AlarmToPIF;
    bool AlarmSnapshot;
    int16_t SourceCount;
    int16_t* Sources;
    int32_t ComputeMode;
    uint8_t* Mask;
    int32_t MaskSize;
};

struct TempPicker {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t PixelCount = 0;
    int32_t Visited = 0;
    int32_t ValidCount = 0;
    // 64-bit: a mean over a whole frame and several frames exceeds 32 bits.
    int64_t Accu = 0;
    float Value = 0.0f;
    int32_t Mode = 0;
    std::vector<int16_t> Sources;
    int32_t ComputeMode = 0;
    float AlarmLow = 0.0f;
    float AlarmHigh = 0.0f;
    TAlarmState AlarmState = asNone;
    int32_t AlarmLevel = 0;
    bool AlarmEnable = false;
    bool AlarmToPIF = false;
    bool AlarmSnapshot = false;
};

// A point picker: its position, its pixel and the weights, out of 10000, of the pixel and its right, lower and
// lower-right neighbours.
struct TempPickerPoint {
    tagFCOORD At{};
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Weights[4] = {};
    int32_t WeightSum = 0;
};

// Two bin arrays over a raw span, filled on alternate frames: the reader takes the array that was
// filled last and frees it for the next frame.
struct THistogramData {
    THistogramData(int16_t min, int16_t max);

    // Prepares a frame: the array to fill, zeroed, or null when none is free.
    int32_t* StartFrame();
    // Adds the lanes into the frame's array.
    void EndFrame(int32_t* bins);
    // Sums the array filled last into classes (at most MaxClasses) and frees it.
    void GetClasses(int32_t* minCount, int32_t* maxCount, int32_t* classes);

    int16_t Min;
    int16_t Max;
    int32_t BinCount;
    bool Selector = false;  // set: array B was filled last
    bool FreeA = true;
    bool FreeB = true;
    std::vector<int32_t> BinsA;
    std::vector<int32_t> BinsB;
    // The whole image's pixels are counted in LaneCount arrays in turn, so that pixels of one
    // value in a row do not each wait for the last one's count: the frame's array and these,
    // which EndFrame adds to it.
    static constexpr int32_t LaneCount = 4;
    std::vector<int32_t> Lanes;
    uint16_t ClassWidth = 10;
    uint16_t MaxClasses;
    int32_t ClassLow;
    int32_t ClassHigh;
    // Classes are delivered once the caller has configured them and so knows their count.
    bool ClassesConfigured = false;
};

class OpTemp2Class : public OpBase {
public:
    static constexpr int16_t InvalidPixel = static_cast<int16_t>(0x8000);
    static constexpr int32_t QueueLength = 250;
    // The measure matrix holds 16-bit picker indices, and every overlapping picker deepens it for
    // all pixels: the table stays small enough for both.
    static constexpr int32_t MaxPickerCount = 256;
    static constexpr int32_t MaxPointCount = 4096;

    OpTemp2Class(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);
    ~OpTemp2Class() override;

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    // Range and classes.
    int32_t SetRangeLimits(float min, float max);
    int32_t GetRangeLimits(float* min, float* max);
    int32_t SetMinMax(float min, float max);
    int32_t GetMinMax(float* min, float* max);
    int32_t SetMinRangeDiff(float diff);
    int32_t SetTempRangeTolerance(float tolerance);
    int32_t SetAutoRangeMode(uint8_t mode);
    int32_t SetEnableMeanAndSigma(bool on);
    int32_t SetDiffOffset(int32_t offset);
    int32_t SetRelativeTemps(float low, float high, TUseRelativeTemps use);
    int32_t Temp2Class(float temp, uint16_t* cls);
    // Takes no lock: the manager calls it under its own lock, between frames.
    void CalculateColorFactorAndOffset();
    int32_t SetCallback_OnTempRangeChanged(fpOnTempRangeChanged cb) { return SetCallback(cb, &OnTempRangeChanged); }
    int32_t SetCallback_OnFrameNumberReset(fpOnFrameNumberReset cb) { return SetCallback(cb, &OnFrameNumberReset); }

    // Pickers.
    int32_t SetTempPickerCount(int32_t n);
    int32_t ConfigTempPicker(TempPickerInfoHeader* info);
    int32_t QueryTempPicker(int32_t index);
    int32_t GetTempPicker(int32_t index, int64_t* time, float* value);
    int32_t ClearTempPicker(int32_t index);
    int32_t ClearTempPickers();
    int32_t ConfigTempPickerEx(int32_t count, const tagFCOORD* points, bool force);
    int32_t SetTempPickerExData(const uint16_t* frame);
    int32_t QueryTempPickerEx();
    int32_t SetCallback_OnTempPickerEx(fpOnTempPickerEx cb) { return SetCallback(cb, &OnTempPickerEx); }
    int32_t SetCallback_OnAlarm(fpOnAlarm cb) { return SetCallback(cb, &OnAlarm); }

    // Alarms and the process-interface output.
    int32_t CheckAlarm(uint16_t index, float value);
    int32_t DoAlarm(uint16_t index, float value, TAlarmState state);
    // Called by the manager under its lock, which also serialises the camera control.
    int32_t CheckAllAlarmsToPIF(bool force);
    // These run the output step at the next frame, on the thread that owns the camera control.
    int32_t SetAlarmToPIF_Enable(bool on);
    int32_t SetAlarmToPIF_Active(bool on);
    int32_t SetAlarmToPIF_AlarmVoltage(uint16_t v);
    int32_t SetAlarmToPIF_NoAlarmVoltage(uint16_t v);

    // Histogram.
    int32_t ConfigHistogramClasses(uint16_t width, uint16_t* count, int16_t picker);
    int32_t GetHistogramClasses(float* low, float* high, int32_t* minCount, int32_t* maxCount, int32_t* classes);

    uint8_t AutoRangeMode = 1;
    bool EnableMeanAndSigma = false;
    uint32_t StatCount = 0;
    int64_t StatSum = 0;
    uint64_t StatSumSq = 0;
    float Mean = 0.0f;
    float Variance = 0.0f;
    float Sigma = 0.0f;
    float RangeLimitMin = 0.0f;
    float RangeLimitMax = 1000.0f;
    float TempMin = 0.0f;
    float TempMax = 100.0f;
    float MinRangeDiff = 4.0f;
    int32_t DiffOffset = 1000;
    float TempRangeTolerance = 5.0f;
    bool ForceRangeUpdate = true;
    int32_t ColorFactor = 1;
    int32_t ColorOffset = 0;
    int32_t ClassCount = 240;
    int32_t FrameCounter = 0;
    int32_t PickerTempLow = -32768;
    int32_t PickerTempHigh = 32767;
    int32_t AutoRangeTempLow = -32768;
    int32_t AutoRangeTempHigh = 32767;
    fpOnTempRangeChanged OnTempRangeChanged = nullptr;
    fpOnFrameNumberReset OnFrameNumberReset = nullptr;

    std::vector<int16_t> MeasureMatrix;
    uint16_t MeasureDepth = 2;
    std::vector<TempPicker> Pickers;
    std::vector<FloatQueue> PickerQueues;
    int32_t PickerCount = 0;
    bool HasComputedPickers = false;
    int32_t PifPickerIndex = -1;
    int64_t QueueTimestamp = 0;
    bool ExQueryPending = false;
    int32_t ExCount = 0;
    std::vector<TempPickerPoint> ExPoints;
    std::vector<float> ExValues;
    fpOnTempPickerEx OnTempPickerEx = nullptr;
    fpOnAlarm OnAlarm = nullptr;
    bool AlarmToPIF_Enable = false;
    bool LastPIFAlarm = false;
    bool AlarmToPIF_Active = false;
    uint16_t AlarmVoltage = 0;
    uint16_t NoAlarmVoltage = 0;
    std::unique_ptr<THistogramData> Histogram;
    int32_t HistogramPicker = -1;

    // What a frame's pixels inside the limits add up to (their squares about 0), and their
    // extremes inside the automatic-range window.
    struct Tally {
        int64_t sum = 0;
        int64_t squares = 0;
        uint32_t count = 0;
        int32_t runMin = 2147483647;
        int32_t runMax = -2147483647 - 1;
    };

private:
    // The caller holds g_mtx.
    int16_t Raw(float t) const { return static_cast<int16_t>(ToINTCond(t)); }
    // Classifies the frame and feeds the tally, the histogram and the pickers.
    Tally PassBlocks(const int16_t* in, int16_t* out, int32_t* bins, bool wholeImageBins, bool pickers);
    void BinBlock(const int16_t* in, int32_t n, int32_t* bins) const;
    void PickerBlock(const int16_t* in, int32_t first, int32_t n, int32_t* bins);
    void CountBin(int32_t* bins, int32_t v) const;
    void EndMeasurement(int32_t index);
    void CompletePicker(int32_t index);
    void Report(int32_t index, float value);
    void CheckAlarmLocked(int32_t index, float value);
    void PointValues(const int16_t* frame);
    void PlacePoint(TempPickerPoint& pt) const;
    void AutoRange(int32_t runMin, int32_t runMax);
    bool AutoRangeCandidates(int32_t runMin, int32_t runMax, float* lo, float* hi) const;
    void RangeChanged();
    void EndOfFrame(const int16_t* in);
    // A picker's rectangle, normalised, with its frames and the pixel visits of one measurement.
    struct PickerArea {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        int32_t frames = 1;
        int32_t visits = 0;
    };
    int32_t CheckPicker(const TempPickerInfoHeader& info, PickerArea* area) const;
    void PlacePicker(int16_t index, const PickerArea& area, const uint8_t* mask);
    void StoreComputation(TempPicker& p, const TempPickerInfoHeader& info);
    void CreatePickers(int32_t n);
    void RestartMeasurement(TempPicker& p) const;
    void ResetMeasureMatrix();
    void AddToMatrix(int32_t pixel, int16_t index);
    void RemoveFromMatrix(int32_t pixel, int16_t index);
    void DeepenMatrix();
    // Visits the pixels of a rectangle that lie inside the image, with their mask byte index.
    template <class Fn>
    void ForEachRectPixel(int32_t left, int32_t top, int32_t right, int32_t bottom, Fn fn) const;
    bool WantedPifAlarm() const;
    void DriveAlarmOutput(bool force);
    bool OutputPossible() const;
    void SendAlarmOutput(bool alarm);

    // Set by a voltage change: the next frame that can sends the output.
    bool m_outputForced = false;
    // The current frame's raw range limits.
    int32_t m_b = 0;
    int32_t m_n = 0;
};

#endif
