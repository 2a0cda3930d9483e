#include "VirtualDemo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "Linux_IO.h"
#include "RemoveTree.h"
#include "SensorModel.h"
#include "VirtualCameraRegistry.h"
#include "VirtualHid.h"
#include "VirtualUdev.h"
#include "VirtualV4L2.h"

#include <unistd.h>

namespace {

// Objects, in image heights, on the rows of the upper and the lower crosshairs, and their speeds,
// in image widths per second: 7.5 seconds into the stream (the end of a headless run of the
// default length) the hot object is under the upper right crosshair and the cold one, on its
// second crossing, under the lower left one, so that the picture shows both read.
constexpr double kObjectRadius = 0.12;
constexpr double kHotTrack = 0.25;
constexpr double kColdTrack = 0.75;
constexpr double kHotSpeed = 0.1125;
constexpr double kColdSpeed = 0.203;

// The limits are cast to int because std::to_string on a float would write -20.000000; a
// fractional limit would lose its fraction here.
std::string ViewerXml() {
    return "<imager>\n<fov>" + std::to_string(CalibrationSet::Fov) + "</fov>\n<temperature><min>" +
           std::to_string(static_cast<int>(VirtualDemo::RangeMin)) + "</min><max>" +
           std::to_string(static_cast<int>(VirtualDemo::RangeMax)) + "</max></temperature>\n</imager>\n";
}

}  // namespace

VirtualDemo::VirtualDemo() = default;

VirtualDemo::~VirtualDemo() {
    {
        // Setting the flag under the mutex keeps the timer thread from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Joined before the camera is removed, since the thread uses m_camera; destroying a joinable
    // std::thread would also end the program.
    if (m_unplug.joinable()) m_unplug.join();
    if (m_camera) VirtualCameraRegistry::Remove(m_camera);
    if (!m_directory.empty()) RemoveTree(m_directory);
}

Scene VirtualDemo::DemoScene() {
    const Scene room = Scene::Uniform(Background);
    const Scene hot = Scene::MovingObject(room, HotObject, kHotTrack, kObjectRadius, kHotSpeed);
    return Scene::MovingObject(hot, ColdObject, kColdTrack, kObjectRadius, kColdSpeed);
}

bool VirtualDemo::WriteFiles(const CalibrationSet& set) {
    char tmpl[] = "/tmp/imager_virtual_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    // Stored before anything is written, so the destructor removes the directory even when a later
    // write fails.
    m_directory = tmpl;
    m_configFile = m_directory + "/imager.xml";
    const std::string viewer = ViewerXml();
    return set.Write(m_directory) && WriteFileAtomic(m_configFile, viewer.data(), viewer.size());
}

bool VirtualDemo::Prepare(bool realTime, uint64_t freezeAfterFrames, uint32_t serial) {
    const VirtualLayout& layout = FormatFileWriter::Layouts().front();
    const CalibrationSet set(serial, layout.width, layout.height);
    if (!WriteFiles(set)) {
        std::printf("Error writing the virtual camera's files\n");
        return false;
    }
    // Shared with the pixel source, which renders on the capture thread for as long as the node
    // streams.
    auto sensor = std::make_shared<SensorModel>(set);
    sensor->SetScene(DemoScene());
    sensor->SetNetd(Netd);
    m_sensor = sensor;
    m_camera = std::make_shared<VirtualCamera>(serial, HardwareRev, Firmware);
    VirtualV4L2::NodeSettings node;
    node.layout = &layout;
    node.realTime = realTime;
    node.freezeAfterFrames = freezeAfterFrames;
    node.source = [sensor](const VirtualStream::SensorFrame& frame, uint16_t* image) { sensor->Render(frame, image); };
    VirtualV4L2::Configure(*m_camera, node);
    m_camera->SetAutoFlagPeriod(FlagPeriodFrames);
    VirtualCameraRegistry::Add(m_camera);
    return true;
}

ViewerOptions VirtualDemo::Viewer() const {
    ViewerOptions options;
    options.v4l2 = &VirtualV4L2::Calls();
    options.udev = &VirtualUdev::Calls();
    options.hid = &VirtualHid::Calls();
    options.imager.configDirectory = m_directory;
    options.imager.applDirectory = m_directory;
    options.imager.caliDirectory = m_directory;
    return options;
}

void VirtualDemo::UnplugAfter(double seconds) {
    // A thread stays joinable after it has finished, so only the first call on a prepared demo has
    // an effect.
    if (m_unplug.joinable() || !m_camera) return;
    m_unplug = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The wait returns false only if the deadline passes with m_stop still unset; a stop
        // request therefore skips the unplugging.
        if (!m_wake.wait_until(lock, until, [this] { return m_stop; })) m_camera->Unplug();
    });
}
