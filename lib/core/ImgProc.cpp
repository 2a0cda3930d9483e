/*
 * Builds a tree of image operations for a live camera, a remote source or a recording, and pushes
 * frames through it. Create picks the operations from its flags and links them parent to child,
 * Init starts them, and then NewFrame, NewFrameEx or RepeatFrame run the tree from opDevice over
 * the shared source buffer. OpIndices records which operation yields a given data type, and
 * callbacks, snapshots and buffer reads look it up there. The operations share settings and camera
 * state through Global. The mutex g_mtx keeps set-up, frames and the timer's skim check apart,
 * while m_frameThread identifies calls that come back from a frame callback.
 */
#include "ImgProc.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string>

#include "Cali.h"
#include "ImagerHID.h"
#include "Linux_IO.h"
#include "ManagerTimer.h"
#include "OpBIF.h"
#include "OpCl2C.h"
#include "OpCopy.h"
#include "OpCorr.h"
#include "OpDemux.h"
#include "OpDev.h"
#include "OpE2T.h"
#include "OpFR.h"
#include "OpFlag.h"
#include "OpFreeze.h"
#include "OpLScan.h"
#include "OpMD.h"
#include "OpMux.h"
#include "OpREA_RadDistCorr.h"
#include "OpREA_Rotate.h"
#include "OpREA_UserDef.h"
#include "OpREA_Zoom.h"
#include "OpRemoteSrc.h"
#include "OpSpot.h"
#include "OpSrc.h"
#include "OpT2Cl.h"
#include "OpTestPattern.h"
#include "TempTable.h"

namespace {

// Indexed by the numeric value of IPOperation, so the order must follow that enum. An entry added
// in the wrong place would mislabel the operations after it.
const wchar_t* const kOperationNames[IMGPROC_OPERATIONS] = {
    L"# Device",          L"# Source",          L"# Source Visible", L"# Remote Source",
    L"",                  L"# Metadata",        L"# Flag",           L"# Correction",
    L"# Test Pattern",    L"# Rad. Dist. Corr", L"# Rotate",         L"# Zoom",
    L"# REA User def.",   L"# Freeze",          L"# Linescanning",   L"# Framereducer IR",
    L"# Framereducer Vis", L"# Framereducer IR-Rec", L"# Framereducer Vis-Rec", L"# Energy -> Temp",
    L"# Spot search",     L"# Temp -> Class",   L"# Class -> Color", L"# block infoframe",
    L"# Muxer",           L"# Demuxer IR",      L"# Demuxer Vis",    L"",
};

// Bits for the flags argument of Create, meant to be combined: 0x001 | 0x002 | 0x040 = 0x043 asks
// for a live chain with recording and a visible stream.
constexpr int32_t kLive = 0x001;
constexpr int32_t kRecording = 0x002;
constexpr int32_t kRecordEnergy = 0x004;
constexpr int32_t kLineScan = 0x008;
constexpr int32_t kFullRate = 0x010;
constexpr int32_t kClassToColor = 0x020;
constexpr int32_t kVisible = 0x040;
constexpr int32_t kDemux = 0x080;
constexpr int32_t kHighRes = 0x100;
constexpr int32_t kEnergyOnly = 0x200;
// Has an effect only together with kLive: BuildChain tests it in the live branch, and Create then
// withholds the camera object from Global.
constexpr int32_t kRemote = 0x400;

constexpr uint32_t kTimerPeriodMs = ManagerTimer::PeriodMs;
// One skim check falls due per 50 counted ticks, that is after 50 * kTimerPeriodMs when no tick is
// late.
constexpr uint32_t kSkimCheckTicks = 50;

}  // namespace

ImageProcessing::ImageProcessing() : cfg{}, Global{} {
    for (IPOperation& op : OpIndices) op = opNone;
    // The first tick a period after construction, as a timer started now would give it.
    MainTimerNext = timeGetTime() + kTimerPeriodMs;
    // Registration is the last step, so that a tick cannot reach the object while its fields are
    // still being set.
    ManagerTimer::Process().Add(this);
}

ImageProcessing::~ImageProcessing() {
    // Unregistering comes before Release, so that the manager stops handing ticks to an object
    // whose chain is being freed.
    ManagerTimer::Process().Remove(this);
    Release();
}

// ---- Chain construction -------------------------------------------------------------------

