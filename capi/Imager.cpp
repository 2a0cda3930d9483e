// The exported functions of the C interface library over its arrays of camera control objects and
// processing managers: index i of both arrays is imager i.
#include <pthread.h>

#include <atomic>
#include <climits>
#include <exception>
#include <string>
#include <type_traits>

#include "ImagerHID.h"
#include "KitVersion.h"
#include "Linux_IO.h"
#include "Log.h"
#include "MyDefs.h"
#include "OpFR.h"
#include "OpFlag.h"
#include "OpFreeze.h"
#include "OpMD.h"
#include "OpSrc.h"
#include "TarvoDLL.h"

namespace {

// The library's own failure result.
constexpr int32_t kFail = -1;

// Every call holds this lock shared while it works on an imager; CreateImagers and ReleaseImagers
// hold it exclusively, so an imager is never replaced under a running call and a call that comes
// after the release finds no arrays. A waiting release goes before new calls, so that imagers fed
// without a pause cannot hold it off.
pthread_rwlock_t g_arraysLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// Null until CreateImagers succeeds and again after a release. Both arrays and the count are
// changed only under the exclusive g_arraysLock and read under the shared one.
ImagerHID* HID = nullptr;
DllImageProcessing* IP = nullptr;
uint32_t g_count = 0;
// Atomic because GetDLLVersion reads it and DllMain writes it without holding g_arraysLock.
std::atomic<int64_t> Version{IMGPROC_VERSION_NUMBER};

// Calls of this thread that are inside the library. A frame callback that calls back in runs
// under the outer call's lock: taking it again could wait behind a release that waits for the
// outer call.
thread_local int t_depth = 0;

// True when no pointer is null; the fold stops at the first null one. The exported functions call
// it before they take the lock, so a bad pointer is refused whether or not the imager exists.
template <class... P>
bool Given(P*... pointers) {
    return ((pointers != nullptr) && ...);
}

// unsigned long has 64 bits on 64-bit Linux, while the camera and reducer calls take 32. Without
// this test a cast would drop the upper half: 4294967296 would arrive as 0.
bool Fits32(unsigned long value) { return value <= UINT32_MAX; }

// The operation's result, or 0 for an operation call that has none.
template <class Fn>
int32_t ResultOf(Fn fn) {
    // Decided at compile time, because a void result could not be returned as int32_t. It lets
    // WithOp take operation calls with and without a result alike.
    if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
        fn();
        return S_OK;
    } else {
        return fn();
    }
}

// The caller must hold g_arraysLock exclusively. Repeating it does no harm: deleting a null array
// does nothing, and the null IP and zero count make WithImager refuse every index.
void ReleaseArrays() {
    // Managers first: their timer ticks, which may still use the camera objects, end with them.
    delete[] IP;
    IP = nullptr;
    delete[] HID;
    HID = nullptr;
    g_count = 0;
}

// Runs fn(camera object, manager) of imager index; -1 without imagers, for an index at or beyond
// the count, or when the library runs out of resources.
template <class Fn>
int32_t WithImager(uint16_t index, Fn fn) {
    // Depth 0 means that this thread holds no shared lock yet. A nested call from a callback sees
    // a higher depth and relies on the lock of the outer call, which stays held until that one
    // returns.
    const bool outer = t_depth == 0;
    if (outer) pthread_rwlock_rdlock(&g_arraysLock);
    // Raised before fn runs, so that a callback started from fn already counts as nested.
    ++t_depth;
    int32_t result = kFail;
    try {
        // The count is tested as well as the pointer, since CreateImagers(0) leaves arrays that
        // are not null but have no elements; index 0 then fails on 0 < 0.
        if (IP != nullptr && index < g_count) result = fn(HID[index], IP[index]);
    } catch (const std::exception&) {
        // The callers are C functions, through which an exception must not travel. Catching it
        // here also lets the depth and the lock below be put back.
        result = kFail;
    }
    --t_depth;
    if (outer) pthread_rwlock_unlock(&g_arraysLock);
    return result;
}

