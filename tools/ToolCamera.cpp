/*
 * Opens a real or virtual camera, builds a processing chain on its calibration, and feeds frames
 * through that chain one at a time. Open must succeed before frames are asked for: it finds the
 * video and HID devices of one serial number, creates the chain, selects optics and range, and
 * starts the stream last. Next and WarmUp both pull frames through NextWithin, which copies each
 * into the chain's input buffer and numbers it. Failures leave their reason in m_error, and the
 * state of waiting for a frame carries over from call to call.
 */
#include "ToolCamera.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "Imager.h"
#include "Linux_IO.h"
#include "VirtualCameraRegistry.h"
#include "VirtualHid.h"
#include "VirtualUdev.h"
#include "VirtualV4L2.h"

namespace {

// dst must hold IMGPROC_DIR_LENGTH wide characters; a longer path is cut to one less. wcsncpy
// writes no terminator when the source fills the count, so the last element is set by hand.
void CopyDirectory(wchar_t* dst, const std::string& dir) {
    const std::wstring wide = PathToWide(dir.c_str());
    wcsncpy(dst, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
    dst[IMGPROC_DIR_LENGTH - 1] = L'\0';
}

// A flag cycle takes well under a second; more than this many frames is a flag that does not move.
constexpr int kFlagCycleFrames = 600;

}  // namespace

ToolCamera::~ToolCamera() {
    // The manager's chain borrows the camera control object: release it first.
    m_ip.Release();
    if (m_uvc) {
        m_uvc->Stop();
        m_uvc->CloseDevice();
    }
}

bool ToolCamera::Fail(const std::string& message) {
    m_error = message;
    return false;
}

// A serial asked for is only checked against the open virtual cameras; 0 takes the first free one
// of the 1000 numbers from VirtualDemo::Serial up.
bool ToolCamera::ChooseVirtualSerial(uint32_t* serial) const {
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

bool ToolCamera::Open(const Options& options, const ImgProcConfig& config, int32_t flags) {
    ViewerOptions seams;
    std::string configFile = options.configFile;
    uint32_t serial = options.serial;
    m_noFrameLimitMs = options.noFrameLimitMs;
    if (options.virtualCamera) {
        if (!ChooseVirtualSerial(&serial))
            return Fail("a virtual camera with serial " + std::to_string(serial) + " is already open");
        const VirtualLayout* layout = VirtualDemo::LayoutOfWidth(options.virtualWidth);
        if (layout == nullptr)
            return Fail("the virtual camera has no stream " + std::to_string(options.virtualWidth) +
                        " pixels wide (160, 382 or 640)");
        m_demo = std::make_unique<VirtualDemo>();
        if (!m_demo->Prepare(options.realTime, options.freezeAfterFrames, serial, layout))
            return Fail("cannot set up the virtual camera");
        seams = m_demo->Viewer();
        if (configFile.empty()) configFile = m_demo->ConfigFile();
    }
    // Applied after the virtual camera's own settings, so that directories given in the options
    // win over those too.
    if (!options.configDirectory.empty()) seams.imager.configDirectory = options.configDirectory;
    if (!options.caliDirectory.empty()) seams.imager.caliDirectory = options.caliDirectory;
    if (configFile.empty() && !options.opticsGiven) return Fail("no configuration file given (--config FILE.xml)");
    SelectHid(seams.hid);

    m_uvc = std::make_unique<ImagerUVC>(nullptr, *seams.v4l2, *seams.udev);
    // A serial of 0 matches the first camera, and a result of 0 means none was found. From here on
    // m_serial is the camera found, so the HID node opened below belongs to the same device as the
    // video node.
    m_serial = static_cast<uint32_t>(m_uvc->FindDevice(serial));
    if (m_serial == 0)
        return Fail(serial == 0 ? std::string("no camera found (USB vendor 0403, product de37); is it plugged in?")
                                : "no camera with serial " + std::to_string(serial) + " found; is it plugged in?");
    if (m_uvc->OpenDevice() != 0)
        return Fail(std::string("cannot open the camera's video node ") + m_uvc->GetPath() +
                    "; check its access rights (see \"Camera access\" in README.md)");
    if (m_hid.Init(calorix::Imager::Vendor, calorix::Imager::Product, m_serial) != 0)
        return Fail("cannot open the camera's HID control node; check its access rights (see \"Camera access\" in README.md)");

    m_config = config;
    m_config.SerialNumber = static_cast<int32_t>(m_serial);
    CopyDirectory(m_config.ConfigDirectory, seams.imager.configDirectory);
    CopyDirectory(m_config.CaliDirectory, seams.imager.caliDirectory);
    CopyDirectory(m_config.ApplDirectory, seams.imager.applDirectory);
    FrameConfig frame{};
    frame.Width = static_cast<int32_t>(Width());
    frame.Height = static_cast<int32_t>(Height());
    frame.BitCount = 16;
    // The frame period in units of 100 ns: 50 Hz gives 200000.
    frame.AvgTimePerFrame = Frequency() != 0 ? 10000000 / static_cast<int64_t>(Frequency()) : 0;
    const int32_t created = m_ip.Create(0, &m_hid, &m_config, &frame, &m_input, flags);
    // Create hands back m_input, the buffer each frame is later copied into; null is reported as a
    // format problem even if `created` is negative as well.
    if (m_input == nullptr) return Fail("the camera's frame format is not usable");
    if (created < 0) return Fail("the camera's calibration is missing in " + seams.imager.caliDirectory);
    if (m_ip.Init() != S_OK) return Fail("cannot set up the processing chain (format definitions missing?)");
    m_raw.resize(static_cast<size_t>(Width()) * Height() * 2);
    if (!SetUpCalibration(options, configFile)) return false;
    if (m_uvc->Start() != 0) return Fail(std::string("cannot start the video stream of ") + m_uvc->GetPath());
    return true;
}

// Runs after m_ip.Init and before the stream starts. The optics are selected first, since the
// fields and the table loaded next are theirs; the table is then computed from flag and housing
// temperatures read once, here.
bool ToolCamera::SetUpCalibration(const Options& options, const std::string& configFile) {
    int32_t fov = options.fov;
    float min = options.rangeMin, max = options.rangeMax;
    if (!options.opticsGiven &&
        !calorix::Imager::readConfiguration(configFile.c_str(), &fov, &min, &max, "configuration"))
        return Fail("cannot read the optics and range from " + configFile);
    if (m_ip.InitCali(true) != S_OK) return Fail("cannot write the calibration to the camera");
    if (!SelectOptics(fov, min, max)) return false;
    if (m_ip.LoadCaliFields() != S_OK || m_ip.LoadTemperatureTable() != S_OK)
        return Fail("cannot load the calibration of optics " + std::to_string(fov));
    m_request = TempCalcStruct();
    m_request.TempFlag = m_hid.GetTempFlag();
    m_request.TempAmbient = m_hid.GetTempBox() - 5.0f;
    if (m_ip.SetTemperatureTable(&m_request) != S_OK) return Fail("cannot compute the temperature table");
    return true;
}

// A field of view of 0 picks the calibration's first optics, a range of 0 to 0 their first range.
bool ToolCamera::SelectOptics(int32_t fov, float min, float max) {
    // Set up front so that each early return below leaves it true; only a complete selection
    // clears it.
    m_opticsRefused = true;
    if (fov == 0 && m_ip.GetCaliOpticsFOV(0, &fov) != S_OK) return Fail("the calibration has no optics");
    int32_t index = -1;
    if (m_ip.GetCaliOpticsIndex(fov, &index) != S_OK || index < 0)
        return Fail("the calibration has no optics with a field of view of " + std::to_string(fov) + " degrees");
    if (min == 0.0f && max == 0.0f &&
        (m_ip.GetCaliTempRangeMin(fov, 0, &min) != S_OK || m_ip.GetCaliTempRangeMax(fov, 0, &max) != S_OK))
        return Fail("the calibration has no temperature range for optics " + std::to_string(fov));
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", min, max);
    if (m_ip.GetCaliTempRangeIndex(fov, min, max, &index) != S_OK || index < 0 ||
        m_ip.SetOpticsAndTemprange(fov, min, max) != S_OK)
        return Fail(std::string("the calibration has no temperature range ") + range + " degrees C for optics " +
                    std::to_string(fov));
    m_opticsRefused = false;
    return true;
}

// With the whole limit as timeout, NextWithin reaches its Stopped test no later than its Late one,
// so a silent camera ends the loop.
bool ToolCamera::Next() {
    for (;;) {
        const Frame frame = NextWithin(m_noFrameLimitMs);
        if (frame == Frame::Processed) return true;
        if (frame != Frame::Late) return false;
    }
}

ToolCamera::Frame ToolCamera::NextWithin(uint32_t timeoutMs) {
    const uint32_t start = timeGetTime();
    // The camera's silence counts while frames are waited for, over calls that came back late,
    // but not while the caller does something else between frames.
    if (!m_waiting) m_waitingSince = start;
    m_waiting = true;
    for (;;) {
        // Cleared because a failed call need not set errno, and an ENODEV left from earlier would
        // pass for an unplugged camera.
        errno = 0;
        if (m_uvc->GetFrame(m_raw.data())) break;
        // A camera that is gone fails every call at once with ENODEV.
        if (errno == ENODEV) {
            Fail("the camera was unplugged");
            return Frame::Unplugged;
        }
        const uint32_t now = timeGetTime();
        // Tested before the caller's timeout, so Stopped wins when both have run out. With a limit
        // of 2000 and back-to-back calls of 500 ms, three calls return Late and the fourth
        // Stopped.
        if (TimeDiff(now, m_waitingSince) >= static_cast<int32_t>(m_noFrameLimitMs)) {
            Fail("the camera stopped delivering frames");
            return Frame::Stopped;
        }
        if (TimeDiff(now, start) >= static_cast<int32_t>(timeoutMs)) {
            Fail("no frame within " + std::to_string(timeoutMs) + " ms");
            return Frame::Late;
        }
        Sleep(1);
    }
    // Only a delivered frame ends the silence; after Stopped, a further call that finds no frame
    // reports Stopped again at once.
    m_waiting = false;
    std::memcpy(m_input, m_raw.data(), m_raw.size());
    m_uvc->ReleaseFrame();
    // Nominal time from the frame count, not the clock: at 50 Hz the third frame (m_sequence 2)
    // gets 400000, which is 40 ms. A refused frame uses up its number as well.
    m_timestamp = Frequency() != 0 ? m_sequence * (10000000 / static_cast<int64_t>(Frequency())) : 0;
    int64_t timestamp = m_timestamp;
    int64_t media = m_sequence++;
    NewFrameBuffer nfb{m_input, &timestamp, &media};
    if (m_ip.NewFrame(&nfb) < 0) {
        Fail("the processing chain refused a frame");
        return Frame::Refused;
    }
    return Frame::Processed;
}

bool ToolCamera::WarmUp(double seconds) {
    // The product is cut to whole frames: 0.5 s at 27 Hz runs 13 frames, 0 s none.
    const int64_t frames = static_cast<int64_t>(seconds * Frequency());
    for (int64_t i = 0; i < frames; ++i)
        if (!Next()) return false;
    if (m_ip.StartFlag() != S_OK) return Fail("the camera refused a flag cycle");
    bool closed = false;
    for (int i = 0; i < kFlagCycleFrames; ++i) {
        if (!Next()) return false;
        FrameMetadata meta{};
        m_ip.GetCurrentMetadata(ipdtEnergy, &meta);
        // The flag can still read open in the first frames, so an open state ends the cycle only
        // once a closed one has been seen.
        closed = closed || meta.FlagState == fsFlagClose;
        // One more frame is run after the one that reported the flag open, and its result decides
        // the warm-up's.
        if (closed && meta.FlagState == fsFlagOpen) return Next();
    }
    return Fail("the camera's shutter flag did not close and open again");
}
