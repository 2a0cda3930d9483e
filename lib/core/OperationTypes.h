/* Records, identifiers, result codes and callback types that travel with the frames.
 *
 * The first half of this header is plain C: it is the set of records that callers outside the
 * library fill and read directly (the C interface includes it as it is). The C++ half adds the
 * chain-internal records. Field order and widths are part of the library's interface. */
#ifndef IMGPROC_OPERATIONTYPES_H
#define IMGPROC_OPERATIONTYPES_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Result codes (32-bit signed; the high bit marks a failure). */
#define S_OK ((int32_t)0)
#define E_NOTIMPL ((int32_t)0x80004001)
#define E_POINTER ((int32_t)0x80004003)
#define E_FAIL ((int32_t)0x80004005)
#define E_UNEXPECTED ((int32_t)0x8000FFFF)
#define E_ACCESSDENIED ((int32_t)0x80070005)
#define E_OUTOFMEMORY ((int32_t)0x8007000E)
#define E_INVALIDARG ((int32_t)0x80070057)
/* Chain building and some operations: invalid frame format / nothing to deliver. */
#define E_FRAMEFORMAT ((int32_t)-1)

#define IMGPROC_DIR_LENGTH 260
#define IMGPROC_DATA_TYPES 7
#define IMGPROC_OPERATIONS 28

/* Signed 64-bit count of 100 ns units. */
typedef int64_t REFERENCE_TIME;

typedef struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} tagRECT;

typedef struct tagPOINT {
    int32_t x;
    int32_t y;
} tagPOINT;

typedef struct tagSIZE {
    int32_t cx;
    int32_t cy;
} tagSIZE;

/* Fixed at 32 bits in C++ like TReduceMode below, so that a caller's out-of-range value can be
 * checked as the integer it is. */
#ifdef __cplusplus
enum TFlagState : int32_t {
#else
typedef enum TFlagState {
#endif
    fsFlagOpen = 0,
    fsFlagClose = 1,
    fsFlagOpening = 2,
    fsFlagClosing = 3,
    fsError = 4
#ifdef __cplusplus
};
#else
} TFlagState;
#endif

#ifdef __cplusplus
enum TPifMode : int32_t {
#else
typedef enum TPifMode {
#endif
    pifmOff = 0,
    pifmFlag = 1,
    pifmRecording = 2,
    pifmSnapshot = 3,
    pifmLinescanner = 4,
    pifmUser = 65535
#ifdef __cplusplus
};
#else
} TPifMode;
#endif

#ifdef __cplusplus
enum IPDataType : int32_t {
#else
typedef enum IPDataType {
#endif
    ipdtNone = 0,
    ipdtEnergy = 1,
    ipdtRecording = 2,
    ipdtTemp = 3,
    ipdtColorClass = 4,
    ipdtColor = 5,
    ipdtVisible = 6
#ifdef __cplusplus
};
#else
} IPDataType;
#endif

typedef enum IPDeviceType { devIR = 0, devVisible = 1 } IPDeviceType;

typedef enum IPOperation {
    opDevice = 0,
    opSrcIR = 1,
    opSrcVis = 2,
    opRemoteSrcIR = 3,
    opRemoteSrcVis = 4,
    opMD = 5,
    opFlag = 6,
    opCorr = 7,
    opTestPattern = 8,
    opREA_RadDistCorr = 9,
    opREA_Rotate = 10,
    opREA_Zoom = 11,
    opREA_UserDef = 12,
    opFreeze = 13,
    opLScan = 14,
    opFR = 15,
    opFR_Vis = 16,
    opFR_IRRec = 17,
    opFR_VisRec = 18,
    opE2T = 19,
    opSpot = 20,
    opT2Cl = 21,
    opCl2C = 22,
    opBIF = 23,
    opMux = 24,
    opDemuxIR = 25,
    opDemuxVis = 26,
    opCopy = 27,
    opNone = 28
} IPOperation;

/* The enumerations that callers pass in are 32-bit in C and in C++ alike. C++ fixes the width, so
 * that every 32-bit value that a setter checks is a value of the type. */
#ifdef __cplusplus
enum TReduceMode : int32_t {
#else
typedef enum TReduceMode {
#endif
    rmOff = 0,
    rmSkip = 1,
    rmAvg = 2,
    rmMin = 3,
    rmMax = 4,
    rmAvgExt = 5
#ifdef __cplusplus
};
#else
} TReduceMode;
#endif

/* A video stream as the raw source describes it. */
typedef struct VideoConfig {
    int32_t Width;
    int32_t Height;
    double Framerate;
} VideoConfig;