// Runs fn on the operation op of imager index; -1 when the chain lacks it.
template <class T, class Fn>
int32_t WithOp(uint16_t index, IPOperation op, Fn fn) {
    // T must be the class of the operation stored under op, or a base of it: the cast below is not
    // checked at run time. The pairing of T and op is therefore up to each caller.
    return WithImager(index, [&](ImagerHID&, DllImageProcessing& ip) -> int32_t {
        // Two separate cases give -1 here: the manager has no table of operations at all, or the
        // table has no entry for this one.
        if (ip.Operations == nullptr || ip.Operations[op] == nullptr) return kFail;
        T& operation = *static_cast<T*>(ip.Operations[op]);
        return ResultOf([&] { return fn(operation); });
    });
}

// A manager call whose failures all become -1.
template <class Fn>
int32_t ManagerCall(uint16_t index, Fn fn) {
    // For functions whose callers are told only success or failure: an E_INVALIDARG from the
    // manager, for example, leaves here as -1.
    return WithImager(index, [&](ImagerHID&, DllImageProcessing& ip) { return fn(ip) == S_OK ? S_OK : kFail; });
}

// A manager call whose result is passed on unchanged.
template <class Fn>
int32_t ManagerResult(uint16_t index, Fn fn) {
    return WithImager(index, [&](ImagerHID&, DllImageProcessing& ip) { return fn(ip); });
}

// A manager call that talks to the camera: -1 while the imager's chain drives no camera that
// ConfigHID has opened, where the manager would report success for a value nobody took.
template <class Fn>
int32_t CameraCall(uint16_t index, Fn fn) {
    return WithImager(index, [&](ImagerHID& hid, DllImageProcessing& ip) {
        // Found out under the manager's lock, which is given back at the end of the inner block,
        // so fn runs without it.
        bool open = false;
        {
            CAutoGuard<MUTEX_TYPE> guard(ip.g_mtx);
            // Both halves are needed: the manager must be using this imager's own camera object,
            // and that object must be open. A chain set up without a camera fails the first, a
            // camera not yet configured the second.
            open = ip.Global.HID == &hid && hid.IsOpen();
        }
        return open ? fn(ip) : kFail;
    });
}

// A field of the metadata operation, read under its lock.
template <class Out, class Field>
int32_t ReadMetadata(uint16_t index, Out* out, Field OpMetadata::*field) {
    // The member pointer picks the field, so one function serves fields of different types; the
    // value is converted to the type of *out on assignment.
    if (!Given(out)) return kFail;
    return WithOp<OpMetadata>(index, opMD, [&](OpMetadata& md) {
        CAutoGuard<MUTEX_TYPE> guard(md.g_mtx);
        *out = md.*field;
        return S_OK;
    });
}

// A 32-bit count of the frame reducer, handed out as the interface's unsigned long.
template <class Getter>
int32_t ReadReducerCount(uint16_t index, unsigned long* out, Getter get) {
    if (!Given(out)) return kFail;
    return WithOp<OpFrameReduce>(index, opFR, [&](OpFrameReduce& fr) {
        // The getter writes 32 bits, but the caller's unsigned long may have 64. Going through a
        // local value fills the whole of it, and leaves it untouched when the getter fails.
        uint32_t value = 0;
        int32_t result = get(fr, &value);
        if (result == S_OK) *out = value;
        return result;
    });
}

}  // namespace

