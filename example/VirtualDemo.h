// The demo's set-up: one virtual camera on the virtual USB bus, streaming a scene with a hot and a
// cold object that move across a room-temperature background and running a flag cycle now and
// then, and the files the kit needs for it (calibration configuration, format definitions, viewer
// configuration) in a directory of its own that is removed at the end.
#ifndef IMAGER_EXAMPLE_VIRTUALDEMO_H
#define IMAGER_EXAMPLE_VIRTUALDEMO_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VirtualCamera.h"
#include "VirtualStream.h"
#include "ViewerMain.h"

class VirtualDemo {
public:
    static constexpr uint32_t Serial = 10001;
    static constexpr uint16_t HardwareRev = 20;
    static constexpr uint16_t Firmware = 2213;
    static constexpr int32_t Fov = 23;
    static constexpr float RangeMin = -20.0f;
    static constexpr float RangeMax = 100.0f;
    // The scene, degrees C.
    static constexpr double Background = 24.0;
    static constexpr double HotObject = 70.0;
    static constexpr double ColdObject = -5.0;
    // The camera runs a flag cycle by itself every ten seconds of its 120 Hz stream.
    static constexpr uint32_t FlagPeriodFrames = 1200;

    VirtualDemo();
    ~VirtualDemo();
    VirtualDemo(const VirtualDemo&) = delete;
    VirtualDemo& operator=(const VirtualDemo&) = delete;

    // Writes the files and plugs the camera in; false with a message on standard output.
    bool Prepare();
    const std::string& ConfigFile() const { return m_configFile; }
    // Viewer options that run on the virtual camera and this demo's files.
    ViewerOptions Viewer() const;
    // Unplugs the camera after the given time on a thread of its own.
    void UnplugAfter(double seconds);

    // Scene temperature at pixel (x, y) of a width x height image, t seconds into the stream.
    // The hot object travels to and fro along the upper third, the cold one along the lower third.
    static double SceneTemperature(int32_t x, int32_t y, int32_t width, int32_t height, double t);

private:
    bool WriteFiles();
    VirtualStream::PixelSource Scene() const;

    std::string m_directory;
    std::string m_configFile;
    std::shared_ptr<VirtualCamera> m_camera;
    std::thread m_unplug;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

#endif