typedef struct FrameConfig {
    int32_t Width;
    int32_t Height;
    uint16_t BitCount;
    REFERENCE_TIME AvgTimePerFrame;
} FrameConfig;

/* 4-byte packing gives the record the 48 bytes that its Size field announces. */
#pragma pack(push, 4)
typedef struct FrameMetadata {
    uint16_t Size;
    uint32_t Counter;
    uint32_t CounterHW;
    int64_t Timestamp;
    int64_t TimestampMedia;
    TFlagState FlagState;
    float TempChip;
    float TempFlag;
    float TempBox;
    uint16_t PIFin;
} FrameMetadata;
#pragma pack(pop)

typedef struct NewFrameBuffer {
    void* data;
    int64_t* Timestamp;
    int64_t* TimestampMedia;
} NewFrameBuffer;

typedef struct FrameBuffer {
    void* data;
    FrameMetadata* metadata;
} FrameBuffer;

typedef struct SnapshotBuffer {
    void* EnergyBuffer;
    void* TempBuffer;
    void* IRColorBuffer;
    void* VisColorBuffer;
    FrameConfig EnergyConfig;
    FrameConfig TempConfig;
    FrameConfig IRColorConfig;
    FrameConfig VisColorConfig;
    FrameMetadata Metadata;
} SnapshotBuffer;

typedef struct PIFConfigStruct {
    TPifMode PifInMode;
    uint16_t PifInThreshold;
    bool PifInLowActive;
    TPifMode PifInDigitalMode;
    bool PifInDigitalLowActive;
    TPifMode PifOutMode;
    uint16_t PifOutFlagOpen;
    uint16_t PifOutFlagClosed;
    uint16_t PifOutFlagMoving;
} PIFConfigStruct;

typedef struct RecordingDetails {
    FrameConfig IR;
    FrameConfig Vis;
    int32_t IRVisRatio;
    int32_t MetainfoLines;
} RecordingDetails;

typedef void (*fpOnFrame)(uint16_t ImgIndex, FrameBuffer* frame);
typedef void (*fpOnFrameInit)(uint16_t ImgIndex, FrameConfig* config);
typedef void (*fpOnError)(uint16_t ImgIndex, uint16_t error);
typedef int32_t (*fpOnDebugText)(uint16_t ImgIndex, char* text, bool flag);
typedef void (*fpOnSnapshot)(uint16_t ImgIndex, SnapshotBuffer* snapshot);
typedef void (*fpOnFlagState)(uint16_t ImgIndex, TFlagState state, double value, int32_t info);
typedef void (*fpOnPIF)(uint16_t ImgIndex, bool active);

typedef struct ImgProcConfig {
    int32_t SerialNumber;
    wchar_t ConfigDirectory[IMGPROC_DIR_LENGTH];
    wchar_t CaliDirectory[IMGPROC_DIR_LENGTH];
    wchar_t ApplDirectory[IMGPROC_DIR_LENGTH];
    fpOnFrameInit OnFrameInit[IMGPROC_DATA_TYPES];
    fpOnFrame OnFrame[IMGPROC_DATA_TYPES];
} ImgProcConfig;

/* The recording header: a file format of 92 bytes, little-endian, without padding. */
#pragma pack(push, 1)
typedef struct RecordingMetadata {
    uint16_t HeaderSize;
    uint16_t Version;
    uint8_t Application1[12];
    int16_t TempFlag;
    int16_t TempChip;
    int16_t TempBox;
    uint8_t Reserved22[4];
    uint16_t TempRangeDecimal;
    uint8_t Reserved28[6];
    uint16_t TempRangeMin;
    uint16_t TempRangeMax;
    uint8_t Reserved38[14];
    uint16_t TableT1;
    uint16_t TableT3;
    int16_t TableE1;
    int16_t TableE3;
    int32_t TableLambda;
    uint8_t Reserved64[2];
    uint16_t PifIn;
    uint32_t CounterHW;
    uint8_t FlagState;
    uint8_t Reserved73[19];
} RecordingMetadata;
#pragma pack(pop)

#ifdef __cplusplus

class ImagerHID;

static_assert(sizeof(FrameMetadata) == 48, "FrameMetadata is 48 bytes");