extern "C" {

// ---- Array management ---------------------------------------------------------------------

int32_t CreateImagers(uint16_t Count) {
    // Inside a callback this thread already holds the lock shared; asking for it exclusively would
    // wait for itself for ever.
    if (t_depth != 0) return kFail;
    // Refused before anything changes: the imagers there are stay.
    if (Count > TARVO_MAX_IMAGERS) {
        LogMessage(llError, "CreateImagers: %u imagers asked for, at most %d are held", static_cast<unsigned>(Count),
                   TARVO_MAX_IMAGERS);
        return kFail;
    }
    // Waits until the calls running in other threads have left WithImager.
    pthread_rwlock_wrlock(&g_arraysLock);
    // The old imagers go before the new ones are made, so a failure from here on leaves none,
    // unlike a count refused above, which keeps them.
    ReleaseArrays();
    int32_t result = S_OK;
    try {
        HID = new ImagerHID[Count];
        IP = new DllImageProcessing[Count];
        // Set last, when both arrays exist; until then it is the 0 that ReleaseArrays left.
        g_count = Count;
    } catch (const std::exception&) {
        // If only the second allocation failed, the camera objects of the first are freed here, so
        // the arrays exist both or not at all.
        ReleaseArrays();
        result = kFail;
    }
    pthread_rwlock_unlock(&g_arraysLock);
    return result;
}

// Succeeds also when there are no imagers, so it may be called more than once.
int32_t ReleaseImagers(void) {
    // From inside a callback this would destroy the manager that is running it.
    if (t_depth != 0) return kFail;
    pthread_rwlock_wrlock(&g_arraysLock);
    ReleaseArrays();
    pthread_rwlock_unlock(&g_arraysLock);
    return S_OK;
}

// Attaching resets the version and detaching releases the imagers; other reasons do nothing. The
// result is true in each case, even where ReleaseImagers refuses because it is called from a
// callback.
bool DllMain(HMODULE, unsigned long ul_reason_for_call, LPVOID) {
    if (ul_reason_for_call == DLL_PROCESS_ATTACH) Version = IMGPROC_VERSION_NUMBER;
    if (ul_reason_for_call == DLL_PROCESS_DETACH) ReleaseImagers();
    return true;
}

// ---- Set-up of one imager -----------------------------------------------------------------

int32_t ConfigImageProcessingEx(uint16_t ImgIndex, ImgProcConfig* imgProcConfig, FrameConfig* frameConfig,
                                void** buffer, int imgProcSettings) {
    if (!Given(imgProcConfig, frameConfig, buffer)) return kFail;
    // Reads through frameConfig, so it has to follow the null test. It comes before the imager is
    // looked up: a bad frame layout gives E_INVALIDARG even for an index that does not exist.
    if (BufferConfig::Check(*frameConfig) != S_OK) return E_INVALIDARG;
    return WithImager(ImgIndex, [&](ImagerHID& hid, DllImageProcessing& ip) {
        *buffer = nullptr;
        // The mask drops setting bits that the manager does not define, so they never reach
        // Create.
        int32_t result = ip.Create(ImgIndex, &hid, imgProcConfig, frameConfig, buffer,
                                   imgProcSettings & DllImageProcessing::SettingsMask);
        if (result != S_OK) return result;
        // Success without a buffer is turned into -1, so S_OK means that *buffer is not null.
        return *buffer != nullptr ? S_OK : kFail;
    });
}

int32_t ConfigImageProcessing(uint16_t ImgIndex, ImgProcConfig* imgProcConfig, FrameConfig* frameConfig,
                              void** buffer) {
    return ConfigImageProcessingEx(ImgIndex, imgProcConfig, frameConfig, buffer, DllImageProcessing::DefaultSettings);
}

int32_t ConfigHID(uint16_t ImgIndex, unsigned long VidImager, unsigned long PidImager, unsigned long Sernr,
                  uint16_t* HWRev, uint16_t* FWRev, unsigned long* PifSerial, bool* LimitFramerate) {
    if (!Given(HWRev, FWRev, PifSerial, LimitFramerate)) return kFail;
    // Tested before the lock is taken and the camera touched, so the casts to 32 bits below lose
    // nothing.
    if (!Fits32(VidImager) || !Fits32(PidImager) || !Fits32(Sernr)) return kFail;
    return WithImager(ImgIndex, [&](ImagerHID& hid, DllImageProcessing& ip) {
        int32_t result;
        {
            // The manager's timer talks to this camera object under the manager's lock.
            CAutoGuard<MUTEX_TYPE> guard(ip.g_mtx);
            result = hid.Init(static_cast<uint32_t>(VidImager), static_cast<uint32_t>(PidImager),
                              static_cast<uint32_t>(Sernr));
        }
        // On failure the four outputs keep what the caller had in them.
        if (result != S_OK) return result;
        // Without a camera in the chain the manager leaves the outputs as they are.
        const uint32_t callerPifSerial = static_cast<uint32_t>(*PifSerial);
        // Starts as the caller's own value, so that an untouched output can be told from a
        // reported one. If the caller passes 7 and the manager leaves it, 7 equals 7 and
        // *PifSerial is not written; if the manager reports 12, 12 is stored.
        uint32_t pifSerial = callerPifSerial;
        ip.GetDeviceInfo(HWRev, FWRev, &pifSerial, LimitFramerate);
        if (pifSerial != callerPifSerial) *PifSerial = pifSerial;
        // Comes after Init has succeeded, and outside the guard, which ended with the block above.
        ip.InitCali(false);
        return S_OK;
    });
}

int32_t InitImageProcessing(uint16_t ImgIndex) {
    return ManagerCall(ImgIndex, [](DllImageProcessing& ip) { return ip.Init(); });
}

int32_t SetHIDLog(uint16_t ImgIndex, int Loglevel, wchar_t* Filename) {
    if (!Given(Filename)) return kFail;
    const std::string path = WideToPath(Filename);
    return WithImager(ImgIndex,
                      [&](ImagerHID& hid, DllImageProcessing&) { return hid.SetHIDLog(Loglevel, path.c_str()); });
}

// ---- Frames and buffers -------------------------------------------------------------------

int32_t NewFrame(uint16_t ImgIndex, NewFrameBuffer* Buffer) {
    if (!Given(Buffer)) return kFail;
    // Callbacks that run in this thread during the call may call back into the library; t_depth
    // lets them through without a second lock.
    return ManagerCall(ImgIndex, [&](DllImageProcessing& ip) { return ip.NewFrame(Buffer); });
}

int32_t RepeatFrame(uint16_t ImgIndex) {
    return ManagerCall(ImgIndex, [](DllImageProcessing& ip) { return ip.RepeatFrame(); });
}

int32_t GetConfig(uint16_t ImgIndex, IPDataType datatype, FrameConfig* config) {
    // A C caller can pass any integer as an enum, so values outside the known data types are
    // stopped here before the manager sees them.
    if (!Given(config) || !IsDataType(datatype)) return kFail;
    return ManagerCall(ImgIndex, [&](DllImageProcessing& ip) { return ip.GetConfig(datatype, config); });
}

int32_t GetCurrentBuffer(uint16_t ImgIndex, IPDataType datatype, long bufferSize, void* buffer) {
    if (!Given(buffer) || !IsDataType(datatype)) return kFail;
    // Brings a 64-bit long into the manager's 32-bit size: -5 becomes 0 and 3000000000 becomes
    // 2147483647. A positive size is only ever made smaller, so the manager is never told of more
    // room than the caller gave.
    const int32_t size = static_cast<int32_t>(bufferSize < 0 ? 0 : bufferSize > INT32_MAX ? INT32_MAX : bufferSize);
    return ManagerCall(ImgIndex, [&](DllImageProcessing& ip) { return ip.GetCurrentBuffer(datatype, size, buffer); });
}

// ---- Calibration and camera ---------------------------------------------------------------

int32_t GetCaliOpticsCount(uint16_t ImgIndex, int* pOpticsCount) {
    if (!Given(pOpticsCount)) return kFail;
    // The calibration queries pass the manager's own result codes on, where NewFrame and GetConfig
    // reduce every failure to -1.
    return ManagerResult(ImgIndex, [&](DllImageProcessing& ip) { return ip.GetCaliOpticsCount(pOpticsCount); });
}

int32_t GetCaliOpticsIndex(uint16_t ImgIndex, int FOV, int* pOpticsIndex) {
    if (!Given(pOpticsIndex)) return kFail;
    return ManagerResult(ImgIndex, [&](DllImageProcessing& ip) { return ip.GetCaliOpticsIndex(FOV, pOpticsIndex); });
}

int32_t GetCaliOpticsFOV(uint16_t ImgIndex, int Index, int* pFOV) {
    if (!Given(pFOV)) return kFail;
    return ManagerResult(ImgIndex, [&](DllImageProcessing& ip) { return ip.GetCaliOpticsFOV(Index, pFOV); });
}

int32_t GetCaliTempRangeCount(uint16_t ImgIndex, int FOV, int* pTempRangeCount) {
    if (!Given(pTempRangeCount)) return kFail;
    return ManagerResult(ImgIndex,
                         [&](DllImageProcessing& ip) { return ip.GetCaliTempRangeCount(FOV, pTempRangeCount); });
}

int32_t GetCaliTempRangeIndex(uint16_t ImgIndex, int FOV, float TempRangeMin, float TempRangeMax,
                              int* pTempRangeIndex) {
    if (!Given(pTempRangeIndex)) return kFail;
    return ManagerResult(ImgIndex, [&](DllImageProcessing& ip) {
        return ip.GetCaliTempRangeIndex(FOV, TempRangeMin, TempRangeMax, pTempRangeIndex);
    });
}

int32_t GetCaliTempRangeMin(uint16_t ImgIndex, int FOV, int Index, float* pTempRangeMin) {
    if (!Given(pTempRangeMin)) return kFail;
    return ManagerResult(ImgIndex,
                         [&](DllImageProcessing& ip) { return ip.GetCaliTempRangeMin(FOV, Index, pTempRangeMin); });
}

int32_t GetCaliTempRangeMax(uint16_t ImgIndex, int FOV, int Index, float* pTempRangeMax) {
    if (!Given(pTempRangeMax)) return kFail;
    return ManagerResult(ImgIndex,
                         [&](DllImageProcessing& ip) { return ip.GetCaliTempRangeMax(FOV, Index, pTempRangeMax); });
}

int32_t SetOpticsAndTemprange(uint16_t ImgIndex, int FOV, float TempRangeMin, float TempRangeMax) {
    return ManagerResult(
        ImgIndex, [&](DllImageProcessing& ip) { return ip.SetOpticsAndTemprange(FOV, TempRangeMin, TempRangeMax); });
}

int32_t GetMissingCaliFilename(uint16_t ImgIndex, wchar_t* pFilename, int Len) {
    if (!Given(pFilename)) return kFail;
    return ManagerResult(ImgIndex, [&](DllImageProcessing& ip) { return ip.GetMissingCaliFilename(pFilename, Len); });
}

int32_t SetFlag(uint16_t ImgIndex, TFlagState Val) {
    // Gives E_INVALIDARG rather than -1, so the caller can tell a bad value from an imager that is
    // not there.
    if (!IsFlagState(Val)) return E_INVALIDARG;
    return ManagerResult(ImgIndex, [&](DllImageProcessing& ip) { return ip.SetFlag(Val); });
}

int32_t StartFlag(uint16_t ImgIndex) {
    // Goes through CameraCall, so it gives -1 until ConfigHID has opened the camera; SetFlag above
    // has no such condition.
    return CameraCall(ImgIndex, [&](DllImageProcessing& ip) { return ip.StartFlag(); });
}

int32_t SetPifOut(uint16_t ImgIndex, uint16_t Voltage) {
    return CameraCall(ImgIndex, [&](DllImageProcessing& ip) { return ip.SetPifOut(Voltage); });
}

int32_t ConfigPIF(uint16_t ImgIndex, PIFConfigStruct* pConfig) {
    if (!Given(pConfig)) return kFail;
    // Looks into the structure, so it must follow the null test.
    if (!IsPifConfig(*pConfig)) return E_INVALIDARG;
    return ManagerResult(ImgIndex, [&](DllImageProcessing& ip) { return ip.ConfigPIF(pConfig); });
}

// ---- Operation read-outs and settings -----------------------------------------------------

int32_t GetVideoConfig(uint16_t ImgIndex, VideoConfig* pVC_in, VideoConfig* pVC_out, int Channels, int* pRead) {
    if (!Given(pVC_in, pVC_out, pRead)) return kFail;
    return WithOp<OpSource>(ImgIndex, opSrcIR,
                            [&](OpSource& src) { return src.GetVideoConfig(pVC_in, pVC_out, Channels, pRead); });
}

int32_t GetResolutionIR(uint16_t ImgIndex, tagSIZE* pVal) {
    if (!Given(pVal)) return kFail;
    // OpBase is enough here, because the resolution is asked for through the base class of the
    // source operation.
    return WithOp<OpBase>(ImgIndex, opSrcIR, [&](OpBase& src) { return src.GetResolution(pVal); });
}

int32_t GetFramerateIR(uint16_t ImgIndex, double* pVal) {
    if (!Given(pVal)) return kFail;
    // The rate at the source, before the frame reducer; GetFramerate asks the same getter of the
    // reducer instead.
    return WithOp<OpBase>(ImgIndex, opSrcIR, [&](OpBase& src) { return src.GetFramerate(pVal); });
}

int32_t GetTempFlag(uint16_t ImgIndex, float* pVal) {
    if (!Given(pVal)) return kFail;
    return WithOp<OpMetadata>(ImgIndex, opMD, [&](OpMetadata& md) { return md.GetTempFlag(pVal); });
}

int32_t GetTempBox(uint16_t ImgIndex, float* pVal) {
    if (!Given(pVal)) return kFail;
    return WithOp<OpMetadata>(ImgIndex, opMD, [&](OpMetadata& md) { return md.GetTempBox(pVal); });
}

int32_t GetTempChip(uint16_t ImgIndex, float* pVal) {
    if (!Given(pVal)) return kFail;
    return WithOp<OpMetadata>(ImgIndex, opMD, [&](OpMetadata& md) { return md.GetTempChip(pVal); });
}

int32_t GetPifIn(uint16_t ImgIndex, uint16_t* pVal) { return ReadMetadata(ImgIndex, pVal, &OpMetadata::m_PifIn); }

int32_t GetPifInDig(uint16_t ImgIndex, bool* pVal) { return ReadMetadata(ImgIndex, pVal, &OpMetadata::m_PifInDig); }

int32_t GetFrameCounter(uint16_t ImgIndex, unsigned long* pVal) {
    return ReadMetadata(ImgIndex, pVal, &OpMetadata::m_Counter);
}

int32_t SetCallback_OnPIFIn(uint16_t ImgIndex, fpOnPIF OnPIFIn) {
    // Null is refused, so a callback once set can be replaced through this function but not
    // removed. The other SetCallback functions keep the same rule.
    if (OnPIFIn == nullptr) return kFail;
    return WithOp<OpMetadata>(ImgIndex, opMD, [&](OpMetadata& md) { return md.SetCallback_OnPIFIn(OnPIFIn); });
}

int32_t SetCallback_OnPIFInDig(uint16_t ImgIndex, fpOnPIF OnPIFInDig) {
    if (OnPIFInDig == nullptr) return kFail;
    return WithOp<OpMetadata>(ImgIndex, opMD, [&](OpMetadata& md) { return md.SetCallback_OnPIFInDig(OnPIFInDig); });
}

int32_t GetFlag(uint16_t ImgIndex, TFlagState* pFlag) {
    if (!Given(pFlag)) return kFail;
    return WithOp<OpFlag>(ImgIndex, opFlag, [&](OpFlag& flag) { return flag.GetFlag(pFlag); });
}

int32_t ResetFlag(uint16_t ImgIndex) {
    return WithOp<OpFlag>(ImgIndex, opFlag, [](OpFlag& flag) { return flag.ResetFlag(); });
}

int32_t SetCallback_OnFlagState(uint16_t ImgIndex, fpOnFlagState OnFlagState) {
    if (OnFlagState == nullptr) return kFail;
    return WithOp<OpFlag>(ImgIndex, opFlag, [&](OpFlag& flag) { return flag.SetCallback_OnFlagState(OnFlagState); });
}

int32_t SetCallback_OnError(uint16_t ImgIndex, fpOnError OnError) {
    if (OnError == nullptr) return kFail;
    // Set on the manager and not on an operation, so unlike the other callbacks it does not depend
    // on an operation being in the chain.
    return ManagerCall(ImgIndex, [&](DllImageProcessing& ip) { return ip.SetCallback_OnError(OnError); });
}

int32_t SetFreezeImage(uint16_t ImgIndex, bool Val) {
    return WithOp<OpFreeze>(ImgIndex, opFreeze, [&](OpFreeze& freeze) { return freeze.SetFreezeImage(Val); });
}

int32_t GetReduceMode(uint16_t ImgIndex, TReduceMode* pVal) {
    if (!Given(pVal)) return kFail;
    return WithOp<OpFrameReduce>(ImgIndex, opFR, [&](OpFrameReduce& fr) { return fr.GetReduceMode(pVal); });
}

int32_t SetReduceMode(uint16_t ImgIndex, TReduceMode Val) {
    return WithOp<OpFrameReduce>(ImgIndex, opFR, [&](OpFrameReduce& fr) { return fr.SetReduceMode(Val); });
}

int32_t GetFramerate(uint16_t ImgIndex, double* pVal) {
    if (!Given(pVal)) return kFail;
    return WithOp<OpBase>(ImgIndex, opFR, [&](OpBase& fr) { return fr.GetFramerate(pVal); });
}

int32_t SetFramerate(uint16_t ImgIndex, double Val) {
    return WithOp<OpFrameReduce>(ImgIndex, opFR, [&](OpFrameReduce& fr) { return fr.SetFramerate(Val); });
}

int32_t GetTimeWeSkip(uint16_t ImgIndex, unsigned long* pTimeMs) {
    return ReadReducerCount(ImgIndex, pTimeMs, [](OpFrameReduce& fr, uint32_t* v) { return fr.GetTimeWeSkip(v); });
}

int32_t GetFrameCount(uint16_t ImgIndex, unsigned long* pFrameCountIn, unsigned long* pFrameCountOut) {
    if (!Given(pFrameCountIn, pFrameCountOut)) return kFail;
    return WithOp<OpFrameReduce>(ImgIndex, opFR, [&](OpFrameReduce& fr) {
        uint32_t in = 0;
        uint32_t out = 0;
        int32_t result = fr.GetFrameCount(&in, &out);
        // Both counts are written or neither, so the caller never gets a new one beside an old
        // one.
        if (result == S_OK) {
            *pFrameCountIn = in;
            *pFrameCountOut = out;
        }
        return result;
    });
}

int32_t GetFrameIntervalAvgExt(uint16_t ImgIndex, unsigned long* pVal) {
    return ReadReducerCount(ImgIndex, pVal,
                            [](OpFrameReduce& fr, uint32_t* v) { return fr.GetFrameIntervalAvgExt(v); });
}

int32_t SetFrameIntervalAvgExt(uint16_t ImgIndex, unsigned long Val) {
    // A larger value is refused rather than cut to its lower 32 bits, which would set a quite
    // different interval.
    if (!Fits32(Val)) return kFail;
    return WithOp<OpFrameReduce>(
        ImgIndex, opFR, [&](OpFrameReduce& fr) { return fr.SetFrameIntervalAvgExt(static_cast<uint32_t>(Val)); });
}

// Takes no index and does not look at the arrays, so it can be called before CreateImagers.
int32_t SetHIDCalls(const HidCalls* calls) {
    SelectHid(calls);
    return S_OK;
}

// ---- Version ------------------------------------------------------------------------------

int32_t GetDLLVersion(uint16_t, int64_t* pVal) {
    // The index is ignored and no lock is taken: the version can be asked for without any imagers.
    if (!Given(pVal)) return kFail;
    *pVal = Version;
    return S_OK;
}

}  // extern "C"
