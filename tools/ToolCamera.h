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
        // The camera's serial number; 0: the first camera found. With the virtual camera, the
        // serial it gets (0: one that no other virtual camera of this process has).
        uint32_t serial = 0;
        // Virtual camera only: off, frames come as fast as they are processed.
        bool realTime = true;
        // Virtual camera only: its stream repeats its last frame after this many (0: never).
        uint64_t freezeAfterFrames = 0;
        // Virtual camera only: the width of its image (0: its usual stream; see VirtualDemo).
        uint32_t virtualWidth = 0;
        // The viewer's configuration file (optics and range); the virtual camera brings its own.
        std::string configFile;
        // Optics and range without a configuration file: a field of view of 0 is the
        // calibration's first, a range of 0 to 0 the first range of those optics.
        bool opticsGiven = false;
        int32_t fov = 0;
        float rangeMin = 0.0f;
        float rangeMax = 0.0f;
        // A camera that stops delivering frames for this long is gone.
        uint32_t noFrameLimitMs = 2000;
        // Where the camera's files are; empty: the viewer's defaults.
        std::string configDirectory;
        std::string caliDirectory;
    };

    // What waiting for a frame came to.
    enum class Frame {
        Processed,  // the next frame went through the chain
        Late,       // none within the time asked for
        Unplugged,  // the camera went away
        Stopped,    // the camera is there but delivered no frame for the no-frame limit
        Refused     // the chain refused the frame
    };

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
    // Waits at most timeoutMs (and never past the no-frame limit) for the next frame and runs it
    // through the chain; Error() says what went wrong.
    Frame NextWithin(uint32_t timeoutMs);
    // Frames for `seconds` of the camera's rate, then a flag cycle, so that the offsets are fresh.
    bool WarmUp(double seconds);

    const std::string& Error() const { return m_error; }
    // Whether Open failed because the calibration has no such optics or range.
    bool OpticsRefused() const { return m_opticsRefused; }
    ImageProcessing& Processing() { return m_ip; }
    uint32_t Serial() const { return m_serial; }
    uint32_t Width() const { return m_uvc ? m_uvc->GetWidth() : 0; }
    uint32_t Height() const { return m_uvc ? m_uvc->GetHeight() : 0; }
    uint32_t Frequency() const { return m_uvc ? m_uvc->GetFrequency() : 0; }
    // The table request in use: emissivity 1, the flag and housing temperatures of the set-up.
    const TempCalcStruct& TableRequest() const { return m_request; }
    // The virtual camera, or null.
    const VirtualDemo* Virtual() const { return m_demo.get(); }
    VirtualDemo* Virtual() { return m_demo.get(); }
    ImagerHID& Hid() { return m_hid; }
    // Time stamp of the last frame, 100 ns.
    int64_t Timestamp() const { return m_timestamp; }

private:
    bool Fail(const std::string& message);
    bool SetUpCalibration(const Options& options, const std::string& configFile);
    bool SelectOptics(int32_t fov, float min, float max);
    bool ChooseVirtualSerial(uint32_t* serial) const;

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
    uint32_t m_noFrameLimitMs = 2000;
    bool m_waiting = false;
    uint32_t m_waitingSince = 0;
    bool m_opticsRefused = false;
    std::string m_error;
};

#endif
