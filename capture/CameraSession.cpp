#include "CameraSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cwchar>
#include <mutex>

#include "Linux_IO.h"
#include "Log.h"
#include "OpFlag.h"
#include "OpSrc.h"
#include "SystemSeams.h"
#include "VirtualCameraRegistry.h"

namespace {

void CopyDirectory(wchar_t* dst, const std::string& dir) {
    const std::wstring wide = PathToWide(dir.c_str());
    wcsncpy(dst, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
    dst[IMGPROC_DIR_LENGTH - 1] = L'\0';
}

// A flag cycle takes well under a second; more than this many frames is a flag that does not move.
constexpr int kFlagCycleFrames = 600;

// The chain's callbacks carry no user pointer; they reach the session that is running its chain
// on this thread, which binds itself only for the calls it makes into its own manager.
thread_local CameraSession* t_active = nullptr;

// Virtual cameras are plugged in one at a time: a serial is chosen only once the camera that took
// the one before is on the bus.
std::mutex g_plugging;

}  // namespace

class CameraSession::ActiveScope {
public:
    explicit ActiveScope(CameraSession* session) : m_previous(t_active) { t_active = session; }
    ~ActiveScope() { t_active = m_previous; }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    CameraSession* m_previous;
};

CameraSession::~CameraSession() {
    // The chains borrow the camera control objects: release them first.
    m_wrapper.reset();
    m_ip.Release();
    if (m_uvc) {
        m_uvc->Stop();
        m_uvc->CloseDevice();
    }
}

bool CameraSession::Fail(Failure failure, const std::string& message) {
    m_failure = failure;
    m_error = message;
    return false;
}

CameraSession::Frame CameraSession::Say(Frame frame, const std::string& message) {
    m_error = message;
    return frame;
}

bool CameraSession::ChooseVirtualSerial(uint32_t* serial) const {
    const auto taken = [](uint32_t candidate) {
        for (const auto& camera : VirtualCameraRegistry::Cameras())
            if (camera->SerialNumber() == candidate) return true;
        return false;
    };
    if (*serial != 0) return !taken(*serial);
    for (uint32_t candidate = VirtualDemo::Serial; candidate < VirtualDemo::Serial + 1000; ++candidate)
        if (!taken(candidate)) {
            *serial = candidate;
            return true;
        }
    return false;
}

bool CameraSession::PlugVirtualCamera(const Options& options, const VirtualLayout& layout, uint32_t* serial) {
    std::lock_guard<std::mutex> lock(g_plugging);
    if (!ChooseVirtualSerial(serial))
        return Fail(Failure::Arguments, "a virtual camera with serial " + std::to_string(*serial) + " is already open");
    m_demo = std::make_unique<VirtualDemo>();
    m_demo->SetWarmingUp(options.virtualWarmingUp);
    if (!m_demo->Prepare(options.realTime, options.freezeAfterFrames, *serial, &layout, options.virtualLoopFrames))
        return Fail(Failure::Setup, "cannot set up the virtual camera");
    return true;
}

// Plugs in the virtual camera when asked for, finds the camera and opens its video node; the
// directories and the configuration file are the camera's (or the virtual camera's own).
bool CameraSession::OpenVideo(const Options& options, calorix::ImagerSetup* setup, std::string* configFile) {
    CameraSeams seams = options.seams;
    uint32_t serial = options.serial;
    *configFile = options.configFile;
    m_noFrameLimitMs = options.noFrameLimitMs;
    if (options.virtualCamera) {
        const VirtualLayout* layout = VirtualDemo::LayoutOfWidth(options.virtualWidth);
        if (layout == nullptr)
            return Fail(Failure::Arguments, "the virtual camera has no stream " + std::to_string(options.virtualWidth) +
                                                " pixels wide (160, 382 or 640)");
        if (!PlugVirtualCamera(options, *layout, &serial)) return false;
        seams = m_demo->Seams();
        *setup = m_demo->Setup();
        if (configFile->empty()) *configFile = m_demo->ConfigFile();
    }
    if (!options.configDirectory.empty()) setup->configDirectory = options.configDirectory;
    if (!options.caliDirectory.empty()) setup->caliDirectory = options.caliDirectory;
    if (!options.applDirectory.empty()) setup->applDirectory = options.applDirectory;
    if (configFile->empty() && !options.opticsGiven)
        return Fail(Failure::Arguments, "no configuration file given (--config FILE.xml)");
    SelectHid(seams.hid);

    m_uvc = std::make_unique<ImagerUVC>(nullptr, seams.v4l2 != nullptr ? *seams.v4l2 : SystemV4L2(),
                                        seams.udev != nullptr ? *seams.udev : SystemUdev());
    m_serial = static_cast<uint32_t>(m_uvc->FindDevice(serial));
    if (m_serial == 0)
        return Fail(Failure::NoCamera,
                    serial == 0 ? std::string("no camera found (USB vendor 0403, product de37); is it plugged in?")
                                : "no camera with serial " + std::to_string(serial) + " found; is it plugged in?");
    if (m_uvc->OpenDevice() != 0)
        return Fail(Failure::VideoNode, std::string("cannot open the camera's video node ") + m_uvc->GetPath() +
                                            "; check its access rights (see \"Camera access\" in docs/configuration.md)");
    return true;
}

bool CameraSession::Open(const Options& options, const ImgProcConfig& config, int32_t flags) {
    calorix::ImagerSetup setup;
    std::string configFile;
    ActiveScope active(this);
    return OpenVideo(options, &setup, &configFile) && SetUpChain(options, setup, configFile, config, flags) &&
           StartStream();
}

bool CameraSession::OpenWithWrapper(const Options& options) {
    calorix::ImagerSetup setup;
    std::string configFile;
    if (!OpenVideo(options, &setup, &configFile)) return false;
    m_wrapper = std::make_unique<calorix::Imager>(m_serial, Width(), Height(), Frequency(), configFile.c_str(), setup);
    if (!m_wrapper->isReady()) return Fail(Failure::Setup, "cannot set up the camera (the log says why)");
    m_wrapper->setErrorCallback(OnWrapperError);
    m_raw.resize(static_cast<size_t>(Width()) * Height() * 2);
    return StartStream();
}

bool CameraSession::SetUpChain(const Options& options, const calorix::ImagerSetup& setup,
                               const std::string& configFile, const ImgProcConfig& config, int32_t flags) {
    if (m_hid.Init(calorix::Imager::Vendor, calorix::Imager::Product, m_serial) != 0)
        return Fail(Failure::ControlNode, "cannot open the camera's HID control node; check its access rights "
                                          "(see \"Camera access\" in docs/configuration.md)");
    m_config = config;
    m_config.SerialNumber = static_cast<int32_t>(m_serial);
    CopyDirectory(m_config.ConfigDirectory, setup.configDirectory);
    CopyDirectory(m_config.CaliDirectory, setup.caliDirectory);
    CopyDirectory(m_config.ApplDirectory, setup.applDirectory);
    FrameConfig frame{};
    frame.Width = static_cast<int32_t>(Width());
    frame.Height = static_cast<int32_t>(Height());
    frame.BitCount = 16;
    frame.AvgTimePerFrame = Frequency() != 0 ? 10000000 / static_cast<int64_t>(Frequency()) : 0;
    const int32_t created = m_ip.Create(0, &m_hid, &m_config, &frame, &m_input, flags);
    if (m_input == nullptr) return Fail(Failure::Setup, "the camera's frame format is not usable");
    // A calibration that is there but refused has been named with the reason in the log already.
    if (created < 0)
        return Fail(Failure::Setup, "the camera's calibration " +
                                        std::string(created == E_ACCESSDENIED ? "is missing in " : "cannot be used in ") +
                                        setup.caliDirectory);
    if (m_ip.Init() != S_OK)
        return Fail(Failure::Setup, "cannot set up the processing chain (format definitions missing?)");
    if (m_ip.SetCallback_OnFlagState(OnFlagState) != S_OK || m_ip.SetCallback_OnError(OnError) != S_OK)
        return Fail(Failure::Setup, "cannot follow the camera's flag and errors");
    if (!SetUpCalibration(options, configFile)) return false;
    m_checkStart = timeGetTime();
    ReadTemperatures(&m_lastHousing, &m_lastFlag, &m_lastChip);
    return true;
}

bool CameraSession::SetUpCalibration(const Options& options, const std::string& configFile) {
    int32_t fov = options.fov;
    float min = options.rangeMin, max = options.rangeMax;
    if (!options.opticsGiven &&
        !calorix::Imager::readConfiguration(configFile.c_str(), &fov, &min, &max))
        return Fail(Failure::Setup, "cannot read the optics and range from " + configFile);
    if (m_ip.InitCali(true) != S_OK) return Fail(Failure::Setup, "cannot write the calibration to the camera");
    if (!SelectOptics(fov, min, max)) return false;
    if (m_ip.LoadCaliFields() != S_OK || m_ip.LoadTemperatureTable() != S_OK)
        return Fail(Failure::Setup, "cannot load the calibration of optics " + std::to_string(fov));
    m_request = TempCalcStruct();
    m_request.TempFlag = m_hid.GetTempFlag();
    m_request.TempAmbient = m_hid.GetTempBox() - 5.0f;
    if (m_ip.SetTemperatureTable(&m_request) != S_OK)
        return Fail(Failure::Setup, "cannot compute the temperature table");
    return true;
}

// A field of view of 0 picks the calibration's first optics, a range of 0 to 0 their first range.
bool CameraSession::SelectOptics(int32_t fov, float min, float max) {
    if (fov == 0 && m_ip.GetCaliOpticsFOV(0, &fov) != S_OK)
        return Fail(Failure::Optics, "the calibration has no optics");
    int32_t index = -1;
    if (m_ip.GetCaliOpticsIndex(fov, &index) != S_OK || index < 0)
        return Fail(Failure::Optics,
                    "the calibration has no optics with a field of view of " + std::to_string(fov) + " degrees");
    if (min == 0.0f && max == 0.0f &&
        (m_ip.GetCaliTempRangeMin(fov, 0, &min) != S_OK || m_ip.GetCaliTempRangeMax(fov, 0, &max) != S_OK))
        return Fail(Failure::Optics, "the calibration has no temperature range for optics " + std::to_string(fov));
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", min, max);
    if (m_ip.GetCaliTempRangeIndex(fov, min, max, &index) != S_OK || index < 0 ||
        m_ip.SetOpticsAndTemprange(fov, min, max) != S_OK)
        return Fail(Failure::Optics, std::string("the calibration has no temperature range ") + range +
                                         " degrees C for optics " + std::to_string(fov));
    return true;
}

bool CameraSession::StartStream() {
    if (m_uvc->Start() != 0)
        return Fail(Failure::VideoNode, std::string("cannot start the video stream of ") + m_uvc->GetPath());
    return true;
}

bool CameraSession::Next() {
    for (;;) {
        const Frame frame = NextWithin(m_noFrameLimitMs);
        if (frame == Frame::Processed) return true;
        if (frame != Frame::Late) return false;
    }
}

CameraSession::Frame CameraSession::NextWithin(uint32_t timeoutMs) {
    const Frame grabbed = Grab(timeoutMs, m_wrapper ? m_raw.data() : m_input);
    if (grabbed != Frame::Processed) return grabbed;
    const bool processed = Process();
    m_uvc->ReleaseFrame();
    if (m_frozen) return Say(Frame::Frozen, "the camera's stream is frozen");
    if (!processed) return Say(Frame::Refused, "the processing chain refused a frame");
    return Frame::Processed;
}

// Copies the next frame into destination; it stays dequeued until released.
CameraSession::Frame CameraSession::Grab(uint32_t timeoutMs, void* destination) {
    const uint32_t start = timeGetTime();
    // The camera's silence counts while frames are waited for, over calls that came back late,
    // but not while the caller does something else between frames.
    if (!m_waiting) m_waitingSince = start;
    m_waiting = true;
    for (;;) {
        errno = 0;
        if (m_uvc->GetFrame(destination)) break;
        // A camera that is gone fails every call at once with ENODEV.
        if (errno == ENODEV) return Say(Frame::Unplugged, "the camera was unplugged");
        const uint32_t now = timeGetTime();
        if (TimeDiff(now, m_waitingSince) >= static_cast<int32_t>(m_noFrameLimitMs))
            return Say(Frame::Stopped, "the camera stopped delivering frames");
        if (TimeDiff(now, start) >= static_cast<int32_t>(timeoutMs))
            return Say(Frame::Late, "no frame within " + std::to_string(timeoutMs) + " ms");
        Sleep(1);
    }
    m_waiting = false;
    return Frame::Processed;
}

// Runs the grabbed frame through the chain; false when the chain refused it.
bool CameraSession::Process() {
    ActiveScope active(this);
    if (m_wrapper) {
        const bool accepted = m_wrapper->process(m_raw.data()) >= 0;
        if (accepted) CountLostFrames();
        if (accepted) FollowFlag();
        return accepted;
    }
    m_timestamp = Frequency() != 0 ? m_sequence * (10000000 / static_cast<int64_t>(Frequency())) : 0;
    int64_t timestamp = m_timestamp;
    int64_t media = m_sequence++;
    NewFrameBuffer nfb{m_input, &timestamp, &media};
    const bool accepted = m_ip.NewFrame(&nfb) >= 0;
    if (accepted) CountLostFrames();
    if (accepted) FollowFlag();
    if (accepted && m_autoFlag) CheckTemperatures();
    return accepted;
}

// The chain tells a cycle that measured nothing by an error on the frame on which the flag opens;
// the offsets of the cycle before stay, or there are none yet. Another cycle follows at once, up to
// FlagAttempts in a row.
void CameraSession::FollowFlag() {
    FrameMetadata meta{};
    if (Processing().GetCurrentMetadata(ipdtEnergy, &meta) != S_OK) return;
    const bool opened = meta.FlagState == fsFlagOpen && m_lastFlagState != fsFlagOpen;
    m_lastFlagState = meta.FlagState;
    if (!opened) return;
    if (!m_flagNoAverage) {
        ++m_flagCyclesMeasured;
        m_flagCyclesFailed = 0;
        return;
    }
    m_flagNoAverage = false;
    if (++m_flagCyclesFailed >= FlagAttempts) return;
    LogMessage(llWarning, "a flag cycle measured nothing (its closed frames came faster than they could be read): "
                          "running another");
    Processing().StartFlag();
}

// Each subframe of a raw frame advances the camera's counter by one: a raw frame that moved it by
// more followed frames that never arrived. A counter that stands (a frozen stream) or went back (a
// camera that started again) loses nothing.
void CameraSession::CountLostFrames() {
    ImageProcessing& ip = Processing();
    const auto* source =
        ip.OpSourceIR != opNone ? dynamic_cast<const OpSource*>(ip.Operations[ip.OpSourceIR]) : nullptr;
    if (source == nullptr || source->Buffer == nullptr || source->pFormatDef == nullptr) return;
    const uint32_t counter = source->Buffer->metadata->CounterHW;
    const auto step = static_cast<uint32_t>(source->pFormatDef->subframes.size());
    const uint32_t moved = counter - m_lastCounter;
    if (m_haveCounter && moved > step && moved < 0x80000000u) m_framesLost += moved - step;
    m_lastCounter = counter;
    m_haveCounter = true;
}

bool CameraSession::WarmUp(double seconds) {
    const int64_t frames = static_cast<int64_t>(seconds * Frequency());
    for (int64_t i = 0; i < frames; ++i)
        if (!Next()) return false;
    // The cycle started here, or one the session runs after it, must measure the flag.
    const uint32_t measured = m_flagCyclesMeasured;
    if (!FlagCycle()) return false;
    for (int i = 0; i < kFlagCycleFrames && !FlagUnmeasurable(); ++i) {
        if (!Next()) return false;
        if (m_flagCyclesMeasured > measured && m_lastFlagState == fsFlagOpen) return Next();
    }
    if (FlagUnmeasurable()) {
        m_error = "the camera's flag cycles measured nothing: their closed frames came faster than they could be read";
        return false;
    }
    m_error = "the camera's shutter flag did not close and open again";
    return false;
}

bool CameraSession::SetEmissivity(float emissivity, float surroundings) {
    if (m_wrapper) {
        m_error = "the wrapper's chain keeps its own temperature table";
        return false;
    }
    float housing, flag, chip;
    ReadTemperatures(&housing, &flag, &chip);
    if (!ChangeTable(m_ip, &m_request, emissivity, surroundings, housing - 5.0f, &m_error)) return false;
    m_surroundingsFollowHousing = std::isnan(surroundings);
    return true;
}

bool CameraSession::FlagCycle() {
    if (Processing().StartFlag() == S_OK) return true;
    m_error = "the camera refused a flag cycle";
    return false;
}

// Under the manager's lock, which its timer holds while it talks to the same camera.
void CameraSession::ReadTemperatures(float* housing, float* flag, float* chip) {
    CAutoGuard<MUTEX_TYPE> guard(m_ip.g_mtx);
    *housing = m_hid.GetTempBox();
    *flag = m_hid.GetTempFlag();
    *chip = m_hid.GetTempChip();
}

void CameraSession::CheckTemperatures() {
    if (TimeDiff(timeGetTime(), m_checkStart) < static_cast<int32_t>(calorix::Imager::CheckPeriodMs)) return;
    m_checkStart = timeGetTime();
    float housing, flag, chip;
    ReadTemperatures(&housing, &flag, &chip);
    const calorix::Imager::Changes changed =
        calorix::Imager::compareTemperatures(m_lastHousing, m_lastFlag, m_lastChip, housing, flag, chip);
    if (changed.flag) m_lastFlag = flag;
    if (changed.chip) m_lastChip = chip;
    if (changed.housing) {
        m_lastHousing = housing;
        m_request.TempFlag = flag;
        if (m_surroundingsFollowHousing) m_request.TempAmbient = housing - 5.0f;
        m_ip.SetTemperatureTable(&m_request);
    }
    if (changed.flag || changed.chip) m_ip.StartFlag();
}

void CameraSession::OnFlagState(uint16_t, TFlagState state, double, int32_t) {
    if (t_active != nullptr && t_active->m_holdWhileFlagMoves) t_active->m_ip.SetFreezeImage(state != fsFlagOpen);
}

void CameraSession::OnError(uint16_t, uint16_t error) {
    if (t_active == nullptr) return;
    if (error == calorix::Imager::ErrorFrozenStream) t_active->m_frozen = true;
    if (error == OpFlag::ErrorNoFlagAverage) t_active->m_flagNoAverage = true;
    if (t_active->m_onError != nullptr) t_active->m_onError(error);
}

void CameraSession::OnWrapperError(uint16_t error) { OnError(0, error); }