int32_t ImageProcessing::Create(uint16_t imgIndex, ImagerHID* hid, ImgProcConfig* config, FrameConfig* frameConfig,
                                void** inputBuffer, int32_t flags) {
    // Replaces the previous chain with one built for these flags. A failure code does not always
    // mean there is no chain: if just the calibration fails to load, the chain is still built and
    // *inputBuffer is set, and the load error is returned at the end.
    if (config == nullptr || frameConfig == nullptr || inputBuffer == nullptr) return E_POINTER;
    // Under the lock, so that the timer's skim check never sees the chain or the calibration being
    // replaced; refused from a frame callback, which holds the lock already.
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Also frees the calibration of an earlier Create whose frame format was refused.
    ReleaseLocked();
    cfg = *config;
    // The skim and temperature corrections belong to one particular camera. They survive a new
    // Create with the same serial number and are cleared when the number changes.
    if (cfg.SerialNumber != Global.SerialNumber) {
        Global.SkimAdjusted = 0;
        Global.SkimRange = 0;
        Global.CorrTempDiff = 0.0f;
        Global.CorrTempOffset = 0.0f;
    }
    // Cali->Load and SetMissingCaliFilename read the serial number and the directory from Global,
    // so these must be set before the calibration is loaded.
    Global.ImgIndex = imgIndex;
    Global.SerialNumber = cfg.SerialNumber;
    Global.ConfigDirectory = cfg.ConfigDirectory;
    Global.CaliDirectory = cfg.CaliDirectory;
    Global.ApplDirectory = cfg.ApplDirectory;
    Global.FullRateMeasurement = (flags & kFullRate) != 0;
    Global.IsLive = (flags & kLive) != 0;
    Global.IsRecording = (flags & kRecording) != 0;
    Global.HighResTempEnabled = (flags & kHighRes) != 0;
    delete[] Global.MissingCaliFilename;
    Global.MissingCaliFilename = nullptr;
    Global.HWRev = Global.FWRev = 0;
    Global.RecDetails = RecordingDetails{};
    Global.TempRangeDecimal = Global.TempRangeDecimalCali = 0;
    // Playback and remote sources leave this null, which turns the camera setters and getters
    // further down into calls without effect. The camera object stays the caller's: Release does
    // not delete it.
    Global.HID = (flags & kLive) != 0 && (flags & kRemote) == 0 ? hid : nullptr;
    Global.DoSnapshot = false;
    Global.HasVisibleStream = false;
    Global.Skim_Adjust = 0;
    Global.FOV = 0;
    Global.TempRangeMin = Global.TempRangeMax = 0.0f;
    // An error callback has to be set again after each Create. The snapshot and debug text
    // callbacks are not reset here.
    Global.OnError = nullptr;

    // The revisions are taken only if the connected camera is the one the configuration names.
    // Otherwise both stay 0, which disables the skim check (it needs HWRev 20 or more) and makes
    // the anti-flicker calls return E_NOTIMPL.
    if ((flags & kLive) != 0 && hid != nullptr &&
        static_cast<int32_t>(hid->GetSerialNumber()) == cfg.SerialNumber) {
        Global.HWRev = hid->GetHardwareRev();
        Global.FWRev = hid->GetFirmwareRev();
    }

    int32_t result = S_OK;
    // Playback gets an object too, but does not load calibration data into it. It has to exist
    // before BuildChain, because CreateOp passes the pointer to the source and flag operations.
    Cali = new ConfigCali();
    if ((flags & kLive) != 0) {
        Cali->Loaded = false;
        int32_t loaded = Cali->Load(Global.CaliDirectory, Global.SerialNumber);
        // Not fatal: the error is kept for the return value and the name of the missing file is
        // recorded, while set-up goes on.
        if (loaded < 0) {
            result = loaded;
            SetMissingCaliFilename();
        }
    }

    // A refusal from here on leaves Operations and SourceBuffer null, so a later Init or NewFrame
    // answers E_POINTER instead of running a half-built chain.
    if (BufferConfig::Check(*frameConfig) != S_OK) return E_INVALIDARG;
    if (frameConfig->Width == 0 || frameConfig->Height == 0 || frameConfig->BitCount != 16) return E_FRAMEFORMAT;
    // Playback with energy recording has no input for the recording branch.
    if ((flags & kLive) == 0 && (flags & kRecording) != 0 && (flags & kRecordEnergy) != 0) return E_INVALIDARG;

    OperationsCount = IMGPROC_OPERATIONS;
    // The trailing parentheses zero the table. Op relies on that to report operations the flags
    // did not ask for as null, and ReleaseLocked relies on it to delete unused slots harmlessly.
    Operations = new OpBase*[IMGPROC_OPERATIONS]();
    for (IPOperation& op : OpIndices) op = opNone;
    OpSourceIR = OpSourceVis = opNone;

    BufferConfig input(frameConfig);
    // The caller writes its pixels straight into this buffer through *inputBuffer. The buffer
    // belongs to this object, so that pointer holds only until the next Create or Release.
    SourceBuffer = OpBase::InitProcessingBuffer(&input, ipdtNone);
    std::memset(SourceBuffer->data, 0, static_cast<size_t>(input.ImageSize > 0 ? input.ImageSize : 0));
    *inputBuffer = SourceBuffer->data;

    BuildChain(flags);
    // Needs the finished OpIndices, so it must follow BuildChain.
    WireCallbacks();
    return result;
}

void ImageProcessing::SetMissingCaliFilename() {
    // Joins directory and serial number without an extension: serial 1234 gives a name ending in
    // \Cali-1234. A null directory counts as an empty one.
    SetMissingFilename(std::wstring(Global.CaliDirectory != nullptr ? Global.CaliDirectory : L"") + L"\\Cali-" +
                       std::to_wstring(Global.SerialNumber));
}

// The name is copied into an array owned by Global, with one extra character for the terminator.
// The earlier array is freed, so pointers read from Global before this call are no longer valid.
void ImageProcessing::SetMissingFilename(const std::wstring& name) {
    delete[] Global.MissingCaliFilename;
    Global.MissingCaliFilename = new wchar_t[name.size() + 1];
    wcscpy(Global.MissingCaliFilename, name.c_str());
}

