// Line scanning: from every frame a band of image lines (rows or columns); at a fixed rate in time
// one of them goes into a ring of lines, and the ring is the output image, so that goods moving
// past the camera are built up line by line. Scans run continuously, between start and stop, or
// start by themselves when a temperature threshold is crossed in a trigger area. Works on the
// energy image; the trigger temperatures become energies through the current temperature table.
#ifndef IMGPROC_OPLSCAN_H
#define IMGPROC_OPLSCAN_H

#include <vector>

#include "OpBase.h"

class TempTable;

typedef enum LSOrientation : int32_t {
    lsTopToBottom = 0,  // rows, first to last
    lsBottomToTop = 1,  // rows, last to first
    lsLeftToRight = 2,  // columns, first to last
    lsRightToLeft = 3,  // columns, last to first
} LSOrientation;

typedef enum LSMode : int32_t {
    lsmContinuous = 0,  // scans all the time, the ring wraps around
    lsmManual = 1,      // between StartScanning and StopScanning, or until the ring is full
    lsmSelfTrigger = 2, // like manual, started by the trigger
} LSMode;

typedef struct LSSelfTrigger {
    bool TriggerLow;
    bool TriggerHigh;
    uint32_t TriggerLowTemp;   // raw temperature in the table's resolution mode
    uint32_t TriggerHighTemp;
    float TriggerDuration;     // seconds after a triggered start before the next trigger
    int32_t left;              // trigger area; right and bottom exclusive
    int32_t top;
    int32_t right;
    int32_t bottom;
} LSSelfTrigger;

typedef void (*fpOnLinescanningStopped)(uint16_t ImgIndex, int32_t line, bool automatic);
typedef void (*fpOnLinescanningStarted)(uint16_t ImgIndex, bool triggered);
typedef void (*fpOnLinescanningTime)(uint16_t ImgIndex, double seconds);

class OpLinescanner : public OpBase {
public:
    // The largest ring: the output is an image like any other of the chain.
    static constexpr int32_t MaxLines = 8192;
    // Scan times from a microsecond to about eleven days: the line times stay finite numbers.
    static constexpr double MinScanTime = 1e-6;
    static constexpr double MaxScanTime = 1e6;
    // Trigger energies when there is no temperature table (or the temperature lies outside it):
    // neither threshold is ever crossed.
    static constexpr int16_t NoLowEnergy = -3000;
    static constexpr int16_t NoHighEnergy = 16384;
    static constexpr int32_t EmptyLine = -32768;
    // The trigger is tested only once more frames than this have passed since Init, so that the
    // picture can settle.
    static constexpr uint32_t TriggerSettleFrames = 25;

    OpLinescanner(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable** table);

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    // Takes effect at the next Init, all of it: until then frames are scanned and shown as the last
    // Init set up. E_INVALIDARG (nothing stored) for 0 lines, a scan time outside
    // MinScanTime..MaxScanTime, or an orientation or mode outside its enumeration.
    int32_t Config(LSOrientation scan, LSOrientation present, uint32_t lines, double scanTime, uint32_t first,
                   uint32_t last, LSMode mode);
    // Converts the trigger temperatures at once; E_POINTER for null.
    int32_t ConfigSelfTrigger(const LSSelfTrigger* trigger);
    void ActionAfterNewTempTable();
    // Start and stop change the scan under the mutex, between two frames' line steps, and report
    // through their callbacks after releasing it. A scan time outside MinScanTime..MaxScanTime
    // (0, for instance) keeps the current one; a valid one is kept by the next Init as well.
    int32_t StartScanning(double scanTime);
    int32_t StopScanning();
    int32_t SetPlayrate(double rate);
    int32_t ResetPresenting();
    int32_t SetCallback_OnLinescanningStopped(fpOnLinescanningStopped callback);
    int32_t SetCallback_OnLinescanningStarted(fpOnLinescanningStarted callback);
    int32_t SetCallback_OnLinescanningTime(fpOnLinescanningTime callback);

