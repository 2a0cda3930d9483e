/* libTarvoDLL: the flat C interface over an array of imagers.
 *
 * CreateImagers(n) creates n imagers, numbered 0 to n - 1; every other function takes the imager
 * index first and returns 0 on success. The library's own failures (no imagers, an index at or
 * beyond the count, a null pointer argument, a call racing ReleaseImagers) give -1; the
 * calibration and camera functions pass the processing manager's result on unchanged.
 *
 * Records, enumerations and callback types are those of the library (OperationTypes.h, plain C).
 * Buffers handed to callbacks belong to the library and are valid only during the callback. A
 * callback must not call CreateImagers or ReleaseImagers (they fail with -1 there), nor a function
 * of the operation that is calling it. */
#ifndef TARVODLL_H
#define TARVODLL_H

#include "HidCalls.h"
#include "OperationTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TARVO_API __attribute__((visibility("default")))

typedef void* HMODULE;
typedef void* LPVOID;

/* Reasons of DllMain. */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

/* Array management. CreateImagers(n) for n above TARVO_MAX_IMAGERS fails with -1 at once and
 * leaves the imagers there are. The limit is many times the cameras one host can attach (a USB
 * bus addresses at most 127 devices), and an imager before it is configured costs about 5 kB; all
 * imagers of a process share one timer thread. */
#define TARVO_MAX_IMAGERS 1024
TARVO_API int32_t CreateImagers(uint16_t Count);
TARVO_API int32_t ReleaseImagers(void);
TARVO_API bool DllMain(HMODULE hModule, unsigned long ul_reason_for_call, LPVOID lpReserved);

/* Set-up of one imager: ConfigImageProcessing(Ex), ConfigHID, SetOpticsAndTemprange,
 * InitImageProcessing, then frames. */
TARVO_API int32_t ConfigImageProcessingEx(uint16_t ImgIndex, ImgProcConfig* imgProcConfig, FrameConfig* frameConfig,
                                          void** buffer, int imgProcSettings);
TARVO_API int32_t ConfigImageProcessing(uint16_t ImgIndex, ImgProcConfig* imgProcConfig, FrameConfig* frameConfig,
                                        void** buffer);
TARVO_API int32_t ConfigHID(uint16_t ImgIndex, unsigned long VidImager, unsigned long PidImager, unsigned long Sernr,
                            uint16_t* HWRev, uint16_t* FWRev, unsigned long* PifSerial, bool* LimitFramerate);
TARVO_API int32_t InitImageProcessing(uint16_t ImgIndex);
TARVO_API int32_t SetHIDLog(uint16_t ImgIndex, int Loglevel, wchar_t* Filename);

/* Frames and buffers. */
TARVO_API int32_t NewFrame(uint16_t ImgIndex, NewFrameBuffer* Buffer);
TARVO_API int32_t RepeatFrame(uint16_t ImgIndex);
TARVO_API int32_t GetConfig(uint16_t ImgIndex, IPDataType datatype, FrameConfig* config);
TARVO_API int32_t GetCurrentBuffer(uint16_t ImgIndex, IPDataType datatype, long bufferSize, void* buffer);

/* Calibration and camera. */
TARVO_API int32_t GetCaliOpticsCount(uint16_t ImgIndex, int* pOpticsCount);
TARVO_API int32_t GetCaliOpticsIndex(uint16_t ImgIndex, int FOV, int* pOpticsIndex);
TARVO_API int32_t GetCaliOpticsFOV(uint16_t ImgIndex, int Index, int* pFOV);
TARVO_API int32_t GetCaliTempRangeCount(uint16_t ImgIndex, int FOV, int* pTempRangeCount);
TARVO_API int32_t GetCaliTempRangeIndex(uint16_t ImgIndex, int FOV, float TempRangeMin, float TempRangeMax,
                                        int* pTempRangeIndex);
