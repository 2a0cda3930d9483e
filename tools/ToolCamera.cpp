#include "ToolCamera.h"

#include <cstring>
#include <cwchar>

#include "Imager.h"
#include "Linux_IO.h"
#include "VirtualHid.h"
#include "VirtualUdev.h"
#include "VirtualV4L2.h"

namespace {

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

bool ToolCamera::Open(const Options& options, const ImgProcConfig& config, int32_t flags) {
    ViewerOptions seams;
    std::string configFile = options.configFile;
    if (options.virtualCamera) {
        m_demo = std::make_unique<VirtualDemo>();
        if (!m_demo->Prepare(options.realTime)) return Fail("cannot set up the virtual camera");
        seams = m_demo->Viewer();
        if (configFile.empty()) configFile = m_demo->ConfigFile();
    }
    if (!options.configDirectory.empty()) seams.imager.configDirectory = options.configDirectory;
    if (!options.caliDirectory.empty()) seams.imager.caliDirectory = options.caliDirectory;
    if (configFile.empty()) return Fail("no configuration file given (--config FILE.xml)");
    SelectHid(seams.hid);

    m_uvc = std::make_unique<ImagerUVC>(nullptr, *seams.v4l2, *seams.udev);
    m_serial = static_cast<uint32_t>(m_uvc->FindFirstDevice());
    if (m_serial == 0) return Fail("no camera found (USB vendor 0403, product de37); is it plugged in?");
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
    frame.AvgTimePerFrame = Frequency() != 0 ? 10000000 / static_cast<int64_t>(Frequency()) : 0;
    const int32_t created = m_ip.Create(0, &m_hid, &m_config, &frame, &m_input, flags);
    if (m_input == nullptr) return Fail("the camera's frame format is not usable");
    if (created < 0) return Fail("the camera's calibration is missing in " + seams.imager.caliDirectory);
    if (m_ip.Init() != S_OK) return Fail("cannot set up the processing chain (format definitions missing?)");
    m_raw.resize(static_cast<size_t>(Width()) * Height() * 2);
    if (!SetUpCalibration(configFile)) return false;
    if (m_uvc->Start() != 0) return Fail(std::string("cannot start the video stream of ") + m_uvc->GetPath());
    return true;
}

bool ToolCamera::SetUpCalibration(const std::string& configFile) {
    int32_t fov = 0;
    float min = 0, max = 0;
    if (!calorix::Imager::readConfiguration(configFile.c_str(), &fov, &min, &max, "configuration"))
        return Fail("cannot read the optics and range from " + configFile);
    if (m_ip.InitCali(true) != S_OK || m_ip.SetOpticsAndTemprange(fov, min, max) != S_OK ||
        m_ip.LoadCaliFields() != S_OK || m_ip.LoadTemperatureTable() != S_OK)
        return Fail("the calibration has no optics " + std::to_string(fov) + " with the range of " + configFile);
    m_request = TempCalcStruct();
    m_request.TempFlag = m_hid.GetTempFlag();
    m_request.TempAmbient = m_hid.GetTempBox() - 5.0f;
    if (m_ip.SetTemperatureTable(&m_request) != S_OK) return Fail("cannot compute the temperature table");
    return true;
}

bool ToolCamera::Next() {
    const uint32_t start = timeGetTime();
    while (!m_uvc->GetFrame(m_raw.data())) {
        if (TimeDiff(timeGetTime(), start) >= static_cast<int32_t>(NoFrameLimitMs))
            return Fail("the camera stopped delivering frames");
        Sleep(1);
    }
    std::memcpy(m_input, m_raw.data(), m_raw.size());
    m_uvc->ReleaseFrame();
    m_timestamp = Frequency() != 0 ? m_sequence * (10000000 / static_cast<int64_t>(Frequency())) : 0;
    int64_t timestamp = m_timestamp;
    int64_t media = m_sequence++;
    NewFrameBuffer nfb{m_input, &timestamp, &media};
    if (m_ip.NewFrame(&nfb) < 0) return Fail("the processing chain refused a frame");
    return true;
}

bool ToolCamera::WarmUp(double seconds) {
    const int64_t frames = static_cast<int64_t>(seconds * Frequency());
    for (int64_t i = 0; i < frames; ++i)
        if (!Next()) return false;
    if (m_ip.StartFlag() != S_OK) return Fail("the camera refused a flag cycle");
    bool closed = false;
    for (int i = 0; i < kFlagCycleFrames; ++i) {
        if (!Next()) return false;
        FrameMetadata meta{};
        m_ip.GetCurrentMetadata(ipdtEnergy, &meta);
        closed = closed || meta.FlagState == fsFlagClose;
        if (closed && meta.FlagState == fsFlagOpen) return Next();
    }
    return Fail("the camera's shutter flag did not close and open again");
}