// Creates one operation, hands it its parent and stores it in the slot of its own number, which
// then owns it. A parent that has not been created yet is passed on as null without an error, so
// callers must add parents before children.
IPOperation ImageProcessing::CreateOp(IPOperation parent, IPOperation op, const wchar_t* name) {
    if (Operations == nullptr || op < 0 || op >= IMGPROC_OPERATIONS) return opNone;
    OpBase* prev = parent >= 0 && parent < IMGPROC_OPERATIONS ? Operations[parent] : nullptr;
    GlobalVars* g = &Global;
    OpBase* created = nullptr;
    switch (op) {
        case opDevice: created = new OpDevice(prev, op, name, g); break;
        case opSrcIR: created = new OpSource(prev, op, name, g, Cali, devIR); break;
        case opSrcVis: created = new OpSource(prev, op, name, g, Cali, devVisible); break;
        case opRemoteSrcIR: created = new OpRemoteSource(prev, op, name, g, devIR); break;
        case opRemoteSrcVis: created = new OpRemoteSource(prev, op, name, g, devVisible); break;
        case opMD: created = new OpMetadata(prev, op, name, g); break;
        case opFlag: created = new OpFlag(prev, op, name, g, Cali); break;
        // opCorr, and opLScan below, get the address of the pointer, not its value, so they can
        // reach a table installed after they were built. ReleaseLocked frees whatever table
        // pTempTable holds at that time.
        case opCorr: created = new OpCorr(prev, op, name, g, &pTempTable); break;
        case opTestPattern: created = new OpTestPattern(prev, op, name, g); break;
        case opREA_RadDistCorr: created = new OpREA_RadDistCorr(prev, op, name, g); break;
        case opREA_Rotate: created = new OpREA_Rotate(prev, op, name, g); break;
        case opREA_Zoom: created = new OpREA_Zoom(prev, op, name, g); break;
        case opREA_UserDef: created = new OpREA_UserDef(prev, op, name, g); break;
        case opFreeze: created = new OpFreeze(prev, op, name, g); break;
        case opLScan: created = new OpLinescanner(prev, op, name, g, &pTempTable); break;
        // The four reducers share one class and differ in slot and parent. Reducer() finds them
        // again by slot number.
        case opFR:
        case opFR_Vis:
        case opFR_IRRec:
        case opFR_VisRec: created = new OpFrameReduce(prev, op, name, g); break;
        case opE2T: created = new OpEnergy2Temp(prev, op, name, g, pTempTable); break;
        case opSpot: created = new OpSpot(prev, op, name, g); break;
        case opT2Cl: created = new OpTemp2Class(prev, op, name, g); break;
        case opCl2C: created = new OpClass2Color(prev, op, name, g); break;
        case opBIF: created = new OpBlockInfoframe(prev, op, name, g); break;
        // The muxer and both demuxers work on the same RecMetadata member, the one
        // GetMetadataPointer gives to the caller.
        case opMux: created = new OpMux(prev, op, name, g, &RecMetadata); break;
        case opDemuxIR: created = new OpDemux(prev, op, name, g, &RecMetadata, devIR); break;
        case opDemuxVis: created = new OpDemux(prev, op, name, g, &RecMetadata, devVisible); break;
        case opCopy: created = new OpCopy(prev, op, name, g); break;
        case opNone: return opNone;
    }
    // An operation already in the slot is freed, but children built on it would keep the old
    // parent. BuildChain avoids this by adding an operation at most once per chain.
    delete Operations[op];
    Operations[op] = created;
    return created->IPOp;
}

// Lays out the part up to the energy image and leaves the rest to BuildTemperatureStage. In it, m
// is the current end of the infrared line, where the next operation attaches, and r is the point
// where energy recording will branch off.
void ImageProcessing::BuildChain(int32_t flags) {
    auto add = [this](IPOperation parent, IPOperation op) { return CreateOp(parent, op, kOperationNames[op]); };
    add(opNone, opDevice);
    IPOperation m = opNone;
    IPOperation r = opNone;
    if ((flags & kLive) == 0) {
        // In playback opBIF takes the place of the source. Both the visible and the infrared
        // branch start from it, either directly or through a demuxer of their own.
        OpSourceIR = add(opDevice, opBIF);
        if ((flags & kVisible) != 0) {
            IPOperation visParent = (flags & kDemux) != 0 ? add(opBIF, opDemuxVis) : opBIF;
            OpIndices[ipdtVisible] = add(visParent, opFR_Vis);
        }
        IPOperation irParent = (flags & kDemux) != 0 ? add(opBIF, opDemuxIR) : opBIF;
        m = add(irParent, opMD);
        OpIndices[ipdtEnergy] = m;
        if ((flags & kEnergyOnly) != 0) return;
    } else {
        if ((flags & kVisible) != 0) {
            OpSourceVis = add(opDevice, opSrcVis);
            OpIndices[ipdtVisible] = add(opSrcVis, opFR_Vis);
        }
        // A remote source gets no opFlag, opCorr, opTestPattern or opFreeze. Calls aimed at those
        // operations must therefore cope with finding nothing, as SetFreezeImage and StartFlag do.
        const bool camera = (flags & kRemote) == 0;
        if (!camera) {
            OpSourceIR = add(opDevice, opRemoteSrcIR);
            m = add(opRemoteSrcIR, opMD);
        } else {
            OpSourceIR = add(opDevice, opSrcIR);
            add(opSrcIR, opMD);
            IPOperation last = add(opMD, opFlag);
            // In an energy-only chain the reducer sits ahead of the correction. The full chain
            // places the same opFR slot later, in BuildTemperatureStage.
            if ((flags & kEnergyOnly) != 0) last = add(opFlag, opFR);
            add(last, opCorr);
            m = add(opCorr, opTestPattern);
        }
        if ((flags & kEnergyOnly) == 0) {
            add(m, opREA_RadDistCorr);
            add(opREA_RadDistCorr, opREA_Rotate);
            add(opREA_Rotate, opREA_Zoom);
            m = add(opREA_Zoom, opREA_UserDef);
        }
        // Energy output is taken before opFreeze here, so energy callbacks are attached upstream
        // of the freeze while the temperature and colour stages hang below it. An energy-only
        // chain moves the index behind opFreeze further down.
        OpIndices[ipdtEnergy] = m;
        if (camera) m = add(m, opFreeze);
        // Energy recording branches off at this point, ahead of line scanning and of the reducer
        // that feeds the temperature stage.
        if ((flags & kRecording) != 0 && (flags & kRecordEnergy) != 0) r = m;
        if ((flags & kEnergyOnly) != 0) {
            OpIndices[ipdtEnergy] = m;
            return;
        }
    }
    BuildTemperatureStage(flags, m, r);
}