static_assert(sizeof(RecordingMetadata) == 92, "recording header is 92 bytes");
static_assert(offsetof(RecordingMetadata, Version) == 2, "Version");
static_assert(offsetof(RecordingMetadata, TempFlag) == 16, "TempFlag");
static_assert(offsetof(RecordingMetadata, TempChip) == 18, "TempChip");
static_assert(offsetof(RecordingMetadata, TempBox) == 20, "TempBox");
static_assert(offsetof(RecordingMetadata, TempRangeDecimal) == 26, "TempRangeDecimal");
static_assert(offsetof(RecordingMetadata, TempRangeMin) == 34, "TempRangeMin");
static_assert(offsetof(RecordingMetadata, TempRangeMax) == 36, "TempRangeMax");
static_assert(offsetof(RecordingMetadata, TableT1) == 52, "TableT1");
static_assert(offsetof(RecordingMetadata, TableT3) == 54, "TableT3");
static_assert(offsetof(RecordingMetadata, TableE1) == 56, "TableE1");
static_assert(offsetof(RecordingMetadata, TableE3) == 58, "TableE3");
static_assert(offsetof(RecordingMetadata, TableLambda) == 60, "TableLambda");
static_assert(offsetof(RecordingMetadata, PifIn) == 66, "PifIn");
static_assert(offsetof(RecordingMetadata, CounterHW) == 68, "CounterHW");
static_assert(offsetof(RecordingMetadata, FlagState) == 72, "FlagState");
static_assert(sizeof(wchar_t) == 4, "wide strings are 32-bit characters");

/* Limits of a frame that a real camera can deliver: up to 8192 pixels a side, up to 32 bits a
 * pixel, and a frame interval of at most a minute (0: the interval is not known). */
constexpr int32_t kMaxFrameSide = 8192;
constexpr uint16_t kMaxBitCount = 32;
constexpr REFERENCE_TIME kMaxFrameInterval = 600000000;

/* Range checks for enumeration values that come from callers. */
constexpr bool IsFlagState(int32_t v) { return v >= fsFlagOpen && v <= fsError; }
constexpr bool IsPifMode(int32_t v) { return (v >= pifmOff && v <= pifmLinescanner) || v == pifmUser; }
constexpr bool IsDataType(int32_t v) { return v >= ipdtNone && v <= ipdtVisible; }
constexpr bool IsPifConfig(const PIFConfigStruct& c) {
    return IsPifMode(c.PifInMode) && IsPifMode(c.PifInDigitalMode) && IsPifMode(c.PifOutMode);
}

/* Geometry of a buffer inside the chain. */
struct BufferConfig {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Size = 0;
    int32_t ImageSize = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    uint16_t BitCount = 0;
    IPDataType DataType = ipdtNone;

    BufferConfig() = default;
    explicit BufferConfig(const BufferConfig* other);
    explicit BufferConfig(const FrameConfig* fc);
    FrameConfig GetFrameConfig() const;
    // E_INVALIDARG for a geometry outside the limits above, S_OK otherwise. A side of 0 passes
    // (an absent stream); whoever needs a frame also checks for it. Within the limits every size
    // the chain derives fits 32 bits and every interval sum of a frame count fits 64 bits.
    static int32_t Check(const FrameConfig& fc);
};

/* The buffer triple an operation publishes; each part is a separate allocation. */
struct ProcessingBuffer {
    BufferConfig* config = nullptr;
    FrameMetadata* metadata = nullptr;
    uint8_t* data = nullptr;
};

/* Per-imager shared state; every operation of a chain holds a pointer to its manager's copy. */
struct GlobalVars {
    uint16_t ImgIndex;
    uint16_t HWRev;
    uint16_t FWRev;
    int32_t SerialNumber;
    int32_t FOV;
    float TempRangeMin;
    float TempRangeMax;
    float EnergyRangeMin;
    float EnergyRangeMax;
    float CorrTempDiff;
    float CorrTempOffset;
    uint16_t TempRangeDecimal;
    uint16_t TempRangeDecimalCali;
    bool HighResTempEnabled;
    wchar_t* ConfigDirectory;
    wchar_t* CaliDirectory;
    wchar_t* ApplDirectory;
    wchar_t* MissingCaliFilename;
    TFlagState FlagState;
    bool DoSnapshot;
    ImagerHID* HID;
    bool HasVisibleStream;
    bool IsLive;
    bool IsRecording;
    bool FullRateMeasurement;
    bool CalibrationFeatures;
    RecordingDetails RecDetails;
    fpOnError OnError;
    fpOnDebugText OnDebugText;
    PIFConfigStruct PifConfig;
    uint32_t TestData[120];
    int16_t Skim_Adjust;
    uint16_t SkimRange;
    uint16_t SkimAdjusted;
    bool InProcessFrame;
};

#endif /* __cplusplus */

#endif /* IMGPROC_OPERATIONTYPES_H */
