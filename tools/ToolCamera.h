// The camera a tool works with: the first camera on the machine, or with `virtualCamera` the
// built-in virtual camera (the demo's, looking at its scene). Either way its frames come through
// the same capture code and go through a manager that this object builds with the configuration
// word the tool asks for and sets up on the camera's calibration (optics and range from the
// viewer's configuration file).
#ifndef IMGPROC_TOOLS_TOOLCAMERA_H
#define IMGPROC_TOOLS_TOOLCAMERA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ImagerHID.h"
#include "ImagerUVC.h"
#include "ImgProc.h"
#include "TempTable.h"
#include "VirtualDemo.h"

class ToolCamera {
public:
    struct Options {
        bool virtualCamera = false;
        // Virtual camera only: off, frames come as fast as they are processed.
        bool realTime = true;
        // The viewer's configuration file (optics and range); the virtual camera brings its own.
        std::string configFile;
        // Where the camera's files are; empty: the viewer's defaults.
        std::string configDirectory;
        std::string caliDirectory;
    };

    // A camera that stops delivering frames for this long is gone.
    static constexpr uint32_t NoFrameLimitMs = 2000;

    ToolCamera() = default;
    ~ToolCamera();
    ToolCamera(const ToolCamera&) = delete;
    ToolCamera& operator=(const ToolCamera&) = delete;

    // Finds and opens the camera and sets up the manager; `config` carries the callbacks. False
    // with the reason in Error().
    bool Open(const Options& options, const ImgProcConfig& config, int32_t flags);
    // Grabs the next frame and runs it through the chain. False when the camera stopped
    // delivering frames or the chain refused the frame.
    bool Next();
    // Frames for `seconds` of the camera's rate, then a flag cycle, so that the offsets are fresh.
    bool WarmUp(double seconds);

    const std::string& Error() const { return m_error; }
    ImageProcessing& Processing() { return m_ip; }
    uint32_t Serial() const { return m_serial; }
    uint32_t Width() const { return m_uvc ? m_uvc->GetWidth() : 0; }
    uint32_t Height() const { return m_uvc ? m_uvc->GetHeight() : 0; }
    uint32_t Frequency() const { return m_uvc ? m_uvc->GetFrequency() : 0; }
    // The table request in use: emissivity 1, the flag and housing temperatures of the set-up.
    const TempCalcStruct& TableRequest() const { return m_request; }
    // The virtual camera, or null.
    const VirtualDemo* Virtual() const { return m_demo.get(); }
    // Time stamp of the last frame, 100 ns.
    int64_t Timestamp() const { return m_timestamp; }

private:
    bool Fail(const std::string& message);
    bool SetUpCalibration(const std::string& configFile);

    std::unique_ptr<VirtualDemo> m_demo;
    std::unique_ptr<ImagerUVC> m_uvc;
    ImagerHID m_hid;
    ImageProcessing m_ip;
    ImgProcConfig m_config{};
    void* m_input = nullptr;
    std::vector<uint8_t> m_raw;
    TempCalcStruct m_request;
    uint32_t m_serial = 0;
    int64_t m_timestamp = 0;
    int64_t m_sequence = 0;
    std::string m_error;
};

#endif