// Appends temperature, spot search, classes and colour to m, then the recording branch. r is
// meaningful on entry just for energy recording; colour recording sets it here.
void ImageProcessing::BuildTemperatureStage(int32_t flags, IPOperation m, IPOperation r) {
    auto add = [this](IPOperation parent, IPOperation op) { return CreateOp(parent, op, kOperationNames[op]); };
    if ((flags & kLineScan) != 0) {
        m = add(m, opLScan);
        // With line scanning, the energy output moves to the scanned image, replacing the index
        // set by BuildChain.
        OpIndices[ipdtEnergy] = m;
    }
    // Without kFullRate the reducer stands before opE2T, so temperature, spot search and classes
    // all lie behind it. With kFullRate those run ahead of it, and opFR goes behind opT2Cl, where
    // it feeds the colour class output alone. Either way opFR exists once, so reducer 0 can be
    // found.
    if ((flags & kFullRate) == 0) m = add(m, opFR);
    OpIndices[ipdtTemp] = add(m, opE2T);
    add(opE2T, opSpot);
    add(opSpot, opT2Cl);
    OpIndices[ipdtColorClass] = (flags & kFullRate) != 0 ? add(opT2Cl, opFR) : opT2Cl;
    const bool recording = (flags & kRecording) != 0;
    const bool recordEnergy = (flags & kRecordEnergy) != 0;
    // Recording without energy stores the colour image, so opCl2C is needed even if the caller did
    // not ask for colour output.
    if ((flags & kClassToColor) != 0 || (recording && !recordEnergy)) {
        OpIndices[ipdtColor] = add(opT2Cl, opCl2C);
        if (recording && !recordEnergy) r = opCl2C;
    }
    if (!recording) return;
    if (!recordEnergy) {
        OpIndices[ipdtRecording] = add(r, opFR_IRRec);
    } else if ((flags & kVisible) != 0) {
        // opSrcVis is certain to exist here: Create refuses energy recording in playback, and the
        // live branch adds it whenever kVisible is set.
        add(opSrcVis, opFR_VisRec);
        add(r, opFR_IRRec);
        OpIndices[ipdtRecording] = add(opFR_IRRec, opMux);
        // An operation has one regular parent, and for opMux that is opFR_IRRec. These two links
        // attach the visible reducer as its second input, for initialisation and for data; both
        // operations must already be in the table.
        Operations[opFR_VisRec]->AlsoInit = Operations[opMux];
        Operations[opMux]->AlsoPrev = Operations[opFR_VisRec];
    } else {
        add(r, opFR_IRRec);
        OpIndices[ipdtRecording] = add(opFR_IRRec, opMux);
    }
}

// Gives the configured callbacks to the operations that produce the matching data types. Types
// without an operation in this chain are skipped, so their callbacks are not attached anywhere.
void ImageProcessing::WireCallbacks() {
    for (int t = ipdtEnergy; t <= ipdtVisible; ++t) {
        OpBase* op = DataOp(static_cast<IPDataType>(t));
        if (op == nullptr) continue;
        op->OnFrame = cfg.OnFrame[t];
        op->OnFrameInit = cfg.OnFrameInit[t];
    }
}

// To be called after Create. SetRecordingDetails belongs between the two, since Create clears the
// details and the playback stages read them during initialisation.
int32_t ImageProcessing::Init() {
    if (Global.InProcessFrame) return E_FAIL;
    OpDevice* device = OpAs<OpDevice>(opDevice);
    if (device == nullptr || SourceBuffer == nullptr) return E_POINTER;
    FrameMetadata* md = SourceBuffer->metadata;
    md->Size = sizeof(FrameMetadata);
    // NewFrame adds 1 before it runs the chain, so the first frame after Init carries counter 1.
    md->Counter = 0;
    md->CounterHW = 0;
    md->Timestamp = 0;
    md->FlagState = fsError;
    md->PIFin = 0;
    md->TempChip = md->TempFlag = md->TempBox = -100.0f;
    return device->InitStart(&SourceBuffer);
}

void ImageProcessing::Release() {
    // Inside a callback the operations are still running further up the call stack, so the request
    // is ignored and nothing is freed.
    if (CalledFromFrame()) return;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    ReleaseLocked();
}

// The caller must hold g_mtx. It also works on an object that has nothing to free, which Create
// depends on. The operations go first because they were given pointers to the calibration and the
// temperature table.
void ImageProcessing::ReleaseLocked() {
    if (Operations != nullptr) {
        for (int32_t i = 0; i < OperationsCount; ++i) delete Operations[i];
        delete[] Operations;
    }
    // With the table null, Op returns null for any index, so the old entries left in OpIndices do
    // no harm until the next Create.
    Operations = nullptr;
    OperationsCount = 0;
    OpBase::ReleaseBuffer(&SourceBuffer);
    delete pTempTable;
    pTempTable = nullptr;
    delete Cali;
    Cali = nullptr;
    delete[] Global.MissingCaliFilename;
    Global.MissingCaliFilename = nullptr;
}

// ---- Small configuration accessors --------------------------------------------------------

int32_t ImageProcessing::GetMetadataPointer(void** out) {
    // Hands out the address of a member, so the pointer stays good across Create and Release for
    // as long as this object lives. The lock covers the hand-over, not later access through the
    // pointer.
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr) return E_POINTER;
    *out = &RecMetadata;
    return S_OK;
}

int32_t ImageProcessing::GetRecordingDetails(RecordingDetails* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr) return E_POINTER;
    *out = Global.RecDetails;
    return S_OK;
}

int32_t ImageProcessing::SetRecordingDetails(RecordingDetails* in) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (in == nullptr) return E_POINTER;
    // The playback stages derive their geometry from these at Init.
    if (BufferConfig::Check(in->IR) != S_OK || BufferConfig::Check(in->Vis) != S_OK || in->IRVisRatio < 0 ||
        in->MetainfoLines < 0 || in->MetainfoLines > kMaxFrameSide)
        return E_INVALIDARG;
    // Stored as a whole and only after the checks, so a refused call leaves the previous details
    // in place.
    Global.RecDetails = *in;
    return S_OK;
}

int32_t ImageProcessing::GetDebugOptions(int32_t* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr) return E_POINTER;
    *out = DebugOptions;
    return S_OK;
}

int32_t ImageProcessing::SetDebugOptions(int32_t value) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    DebugOptions = value;
    return S_OK;
}

int32_t ImageProcessing::GetTestData(uint32_t** values, uint32_t* count) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // The caller receives the array itself, not a copy: 120 entries, with valid indices 0 to 119
    // as in SetTestData.
    if (values == nullptr || count == nullptr) return E_POINTER;
    *values = Global.TestData;
    *count = 120;
    return S_OK;
}

