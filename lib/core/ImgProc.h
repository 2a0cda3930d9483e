// The processing manager of one imager: builds the chain of operations from a configuration
// word, feeds frames through it, serves snapshots and the periodic skim check, and passes
// settings on to the operations and the camera.
#ifndef IMGPROC_IMGPROC_H
#define IMGPROC_IMGPROC_H

#include <atomic>
#include <string>
#include <thread>

#include "OpBase.h"
#include "OpFR.h"
#include "OperationTypes.h"
#include "compat_linux.h"

// This header uses these types only through pointers and references, so a declaration is enough.
// Code that looks inside them needs the full headers, and deleting pTempTable needs the complete
// TempTable.
class ConfigCali;
class TempTable;
class ImagerHID;
struct TempCalcStruct;
struct TempTableParams;
struct TemperatureRange;
class OpDevice;

class ImageProcessing {
public:
    ImageProcessing();
    virtual ~ImageProcessing();
    // The manager holds a thread, mutexes and raw pointers such as pTempTable, which it deletes
    // itself. A copy would end up deleting the same table a second time.
    ImageProcessing(const ImageProcessing&) = delete;
    ImageProcessing& operator=(const ImageProcessing&) = delete;

    // Chain construction.
    int32_t Create(uint16_t imgIndex, ImagerHID* hid, ImgProcConfig* config, FrameConfig* frameConfig,
                   void** inputBuffer, int32_t flags);
    IPOperation CreateOp(IPOperation parent, IPOperation op, const wchar_t* name);
    int32_t Init();
    void Release();

    int32_t GetMetadataPointer(void** out);
    int32_t GetRecordingDetails(RecordingDetails* out);
    int32_t SetRecordingDetails(RecordingDetails* in);
    int32_t GetDebugOptions(int32_t* out);
    int32_t SetDebugOptions(int32_t value);
    int32_t GetTestData(uint32_t** values, uint32_t* count);
    int32_t SetTestData(uint32_t value, uint16_t index);

    // Frame flow.
    int32_t NewFrame(NewFrameBuffer* frame);
    int32_t NewFrameEx(NewFrameBuffer* frame, FrameMetadata* metadata);
    int32_t RepeatFrame();

    int32_t GetConfig(IPDataType type, FrameConfig* out);
    int32_t GetCurrentBuffer(IPDataType type, int32_t size, void* dst);
    int32_t GetCurrentMetadata(IPDataType type, FrameMetadata* out);

    void Snapshot();
    int32_t SetCallback_OnSnapshot(fpOnSnapshot callback);
    int32_t SetCallback_OnError(fpOnError callback);
    int32_t SetCallback_OnDebugText(fpOnDebugText callback);
    int32_t SetCallback_OnFlagState(fpOnFlagState callback);

    int32_t GetOperationsCount(int32_t* out);
    int32_t GetOperationsTimeShare(int32_t index, float* out);
    int32_t GetOperationsName(int32_t index, wchar_t* dst, int32_t size);

    // Timer duties. The process's timer (ManagerTimer) ticks every manager every 100 ms; OnTimer
    // is one such tick.
    void OnTimer();
    void MainTimer5000ms();
    // One tick's bookkeeping at time now: true when the five-second duty is due.
    static bool AdvanceTick(uint32_t now, uint32_t& next, uint32_t& divider);

    // Pass-throughs to the operations.
    int32_t SetPlayrate(double rate);
    int32_t GetReduceMode(int32_t reducer, TReduceMode* out);
    int32_t SetReduceMode(int32_t reducer, TReduceMode mode);
    int32_t GetFramerate(int32_t reducer, double* out);
    int32_t SetFramerate(int32_t reducer, double rate);
    int32_t SetFreezeImage(bool freeze);
    int32_t GetResolutionIR(tagSIZE* out);
    int32_t GetResolutionVis(tagSIZE* out);