    // The line step for image line i of the band (the caller holds g_mtx); 1 when a line was due.
    int32_t GetHorizontalLine(const int16_t* image, int32_t row, int32_t i);
    int32_t GetVerticalLine(const int16_t* image, int32_t column, int32_t i);
    int32_t IncCurrentLine(int32_t i);

    TempTable** TempTableRef;
    uint32_t FrameCount = 0;
    bool Configured = false;
    int32_t LineLength = 0;
    int32_t LineCount = 0;
    LSOrientation ScanOrientation = lsTopToBottom;
    LSOrientation PresentOrientation = lsTopToBottom;
    std::vector<int32_t> LineBuffer;
    int32_t CurrentLine = 0;
    int32_t FirstLine = 10;
    int32_t LastLine = 1;
    int32_t ScanLines = 0;
    int64_t CurrentTime = 0;
    uint32_t LastCounterHW = 0;
    double LineInterval = 0;
    double NextLineTime = 0;
    int64_t StartTime = 0;
    int64_t StopTime = 0;
    double ScanTime = 1.0;
    int32_t LinesPerScan = 0;
    double Playrate = 1.0;
    LSMode Mode = lsmContinuous;
    bool Stopped = true;
    bool StopRequest = false;
    bool TriggerFired = false;
    bool Flip = false;
    bool ResetPending = false;
    fpOnLinescanningStopped OnLinescanningStopped = nullptr;
    fpOnLinescanningStarted OnLinescanningStarted = nullptr;
    fpOnLinescanningTime OnLinescanningTime = nullptr;
    bool TriggerLow = false;
    bool TriggerHigh = false;
    uint32_t TriggerLowTemp = 0;
    uint32_t TriggerHighTemp = 0;
    float TriggerDuration = 0;
    tagRECT TriggerArea{0, 0, 0, 0};
    int16_t TriggerLowEnergy = NoLowEnergy;
    int16_t TriggerHighEnergy = NoHighEnergy;

private:
    bool ScansRows() const { return ScanOrientation == lsTopToBottom || ScanOrientation == lsBottomToTop; }
    bool PresentsRows() const {
        return PresentOrientation == lsTopToBottom || PresentOrientation == lsBottomToTop;
    }
    // Limits the requested band and ring to an image of n lines of the given length.
    void LimitToImage(int32_t n, int32_t length);
    int32_t FrameStep();
    void Reset(const FrameMetadata& md);
    void TakeLines(const int16_t* image);
    bool TriggerCrossed(const int16_t* image) const;
    void Present(int16_t* out) const;
    int32_t RingLineOf(int32_t outputLine) const;
    // Ring lines due for band line i; moves NextLineTime past them.
    int64_t DueLines(int32_t i);
    // Moves CurrentLine on by one; a wrap ends a manual or triggered scan.
    void NextRingLine();
    int32_t LineStep(int32_t i, const int16_t* line, int32_t stride);
    void StartScan(double scanTime, bool triggered);
    void StopScan(bool automatic);
    int16_t TriggerEnergy(uint32_t rawTemp, int16_t none) const;
    static bool ValidScanTime(double seconds) { return seconds >= MinScanTime && seconds <= MaxScanTime; }

    // Config's values, which the next Init sets up (limited to the image); until then the frame
    // step reads only what the last Init set up, so that a configuration never changes in the
    // middle of a geometry.
    LSOrientation m_requestedScan = lsTopToBottom;
    LSOrientation m_requestedPresent = lsTopToBottom;
    uint32_t m_requestedLines = 0;
    double m_requestedScanTime = 1.0;
    uint32_t m_requestedFirst = 10;
    uint32_t m_requestedLast = 1;
    LSMode m_requestedMode = lsmContinuous;
    // The last Init set up a configuration (else the parent's buffer is published).
    bool m_installed = false;
};

#endif