int32_t ImageProcessing::SetTestData(uint32_t value, uint16_t index) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index >= 120) return E_FAIL;
    Global.TestData[index] = value;
    return S_OK;
}

// ---- Frame flow ---------------------------------------------------------------------------

int32_t ImageProcessing::NewFrame(NewFrameBuffer* frame) {
    // The pixels are expected in the buffer Create handed out; this call supplies the two times
    // and advances the counter. The callback test comes before the lock because a frame callback
    // runs while its frame holds g_mtx.
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (frame == nullptr || frame->Timestamp == nullptr || frame->TimestampMedia == nullptr) return E_POINTER;
    if (SourceBuffer == nullptr) return E_POINTER;
    if (Global.InProcessFrame) return E_FAIL;
    SourceBuffer->metadata->Timestamp = *frame->Timestamp;
    SourceBuffer->metadata->TimestampMedia = *frame->TimestampMedia;
    SourceBuffer->metadata->Counter += 1;
    return ProcessFrame();
}

// Takes over the caller's metadata as a whole, counter included, and does not advance it. The
// frame argument is merely checked for null.
int32_t ImageProcessing::NewFrameEx(NewFrameBuffer* frame, FrameMetadata* metadata) {
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (frame == nullptr || metadata == nullptr) return E_POINTER;
    if (SourceBuffer == nullptr) return E_POINTER;
    if (Global.InProcessFrame) return E_FAIL;
    *SourceBuffer->metadata = *metadata;
    return ProcessFrame();
}

// Runs the chain again on the pixels and metadata already in the source buffer, so time and
// counter stay as they were.
int32_t ImageProcessing::RepeatFrame() {
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (SourceBuffer == nullptr) return E_POINTER;
    return ProcessFrame();
}

// The caller must hold g_mtx. Work that changes the camera or the tables is put off until the
// chain has finished, so that it does not happen halfway through a frame.
int32_t ImageProcessing::ProcessFrame() {
    if (Global.InProcessFrame) return E_FAIL;
    Global.InProcessFrame = true;
    // Marks this thread as the one inside a frame and stays set through the callbacks below, so
    // that calls coming back from them can be refused.
    m_frameThread.store(std::this_thread::get_id());
    int32_t result = E_UNEXPECTED;
    OpBase* device = Op(opDevice);
    if (device != nullptr) {
        // These exceptions become a return code so that the code below still runs and clears the
        // in-frame marks; otherwise the next frame would be refused.
        try {
            result = device->Process();
        } catch (const std::exception&) {
            result = E_UNEXPECTED;
        } catch (const char*) {
            result = E_UNEXPECTED;
        }
    }
    // Entry 0 belongs to no operation: it receives the source buffer directly, after the chain has
    // run and even if the chain failed.
    if (cfg.OnFrame[0] != nullptr) {
        FrameBuffer input{SourceBuffer->data, SourceBuffer->metadata};
        cfg.OnFrame[0](Global.ImgIndex, &input);
    }
    if (Global.DoSnapshot) {
        // Cleared before the callback runs, so that a snapshot requested during it is kept for the
        // next frame.
        Global.DoSnapshot = false;
        Snapshot();
    }
    // The adjustment is relative to the camera's present value and is used once: a skim of 100
    // with an adjustment of 5 writes 105 and then clears the request. With no camera the request
    // stays pending.
    if (Global.Skim_Adjust != 0 && Global.HID != nullptr) {
        Global.SkimAdjusted = static_cast<uint16_t>(Global.HID->GetSkim() + Global.Skim_Adjust);
        Global.HID->SetSkim_WaitForFlag(Global.SkimAdjusted);
        Global.Skim_Adjust = 0;
    }
    // A skim check that fell due during this frame, and found the lock taken.
    RunDueSkimCheck();
    RebuildTableFromRecording();
    m_frameThread.store(std::thread::id());
    Global.InProcessFrame = false;
    return result;
}

// Returns null for an index out of range, before Create, after Release, and for operations this
// chain does not contain. Most callers turn that null into an error or skip their work.
OpBase* ImageProcessing::Op(int32_t index) const {
    if (Operations == nullptr || index < 0 || index >= OperationsCount) return nullptr;
    return Operations[index];
}

OpBase* ImageProcessing::DataOp(IPDataType type) const {
    if (!IsDataType(type)) return nullptr;
    return Op(OpIndices[type]);
}

// Takes no lock itself; Snapshot calls it while the frame holds g_mtx.
int32_t ImageProcessing::GetConfig(IPDataType type, FrameConfig* out) {
    OpBase* op = DataOp(type);
    if (out == nullptr || op == nullptr || op->Buffer == nullptr || op->Buffer->config == nullptr) return E_POINTER;
    *out = op->Buffer->config->GetFrameConfig();
    return S_OK;
}

int32_t ImageProcessing::GetCurrentBuffer(IPDataType type, int32_t size, void* dst) {
    OpBase* op = DataOp(type);
    if (dst == nullptr || op == nullptr || op->Buffer == nullptr || op->Buffer->config == nullptr ||
        op->Buffer->data == nullptr)
        return E_POINTER;
    const BufferConfig* c = op->Buffer->config;
    // Computed in 64 bits so that large images do not overflow: 640 x 480 at 16 bits gives 614400
    // bytes. If size is smaller, the leading part of the image is copied and the call still
    // succeeds; a negative size copies nothing.
    int64_t bytes = static_cast<int64_t>(c->Width) * c->Height * c->BitCount / 8;
    if (bytes > size) bytes = size;
    if (bytes > 0) std::memcpy(dst, op->Buffer->data, static_cast<size_t>(bytes));
    return S_OK;
}

int32_t ImageProcessing::GetCurrentMetadata(IPDataType type, FrameMetadata* out) {
    OpBase* op = DataOp(type);
    if (out == nullptr || op == nullptr || op->Buffer == nullptr || op->Buffer->metadata == nullptr) return E_POINTER;
    *out = *op->Buffer->metadata;
    return S_OK;
}