    // Pass-throughs to the camera.
    int32_t SetBiasEnable(bool on);
    int32_t GetBiasEnable(bool* out);
    int32_t SetPowerEnable(bool on);
    int32_t GetPowerEnable(bool* out);
    int32_t SetTecEnable(bool on);
    int32_t GetTecEnable(bool* out);
    int32_t SetTempTec(float t);
    int32_t GetTempTec(float* out);
    int32_t SetTecA(uint16_t v);
    int32_t SetTecB(uint16_t v);
    int32_t SetTecC(uint16_t v);
    int32_t SetTecD(uint16_t v);
    int32_t GetTecA(uint16_t* out);
    int32_t GetTecB(uint16_t* out);
    int32_t GetTecC(uint16_t* out);
    int32_t GetTecD(uint16_t* out);
    int32_t SetSkim(uint16_t v);
    int32_t GetSkim(uint16_t* out);
    int32_t SetFid(uint16_t v);
    int32_t GetFid(uint16_t* out);
    int32_t SetPifOut(uint16_t value);
    int32_t SetFlag(TFlagState state);
    int32_t StartFlag();
    int32_t SetAntiFlicker(bool on);
    int32_t GetAntiFlicker(bool* out);
    int32_t ConfigPIF(PIFConfigStruct* config);

    // Calibration workflow.
    int32_t GetCaliOpticsCount(int32_t* count);
    int32_t GetCaliOpticsIndex(int32_t fov, int32_t* index);
    int32_t GetCaliOpticsFOV(int32_t index, int32_t* fov);
    int32_t GetCaliTempRangeCount(int32_t fov, int32_t* count);
    int32_t GetCaliTempRangeIndex(int32_t fov, float min, float max, int32_t* index);
    int32_t GetCaliTempRangeMin(int32_t fov, int32_t index, float* min);
    int32_t GetCaliTempRangeMax(int32_t fov, int32_t index, float* max);
    int32_t LoadCali();
    // With onlyChanged set, each TEC set point is read back from the camera and written only if it
    // differs; otherwise all three are written unread.
    int32_t InitCali(bool onlyChanged);
    // Selects a range but makes no table. The full sequence is this call, then
    // LoadTemperatureTable for the primary table, then SetTemperatureTable for the derived ones.
    int32_t SetOpticsAndTemprange(int32_t fov, float min, float max);
    int32_t LoadCaliFields();
    int32_t LoadTemperatureTable();
    int32_t CreateTemperatureTable(double T1, double T3, int16_t E1, int16_t E3, double Lambda, float min, float max,
                                   uint16_t decimal);
    int32_t LoadTemperatureTable_Deprecated(int32_t serial, int32_t fov, float min, float max, uint16_t decimal);
    // Needs a primary table and an energy-to-temperature stage in the chain, and returns E_FAIL
    // without them. It does not take g_mtx itself.
    int32_t SetTemperatureTable(TempCalcStruct* request);
    void SetTempRange(float min, float max, uint16_t decimal);
    // Overrides the mode in use but leaves the requested one alone, so the next range change or
    // full table request replaces the override.
    void SetTempRangeDecimal(uint16_t mode);
    int32_t GetTemprangeDecimal(int16_t* out, bool effective);
    int32_t GetTemperatureTableParams(double* T1, double* T3, int16_t* E1, int16_t* E3, double* Lambda);
    int32_t GetMissingCaliFilename(wchar_t* dst, int32_t size);
    // Without a camera this returns S_OK and leaves the outputs untouched, so callers should
    // initialise them.
    int32_t GetDeviceInfo(uint16_t* HWRev, uint16_t* FWRev, uint32_t* PifSerial, bool* LimitFramerate);
    int32_t SetCalibrationFeatures(bool on);

