// The demo's set-up: one virtual camera on the virtual USB bus, its sensor looking into a room
// (warm walls under the ceiling, a cold window, a radiator, a person, a warm device, a hot mug and
// a cold drink that move), its flag cycling by itself every few
// seconds, and the files the kit needs for it (the camera's calibration set, format definitions,
// viewer configuration) in a directory of its own that is removed at the end. A program killed
// before its end leaves its directory; the next demo of the same user removes it.
#ifndef IMGPROC_SIM_VIRTUALDEMO_H
#define IMGPROC_SIM_VIRTUALDEMO_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "Scene.h"
#include "SensorModel.h"
#include "CaptureSeams.h"
#include "Imager.h"
#include "VirtualCamera.h"

class VirtualDemo {
public:
    static constexpr uint32_t Serial = 10001;
    static constexpr uint16_t HardwareRev = 20;
    static constexpr uint16_t Firmware = 2213;
    static constexpr float RangeMin = -20.0f;
    static constexpr float RangeMax = 100.0f;
    // The scene, degrees C: the desk is at room temperature, the mug the hottest object and the
    // drink the coldest.
    static constexpr double Background = 24.0;
    static constexpr double HotObject = 70.0;
    static constexpr double ColdObject = -5.0;
    // The moving objects: discs that swing from side to side (Scene::WithSwingingSpot).
    struct Swing {
        Scene::Spot spot;
        double amplitude;
        double period;
    };
    static const Swing Mug;
    static const Swing Drink;
    // A patch of the desk that the swinging mug and drink never reach: at Background all the time.
    static constexpr Scene::Box DeskPatch{0.80, 0.75, 0.98, 0.79};
    // The sensor's noise, kelvin.
    static constexpr double Netd = 0.05;
    // The camera runs a flag cycle by itself every six seconds of its 120 Hz stream.
    static constexpr uint32_t FlagPeriodFrames = 720;

    VirtualDemo();
    ~VirtualDemo();
    VirtualDemo(const VirtualDemo&) = delete;
    VirtualDemo& operator=(const VirtualDemo&) = delete;

    // Writes the files and plugs the camera in; false with a message. Real time: frames come at
    // the camera's rate; otherwise as fast as they are asked for. A camera frozen after that many
    // frames repeats its last frame from then on (0: never). Several demos in one process need
    // serial numbers of their own. Load mode: the camera renders a loop of that many frames once
    // and streams it (VirtualV4L2::NodeSettings::loopFrames; 0: every frame rendered).
    bool Prepare(bool realTime = true, uint64_t freezeAfterFrames = 0, uint32_t serial = Serial,
                 const VirtualLayout* layout = nullptr, uint32_t loopFrames = 0);
    // The camera's stream with an image of this width (0: the demo's usual 160 x 120), or null
    // when it has none: 160 x 120 at 120 Hz, 382 x 288 at 80 Hz or 640 x 480 at 30 Hz.
    static const VirtualLayout* LayoutOfWidth(uint32_t width);
    const std::string& ConfigFile() const { return m_configFile; }
    // The virtual bus's tables, through which a program reaches this camera.
    static CameraSeams Seams();
    // Where this demo's files are.
    calorix::ImagerSetup Setup() const;
    // The camera's sensor, once prepared: what it looks at, pixel by pixel.
    const SensorModel& Sensor() const { return *m_sensor; }
    // Unplugs the camera after the given time on a thread of its own.
    void UnplugAfter(double seconds);

    // What the camera looks at: walls from 28 degrees C under the ceiling to 21 at the floor, a
    // window (6 to 10) above a radiator (48 to 52) on the left, a person (face 34, clothes 30 to
    // 28) in the middle, a device (40 to 45) on the right above a desk at room temperature, the mug
    // swinging over the desk and the drink near the floor.
    static Scene DemoScene();

private:
    bool MakeDirectory();
    bool WriteFiles(const CalibrationSet& set);

    std::string m_directory;
    // Held while the directory is in use.
    int m_lock = -1;
    std::string m_configFile;
    std::shared_ptr<VirtualCamera> m_camera;
    std::shared_ptr<const SensorModel> m_sensor;
    std::thread m_unplug;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

#endif