// Copies up to four current images, passes them to the callback and frees them as soon as it
// returns, so the receiver must copy what it wants to keep.
void ImageProcessing::Snapshot() {
    if (m_fpOnSnapshot == nullptr) return;
    SnapshotBuffer snap{};
    struct Slot {
        IPDataType type;
        void** buffer;
        FrameConfig* config;
    };
    const Slot slots[] = {{ipdtEnergy, &snap.EnergyBuffer, &snap.EnergyConfig},
                          {ipdtTemp, &snap.TempBuffer, &snap.TempConfig},
                          {ipdtColor, &snap.IRColorBuffer, &snap.IRColorConfig},
                          {ipdtVisible, &snap.VisColorBuffer, &snap.VisColorConfig}};
    for (const Slot& s : slots) {
        FrameConfig fc{};
        // A data type missing from the chain leaves its buffer null and its configuration zeroed,
        // which is how the receiver can tell.
        if (GetConfig(s.type, &fc) != S_OK) continue;
        int64_t bytes = static_cast<int64_t>(fc.Width) * fc.Height * fc.BitCount / 8;
        // GetCurrentBuffer takes a 32-bit size, so a larger image is left out.
        if (bytes <= 0 || bytes > INT32_MAX) continue;
        // If memory runs out, that image is dropped from the snapshot instead of an exception
        // breaking off the frame.
        auto* copy = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
        if (copy == nullptr) continue;
        *s.config = fc;
        GetCurrentBuffer(s.type, static_cast<int32_t>(bytes), copy);
        *s.buffer = copy;
    }
    if (snap.TempBuffer != nullptr) GetCurrentMetadata(ipdtTemp, &snap.Metadata);
    m_fpOnSnapshot(Global.ImgIndex, &snap);
    for (const Slot& s : slots) delete[] static_cast<uint8_t*>(*s.buffer);
}

int32_t ImageProcessing::SetCallback_OnSnapshot(fpOnSnapshot callback) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Null is refused, so a callback can be replaced but not removed through this call. The error
    // and debug text setters follow the same rule.
    if (callback == nullptr) return E_POINTER;
    m_fpOnSnapshot = callback;
    return S_OK;
}

int32_t ImageProcessing::SetCallback_OnError(fpOnError callback) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (callback == nullptr) return E_POINTER;
    Global.OnError = callback;
    return S_OK;
}

int32_t ImageProcessing::SetCallback_OnDebugText(fpOnDebugText callback) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (callback == nullptr) return E_POINTER;
    Global.OnDebugText = callback;
    return S_OK;
}

int32_t ImageProcessing::SetCallback_OnFlagState(fpOnFlagState callback) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // The callback is stored in the operation, so it has to be set again after a Create. In a
    // chain without opFlag it is dropped, although the call reports success.
    if (OpFlag* flag = OpAs<OpFlag>(opFlag)) flag->SetCallback_OnFlagState(callback);
    return S_OK;
}

// ---- Statistics ---------------------------------------------------------------------------

int32_t ImageProcessing::GetOperationsCount(int32_t* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr) return E_POINTER;
    *out = OperationsCount;
    return S_OK;
}

int32_t ImageProcessing::GetOperationsTimeShare(int32_t index, float* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr) return E_POINTER;
    OpBase* op = Op(index);
    if (op == nullptr) {
        *out = -1.0f;
        return E_FAIL;
    }
    *out = op->SharedTimeSum;
    // Reading resets the sum, so a result covers the time since the previous read. A missing
    // operation yields -1 and E_FAIL.
    op->SharedTimeSum = 0.0f;
    return S_OK;
}

int32_t ImageProcessing::GetOperationsName(int32_t index, wchar_t* dst, int32_t size) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (dst == nullptr) return E_POINTER;
    OpBase* op = Op(index);
    if (op == nullptr) {
        if (size > 0) dst[0] = L'\0';
        return E_FAIL;
    }
    op->GetName(dst, size);
    return S_OK;
}

// ---- Timer --------------------------------------------------------------------------------

void ImageProcessing::OnTimer() { ManagerTimer::Process().Tick(this); }

// Uses try_lock so that the timer does not wait behind a running frame. If the lock is taken,
// m_skimCheckDue stays set, and either the end of that frame or a later tick does the check.
void ImageProcessing::TimerTick(uint32_t now) {
    if (AdvanceTick(now, MainTimerNext, MainTimerDivider)) m_skimCheckDue = true;
    if (!m_skimCheckDue.load(std::memory_order_relaxed) || !g_mtx.try_lock()) return;
    RunDueSkimCheck();
    g_mtx.unlock();
}

void ImageProcessing::RunDueSkimCheck() {
    // Read before it is taken: frames that find nothing due write nothing shared.
    if (m_skimCheckDue.load(std::memory_order_relaxed) && m_skimCheckDue.exchange(false)) SkimCheckLocked();
}

// Returns true on every 50th counted tick and moves next forward to the following due time. A next
// of 0 means no time is set yet, and counting starts from now.
bool ImageProcessing::AdvanceTick(uint32_t now, uint32_t& next, uint32_t& divider) {
    if (!GateDue(now, next)) return false;
    ++divider;
    // Stepping from the planned time avoids drift. With a period of 100, a tick planned for 1000
    // that arrives at 1005 is followed by 1100. If it arrives at 1250, then 1100 is already past
    // and the next one becomes 1350; the missed ticks are neither made up nor counted.
    next = (next == 0 ? now : next) + kTimerPeriodMs;
    if (TimeDiff(next, now) <= 0) next = now + kTimerPeriodMs;
    return divider % kSkimCheckTicks == 0;
}

// Runs the check at once, whether or not the tick counter has made it due.
void ImageProcessing::MainTimer5000ms() {
    // Serialised with set-up and frames, so that the calibration and the camera object are not
    // replaced while the check reads them.
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    SkimCheckLocked();
}