    int32_t OperationsCount = 0;
    OpBase** Operations = nullptr;
    RecordingMetadata RecMetadata{};
    fpOnSnapshot m_fpOnSnapshot = nullptr;
    uint32_t MainTimerNext = 0;
    uint32_t MainTimerDivider = 0;
    // Guards the calibration, the table and the camera. Helpers whose names end in Locked expect
    // the caller to hold it already.
    MUTEX_TYPE g_mtx;
    ProcessingBuffer* SourceBuffer = nullptr;
    ImgProcConfig cfg;
    GlobalVars Global;
    ConfigCali* Cali = nullptr;
    // Owned here and replaced as a whole whenever a primary table is made, so a pointer kept
    // across such a call dangles. A mere change of range keeps the object and clears its Valid
    // flag.
    TempTable* pTempTable = nullptr;
    int32_t DebugOptions = 0;
    IPOperation OpIndices[IMGPROC_DATA_TYPES];
    IPOperation OpSourceIR = opNone;
    IPOperation OpSourceVis = opNone;

protected:
    // Builds the operations of the chain for the configuration word; a manager with a chain of
    // another shape overrides it (it must create opDevice and set OpIndices, OpSourceIR and
    // OpSourceVis).
    virtual void BuildChain(int32_t flags);

private:
    int32_t ProcessFrame();
    bool CalledFromFrame() const { return m_frameThread.load() == std::this_thread::get_id(); }
    void BuildTemperatureStage(int32_t flags, IPOperation m, IPOperation r);
    void WireCallbacks();
    void SetMissingCaliFilename();
    OpBase* Op(int32_t index) const;
    OpBase* DataOp(IPDataType type) const;
    template <class T>
    T* OpAs(IPOperation op) const {
        return static_cast<T*>(Op(op));
    }
    class OpFrameReduce* Reducer(int32_t reducer) const;
    int32_t ResolutionOf(IPOperation liveOp, IPDataType playbackType, tagSIZE* out);
    template <class Fn>
    int32_t WithCamera(Fn fn);
    template <class T, class Fn>
    int32_t ReadCamera(T* out, Fn fn);
    friend class ManagerTimer;
    // One tick at time now. A due skim check that finds the manager's lock taken is left to the
    // lock's holder if that is a frame (after the frame), else to the next tick, so that one busy
    // manager never holds up the ticks of the others.
    void TimerTick(uint32_t now);
    // Runs the skim check if one is due; the caller holds g_mtx.
    void RunDueSkimCheck();
    void SkimCheckLocked();
    void ReleaseLocked();

    // Calibration workflow helpers.
    int32_t LoadCaliLocked();
    void CopyCaliToCamera();
    void WriteTecSetPoints(bool onlyChanged);
    // The result points into the calibration's own range list, so use it under g_mtx and do not
    // keep it across a reload.
    const TemperatureRange* SelectedRange() const;
    // Takes g_mtx itself, so it must not be called with the lock held.
    int32_t CaliRangeLimit(int32_t fov, int32_t index, bool upper, float* out);
    void ApplyTempRange(float min, float max, uint16_t decimal);
    // The class stage's factor and offset follow the resolution mode and the range.
    void UpdateClassFactors();
    // Turns the requested mode into the usable one: 0 stays 0, 1 means tenths and 2 hundredths.
    uint16_t EffectiveDecimal(uint16_t cali) const;
    // Judged from the requested mode and not from Global.TempRangeDecimal, which an energy-only
    // request sets to 0.
    bool HighResTable() const;
    void RecordTableParams(const TempTableParams& params, float min, float max);
    // Shared by the public CreateTemperatureTable, which locks first, and by
    // RebuildTableFromRecording, which calls it without locking and so relies on its own caller.
    int32_t CreateTemperatureTableLocked(double T1, double T3, int16_t E1, int16_t E3, double Lambda, float min,
                                         float max, uint16_t decimal);
    void RebuildTableFromRecording();
    void SetMissingFilename(const std::wstring& name);

    // The thread that is running the chain, so that a callback feeding a frame back into this
    // manager is refused instead of locking the manager's mutex a second time.
    std::atomic<std::thread::id> m_frameThread{};
    std::atomic<bool> m_skimCheckDue{false};
};

#endif