TARVO_API int32_t GetCaliTempRangeMin(uint16_t ImgIndex, int FOV, int Index, float* pTempRangeMin);
TARVO_API int32_t GetCaliTempRangeMax(uint16_t ImgIndex, int FOV, int Index, float* pTempRangeMax);
TARVO_API int32_t SetOpticsAndTemprange(uint16_t ImgIndex, int FOV, float TempRangeMin, float TempRangeMax);
TARVO_API int32_t GetMissingCaliFilename(uint16_t ImgIndex, wchar_t* pFilename, int Len);
TARVO_API int32_t SetFlag(uint16_t ImgIndex, TFlagState Val);
/* These two need the camera: -1 until ConfigHID has opened it for a live chain. */
TARVO_API int32_t StartFlag(uint16_t ImgIndex);
TARVO_API int32_t SetPifOut(uint16_t ImgIndex, uint16_t Voltage);
TARVO_API int32_t ConfigPIF(uint16_t ImgIndex, PIFConfigStruct* pConfig);

/* Operation read-outs and settings. */
TARVO_API int32_t GetVideoConfig(uint16_t ImgIndex, VideoConfig* pVC_in, VideoConfig* pVC_out, int Channels,
                                 int* pRead);
TARVO_API int32_t GetResolutionIR(uint16_t ImgIndex, tagSIZE* pVal);
TARVO_API int32_t GetFramerateIR(uint16_t ImgIndex, double* pVal);
TARVO_API int32_t GetTempFlag(uint16_t ImgIndex, float* pVal);
TARVO_API int32_t GetTempBox(uint16_t ImgIndex, float* pVal);
TARVO_API int32_t GetTempChip(uint16_t ImgIndex, float* pVal);
TARVO_API int32_t GetPifIn(uint16_t ImgIndex, uint16_t* pVal);
TARVO_API int32_t GetPifInDig(uint16_t ImgIndex, bool* pVal);
TARVO_API int32_t GetFrameCounter(uint16_t ImgIndex, unsigned long* pVal);
TARVO_API int32_t SetCallback_OnPIFIn(uint16_t ImgIndex, fpOnPIF OnPIFIn);
TARVO_API int32_t SetCallback_OnPIFInDig(uint16_t ImgIndex, fpOnPIF OnPIFInDig);
TARVO_API int32_t GetFlag(uint16_t ImgIndex, TFlagState* pFlag);
TARVO_API int32_t ResetFlag(uint16_t ImgIndex);
TARVO_API int32_t SetCallback_OnFlagState(uint16_t ImgIndex, fpOnFlagState OnFlagState);
/* The kit's failures during the frame flow (256: the raw stream is frozen; 512: a requested flag
 * cycle did not start; 513: the flag opened without a closed-flag average), called on the frame
 * thread. ConfigImageProcessing clears it: register after it. */
TARVO_API int32_t SetCallback_OnError(uint16_t ImgIndex, fpOnError OnError);
TARVO_API int32_t SetFreezeImage(uint16_t ImgIndex, bool Val);
TARVO_API int32_t GetReduceMode(uint16_t ImgIndex, TReduceMode* pVal);
TARVO_API int32_t SetReduceMode(uint16_t ImgIndex, TReduceMode Val);
TARVO_API int32_t GetFramerate(uint16_t ImgIndex, double* pVal);
TARVO_API int32_t SetFramerate(uint16_t ImgIndex, double Val);
TARVO_API int32_t GetTimeWeSkip(uint16_t ImgIndex, unsigned long* pTimeMs);
TARVO_API int32_t GetFrameCount(uint16_t ImgIndex, unsigned long* pFrameCountIn, unsigned long* pFrameCountOut);
TARVO_API int32_t GetFrameIntervalAvgExt(uint16_t ImgIndex, unsigned long* pVal);
TARVO_API int32_t SetFrameIntervalAvgExt(uint16_t ImgIndex, unsigned long Val);

/* The HID calls through which cameras configured from now on are reached: null, the system's
 * hidapi (the default); a program that runs on a virtual camera passes that camera's table. */
TARVO_API int32_t SetHIDCalls(const HidCalls* calls);

/* Version of the kit as major * 1000000 + minor * 1000 + patch (1.0.0 is 1000000); works with or
 * without imagers. */
TARVO_API int32_t GetDLLVersion(uint16_t ImgIndex, int64_t* pVal);

#ifdef __cplusplus
}
#endif

#endif /* TARVODLL_H */