// Brings the camera's skim back to the value the calibration holds for the current optics and
// temperature range. The caller must hold g_mtx.
void ImageProcessing::SkimCheckLocked() {
    OpFlag* flag = OpAs<OpFlag>(opFlag);
    if (flag == nullptr || Cali == nullptr) return;
    // Steps aside while the flag operation adjusts the skim itself or Global.CalibrationFeatures
    // is set, as writing the calibration value then would undo their setting.
    if (Global.HID == nullptr || Global.HWRev < 20 || flag->m_AutoSkimActive || Global.CalibrationFeatures) return;
    int32_t optics = Cali->GetOpticsIndex(Global.FOV);
    int32_t range = Cali->GetTempRangeIndex(Global.FOV, Global.TempRangeMin, Global.TempRangeMax);
    // A negative index stops the check, and both indices are compared with their counts before the
    // arrays are read.
    if (optics < 0 || range < 0 || optics >= Cali->Temperature->OpticsCount) return;
    const OpticsDef* def = Cali->Temperature->Optics[optics].get();
    if (range >= def->TempRangeCount) return;
    uint16_t skim = def->TempRanges[range]->Skim;
    // Written only on a difference, so a camera that already has the right value is not disturbed
    // at each check.
    if (Global.HID->GetSkim() != skim && Global.HID->GetBiasEnable()) Global.HID->SetSkim_WaitForFlag(skim);
}

// ---- Pass-throughs to the operations ------------------------------------------------------

int32_t ImageProcessing::SetPlayrate(double rate) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    OpDevice* device = OpAs<OpDevice>(opDevice);
    if (device == nullptr) return E_POINTER;
    return device->SetPlayrate(rate);
}

// Maps 0 to 3 onto opFR, opFR_Vis, opFR_IRRec and opFR_VisRec, which must stay consecutive in the
// enum. A reducer absent from the chain gives null, and the four calls below report that as
// E_POINTER.
OpFrameReduce* ImageProcessing::Reducer(int32_t reducer) const {
    if (reducer < 0 || reducer > 3) return nullptr;
    return OpAs<OpFrameReduce>(static_cast<IPOperation>(opFR + reducer));
}

int32_t ImageProcessing::GetReduceMode(int32_t reducer, TReduceMode* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    OpFrameReduce* fr = Reducer(reducer);
    if (fr == nullptr || out == nullptr) return E_POINTER;
    return fr->GetReduceMode(out);
}

int32_t ImageProcessing::SetReduceMode(int32_t reducer, TReduceMode mode) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    OpFrameReduce* fr = Reducer(reducer);
    if (fr == nullptr) return E_POINTER;
    return fr->SetReduceMode(mode);
}

int32_t ImageProcessing::GetFramerate(int32_t reducer, double* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    OpFrameReduce* fr = Reducer(reducer);
    if (fr == nullptr || out == nullptr) return E_POINTER;
    return fr->GetFramerate(out);
}

int32_t ImageProcessing::SetFramerate(int32_t reducer, double rate) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    OpFrameReduce* fr = Reducer(reducer);
    if (fr == nullptr) return E_POINTER;
    return fr->SetFramerate(rate);
}

// Playback and remote chains have no opFreeze; the request then has no effect but still returns
// S_OK.
int32_t ImageProcessing::SetFreezeImage(bool freeze) {
    // Without the manager's lock: the flag-state callback calls this from inside a frame.
    if (OpFreeze* op = OpAs<OpFreeze>(opFreeze)) op->SetFreezeImage(freeze);
    return S_OK;
}

// Live chains report the size at the source operation, playback the size at the operation that
// yields the data type. If that is missing, live returns E_POINTER and leaves *out alone, while
// playback sets it to 0 x 0 and returns E_INVALIDARG.
int32_t ImageProcessing::ResolutionOf(IPOperation liveOp, IPDataType playbackType, tagSIZE* out) {
    if (out == nullptr) return E_POINTER;
    OpBase* op = Global.IsLive ? Op(liveOp) : DataOp(playbackType);
    if (op != nullptr) return op->GetResolution(out);
    if (Global.IsLive) return E_POINTER;
    out->cx = out->cy = 0;
    return E_INVALIDARG;
}

int32_t ImageProcessing::GetResolutionIR(tagSIZE* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return ResolutionOf(opSrcIR, ipdtEnergy, out);
}

int32_t ImageProcessing::GetResolutionVis(tagSIZE* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return ResolutionOf(opSrcVis, ipdtVisible, out);
}

// ---- Pass-throughs to the camera ----------------------------------------------------------

template <class Fn>
int32_t ImageProcessing::WithCamera(Fn fn) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Setters report success whether or not a camera took the value.
    if (Global.HID != nullptr) fn(*Global.HID);
    return S_OK;
}

// Without a camera this returns S_OK and leaves *out unchanged, so callers should preset the value
// if they need to notice that.
template <class T, class Fn>
int32_t ImageProcessing::ReadCamera(T* out, Fn fn) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr) return E_POINTER;
    if (Global.HID != nullptr) *out = fn(*Global.HID);
    return S_OK;
}

