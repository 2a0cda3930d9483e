#include "VirtualDemo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Cali.h"
#include "FlatSensor.h"
#include "FormatFileWriter.h"
#include "Linux_IO.h"
#include "VirtualCameraRegistry.h"
#include "VirtualUdev.h"
#include "VirtualV4L2.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The demo's one calibrated range and its table parameters.
const TempTableParams kParams{20, 100, 1000, 3000, 9.7};
constexpr double kObjectRadius = 0.12;  // share of the image height

std::string CaliXml() {
    char range[512];
    std::snprintf(range, sizeof range,
                  "<TemperatureRange><Fid>2100</Fid><Skim>1500</Skim><TempLo>%d</TempLo><TempHi>%d</TempHi>"
                  "<Decimal>1</Decimal><TableParams><T1>%d</T1><T3>%d</T3><E1>%d</E1><E3>%d</E3>"
                  "<Lambda>%.2f</Lambda></TableParams></TemperatureRange>",
                  static_cast<int>(VirtualDemo::RangeMin), static_cast<int>(VirtualDemo::RangeMax),
                  static_cast<int>(kParams.T1), static_cast<int>(kParams.T3), kParams.E1, kParams.E3, kParams.Lambda);
    return std::string("<CaliData>\n<Main><FlagCycles>4</FlagCycles><FlagCycles_Ignore>1</FlagCycles_Ignore></Main>\n") +
           "<Temperature><Optics>\n<OpticsDef><FOV>" + std::to_string(VirtualDemo::Fov) + "</FOV><SerNo>" +
           std::to_string(VirtualDemo::Serial) + "</SerNo><TempRanges>\n" + range +
           "\n</TempRanges></OpticsDef>\n</Optics></Temperature></CaliData>\n";
}

std::string ViewerXml() {
    return "<imager>\n<fov>" + std::to_string(VirtualDemo::Fov) + "</fov>\n<temperature><min>" +
           std::to_string(static_cast<int>(VirtualDemo::RangeMin)) + "</min><max>" +
           std::to_string(static_cast<int>(VirtualDemo::RangeMax)) + "</max></temperature>\n</imager>\n";
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteFileAtomic(path, text.data(), text.size());
}

void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = dir + "/" + name;
            struct stat st {};
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(full);
            else
                unlink(full.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Distance of (x, y) from the object at (cx, cy), in image heights.
double Distance(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

}  // namespace

VirtualDemo::VirtualDemo() = default;

VirtualDemo::~VirtualDemo() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_unplug.joinable()) m_unplug.join();
    if (m_camera) VirtualCameraRegistry::Remove(m_camera);
    if (!m_directory.empty()) RemoveTree(m_directory);
}

double VirtualDemo::SceneTemperature(int32_t x, int32_t y, int32_t width, int32_t height, double t) {
    const double h = height, px = x / h, py = y / h, span = width / h - 2 * kObjectRadius;
    // Back and forth across the image in 8 seconds (hot) and 11 seconds (cold).
    const double hotX = kObjectRadius + span * (0.5 - 0.5 * std::cos(t * 2 * M_PI / 8.0));
    const double coldX = kObjectRadius + span * (0.5 + 0.5 * std::cos(t * 2 * M_PI / 11.0));
    // A soft edge of a few pixels, so that the objects look round at low resolution.
    auto weight = [](double d) { return std::fmin(1.0, std::fmax(0.0, (kObjectRadius - d) * 40.0)); };
    const double hot = weight(Distance(px, py, hotX, 1.0 / 3.0 - 0.08));
    const double cold = weight(Distance(px, py, coldX, 2.0 / 3.0 + 0.08));
    // A gentle vertical gradient behind them.
    const double background = Background + 4.0 * (py - 0.5);
    return background + hot * (HotObject - background) + cold * (ColdObject - background);
}

VirtualStream::PixelSource VirtualDemo::Scene() const {
    return FlatSensor::Source(kParams, RangeMin, RangeMax, SceneTemperature);
}

bool VirtualDemo::WriteFiles() {
    char tmpl[] = "/tmp/imager_virtual_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    m_directory = tmpl;
    const std::string cali = m_directory + "/Cali";
    if (mkdir(cali.c_str(), 0700) != 0) return false;
    m_configFile = m_directory + "/imager.xml";
    return WriteText(cali + "/Cali-" + std::to_string(Serial) + ".xml", CaliXml()) &&
           WriteText(m_configFile, ViewerXml()) && FormatFileWriter::Write(m_directory);
}

bool VirtualDemo::Prepare() {
    if (!WriteFiles()) {
        std::printf("Error writing the virtual camera's files\n");
        return false;
    }
    m_camera = std::make_shared<VirtualCamera>(Serial, HardwareRev, Firmware);
    VirtualV4L2::NodeSettings node;
    node.realTime = true;
    node.source = Scene();
    VirtualV4L2::Configure(*m_camera, node);
    m_camera->SetAutoFlagPeriod(FlagPeriodFrames);
    VirtualCameraRegistry::Add(m_camera);
    return true;
}

ViewerOptions VirtualDemo::Viewer() const {
    ViewerOptions options;
    options.v4l2 = &VirtualV4L2::Calls();
    options.udev = &VirtualUdev::Calls();
    options.imager.configDirectory = m_directory;
    options.imager.applDirectory = m_directory;
    options.imager.caliDirectory = m_directory + "/Cali";
    return options;
}

void VirtualDemo::UnplugAfter(double seconds) {
    if (m_unplug.joinable() || !m_camera) return;
    m_unplug = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        if (!m_wake.wait_until(lock, until, [this] { return m_stop; })) m_camera->Unplug();
    });
}