// Capturing by reference is fine in these setters, since WithCamera runs the lambda before it
// returns.
int32_t ImageProcessing::SetBiasEnable(bool on) {
    return WithCamera([&](ImagerHID& h) { h.SetBiasEnable(on); });
}
int32_t ImageProcessing::GetBiasEnable(bool* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetBiasEnable(); });
}
int32_t ImageProcessing::SetPowerEnable(bool on) {
    return WithCamera([&](ImagerHID& h) { h.SetPowerEnable(on); });
}
int32_t ImageProcessing::GetPowerEnable(bool* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetPowerEnable(); });
}
int32_t ImageProcessing::SetTecEnable(bool on) {
    return WithCamera([&](ImagerHID& h) { h.SetTecEnable(on); });
}
int32_t ImageProcessing::GetTecEnable(bool* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetTecEnable(); });
}
int32_t ImageProcessing::SetTempTec(float t) {
    return WithCamera([&](ImagerHID& h) { h.SetTempTec(t); });
}
int32_t ImageProcessing::GetTempTec(float* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetTempTec(); });
}
int32_t ImageProcessing::SetTecA(uint16_t v) {
    return WithCamera([&](ImagerHID& h) { h.SetTecA(v); });
}
int32_t ImageProcessing::SetTecB(uint16_t v) {
    return WithCamera([&](ImagerHID& h) { h.SetTecB(v); });
}
int32_t ImageProcessing::SetTecC(uint16_t v) {
    return WithCamera([&](ImagerHID& h) { h.SetTecC(v); });
}
int32_t ImageProcessing::SetTecD(uint16_t v) {
    return WithCamera([&](ImagerHID& h) { h.SetTecD(v); });
}
int32_t ImageProcessing::GetTecA(uint16_t* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetTecA(); });
}
int32_t ImageProcessing::GetTecB(uint16_t* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetTecB(); });
}
int32_t ImageProcessing::GetTecC(uint16_t* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetTecC(); });
}
int32_t ImageProcessing::GetTecD(uint16_t* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetTecD(); });
}
// The value may not last: the next skim check that meets its conditions puts back the
// calibration's value if the two differ.
int32_t ImageProcessing::SetSkim(uint16_t v) {
    return WithCamera([&](ImagerHID& h) { h.SetSkim(v); });
}
int32_t ImageProcessing::GetSkim(uint16_t* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetSkim(); });
}
int32_t ImageProcessing::SetFid(uint16_t v) {
    return WithCamera([&](ImagerHID& h) { h.SetFid(v); });
}
int32_t ImageProcessing::GetFid(uint16_t* out) {
    return ReadCamera(out, [](ImagerHID& h) { return h.GetFid(); });
}
int32_t ImageProcessing::SetPifOut(uint16_t value) {
    return WithCamera([&](ImagerHID& h) { h.SetPifOut(value); });
}

int32_t ImageProcessing::SetFlag(TFlagState state) {
    if (!IsFlagState(state)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // The camera and the flag operation are informed separately, and either may be absent without
    // making the call fail.
    if (Global.HID != nullptr) Global.HID->SetFlag(state);
    if (OpFlag* flag = OpAs<OpFlag>(opFlag)) flag->SetFlag(state);
    return S_OK;
}

int32_t ImageProcessing::StartFlag() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // The cycle count from the calibration goes to the camera first, so that it is in place when
    // the flag operation starts.
    if (Global.HID != nullptr && Cali != nullptr) Global.HID->SetFlagCycle(Cali->Main->FlagCycles);
    if (OpFlag* flag = OpAs<OpFlag>(opFlag)) flag->StartFlag();
    return S_OK;
}

int32_t ImageProcessing::SetAntiFlicker(bool on) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Unlike the simple setters, this reports a missing camera as an error. Hardware revisions 20
    // to 399 with firmware 2213 or later are accepted; revision 400, or the 0 left by a serial
    // number mismatch, gives E_NOTIMPL.
    if (Global.HID == nullptr) return E_POINTER;
    if (Global.HWRev < 20 || Global.HWRev > 399 || Global.FWRev < 2213) return E_NOTIMPL;
    Global.HID->SetAntiFlicker(on);
    return S_OK;
}

int32_t ImageProcessing::GetAntiFlicker(bool* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr || Global.HID == nullptr) return E_POINTER;
    // Must stay the same test as in SetAntiFlicker, or a value could be set but not read back.
    if (Global.HWRev < 20 || Global.HWRev > 399 || Global.FWRev < 2213) return E_NOTIMPL;
    *out = Global.HID->GetAntiFlicker();
    return S_OK;
}

int32_t ImageProcessing::ConfigPIF(PIFConfigStruct* config) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (config == nullptr) return E_POINTER;
    if (!IsPifConfig(*config)) return E_INVALIDARG;
    // Kept in Global even if no camera is connected; in that case the call ends here with success
    // and the alarm update at the end is skipped.
    Global.PifConfig = *config;
    ImagerHID* hid = Global.HID;
    if (hid == nullptr) return S_OK;
    const PIFConfigStruct& c = *config;
    hid->SetPIFInMode(c.PifInMode);
    hid->SetPIFInDigitalMode(c.PifInDigitalMode);
    // The polarity goes to a different camera setting depending on whether the input drives the
    // flag. With the input off, neither is written and the camera keeps its old values. The analog
    // input below follows the same pattern with its threshold.
    if (c.PifInDigitalMode != pifmOff) {
        if (c.PifInDigitalMode == pifmFlag)
            hid->SetPIFInDigitalFlagLowActive(c.PifInDigitalLowActive);
        else
            hid->SetPIFInDigitalLowActive(c.PifInDigitalLowActive);
    }
    if (c.PifInMode != pifmOff) {
        if (c.PifInMode == pifmFlag) {
            hid->SetPIFInFlagOpenIfLower(c.PifInLowActive);
            hid->SetPIFInFlagThreshold(c.PifInThreshold);
        } else {
            hid->SetPIFInOpenIfLower(c.PifInLowActive);
            hid->SetPIFInThreshold(c.PifInThreshold);
        }
    }
    // Any output mode other than pifmFlag is written to the camera as pifmOff.
    if (c.PifOutMode == pifmFlag) {
        hid->SetPIFOutMode(pifmFlag);
        hid->SetPIFOutFlagOpen(c.PifOutFlagOpen);
        hid->SetPIFOutFlagClosed(c.PifOutFlagClosed);
        hid->SetPIFOutFlagMoving(c.PifOutFlagMoving);
    } else {
        hid->SetPIFOutMode(pifmOff);
    }
    // Comes last, so that the alarms are checked against the new configuration after the output
    // mode has been written.
    if (OpTemp2Class* classes = OpAs<OpTemp2Class>(opT2Cl)) classes->CheckAllAlarmsToPIF(true);
    return S_OK;
}
