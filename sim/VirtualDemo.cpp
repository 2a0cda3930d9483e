#include "VirtualDemo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "Linux_IO.h"
#include "Log.h"
#include "RemoveTree.h"
#include "SensorModel.h"
#include "VirtualCameraRegistry.h"
#include "VirtualHid.h"
#include "VirtualUdev.h"
#include "VirtualV4L2.h"

#include <unistd.h>

namespace {

// Each demo's files are in a folder of its own below /tmp, which holds a lock for as long as
// its program runs; a program that ended without removing its folder (killed) leaves the lock free.
constexpr const char* kTemporaryFolder = "/tmp";
constexpr const char* kFolderPrefix = "imager_virtual_";
constexpr const char* kLockFile = ".lock";

// Whether the program that made the folder has ended: its lock is free (and is then held until
// *lock is closed). A folder without a lock file is left alone: it is being made, or a program
// that takes no lock uses it.
bool Abandoned(const std::string& folder, int* lock) {
    *lock = open((folder + "/" + kLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return *lock >= 0 && flock(*lock, LOCK_EX | LOCK_NB) == 0;
}

// Removes the folders that demos of this user left behind.
void RemoveLeftovers() {
    DIR* dir = opendir(kTemporaryFolder);
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kFolderPrefix, std::strlen(kFolderPrefix)) != 0) continue;
        const std::string folder = std::string(kTemporaryFolder) + "/" + entry->d_name;
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        int lock = -1;
        if (Abandoned(folder, &lock)) RemoveTree(folder);
        if (lock >= 0) close(lock);
    }
    closedir(dir);
}

std::string ViewerXml() {
    return "<imager>\n<fov>" + std::to_string(CalibrationSet::Fov) + "</fov>\n<temperature><min>" +
           std::to_string(static_cast<int>(VirtualDemo::RangeMin)) + "</min><max>" +
           std::to_string(static_cast<int>(VirtualDemo::RangeMax)) + "</max></temperature>\n</imager>\n";
}

}  // namespace

const VirtualDemo::Swing VirtualDemo::Mug{{0.64, 0.62, 0.08, HotObject}, 0.06, 6.0};
const VirtualDemo::Swing VirtualDemo::Drink{{0.82, 0.9, 0.06, ColdObject}, 0.1, 9.0};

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
    if (m_lock >= 0) close(m_lock);
}

Scene VirtualDemo::DemoScene() {
    return Scene::VerticalGradient(28.0, 21.0)
        .WithPeak({0.15, 0.55, 0.2, 33.0})                // the radiator's warmth on the wall
        .WithBox({0.04, 0.08, 0.26, 0.48}, 6.0, 10.0)     // window
        .WithBox({0.04, 0.58, 0.26, 0.70}, 48.0, 52.0)    // radiator
        .WithBox({0.32, 0.50, 0.50, 1.00}, 30.0, 28.0)    // the person's clothes
        .WithSpot({0.41, 0.36, 0.10, 34.0})               // and face
        .WithBox({0.74, 0.28, 0.94, 0.56}, 40.0, 45.0)    // device
        .WithBox({0.55, 0.72, 1.00, 0.80}, Background, Background)  // desk
        .WithSwingingSpot(Mug.spot, Mug.amplitude, Mug.period)
        .WithSwingingSpot(Drink.spot, Drink.amplitude, Drink.period);
}

bool VirtualDemo::MakeDirectory() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string folder = std::string(kTemporaryFolder) + "/" + kFolderPrefix + "XXXXXX";
        if (mkdtemp(&folder[0]) == nullptr) return false;
        const std::string lockFile = folder + "/" + kLockFile;
        const int lock = open(lockFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Another demo's clean-up may take the new lock before this one does and remove the
        // folder: the lock held must still be the folder's.
        struct stat held {}, named {};
        if (lock >= 0 && flock(lock, LOCK_EX) == 0 && fstat(lock, &held) == 0 && stat(lockFile.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_directory = folder;
            m_lock = lock;
            return true;
        }
        if (lock >= 0) close(lock);
    }
    return false;
}

bool VirtualDemo::WriteFiles(const CalibrationSet& set) {
    RemoveLeftovers();
    if (!MakeDirectory()) return false;
    m_configFile = m_directory + "/imager.xml";
    const std::string viewer = ViewerXml();
    return set.Write(m_directory) && WriteFileAtomic(m_configFile, viewer.data(), viewer.size());
}

const VirtualLayout* VirtualDemo::LayoutOfWidth(uint32_t width) {
    if (width == 0) return &FormatFileWriter::Layouts().front();
    for (const VirtualLayout& l : FormatFileWriter::Layouts())
        if (static_cast<uint32_t>(l.width) == width && l.subframes.size() == 1 &&
            l.metadata == VirtualLayout::statusRecord)
            return &l;
    return nullptr;
}

bool VirtualDemo::Prepare(bool realTime, uint64_t freezeAfterFrames, uint32_t serial, const VirtualLayout* chosen,
                          uint32_t loopFrames) {
    const VirtualLayout& layout = chosen != nullptr ? *chosen : FormatFileWriter::Layouts().front();
    const CalibrationSet set(serial, layout.width, layout.height);
    if (!WriteFiles(set)) {
        LogMessage(llError, "cannot write the virtual camera's files");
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
    node.loopFrames = loopFrames;
    node.source = [sensor](const VirtualStream::SensorFrame& frame, uint16_t* image) { sensor->Render(frame, image); };
    VirtualV4L2::Configure(*m_camera, node);
    m_camera->SetAutoFlagPeriod(FlagPeriodFrames);
    VirtualCameraRegistry::Add(m_camera);
    return true;
}

CameraSeams VirtualDemo::Seams() {
    CameraSeams seams;
    seams.hid = &VirtualHid::Calls();
    seams.v4l2 = &VirtualV4L2::Calls();
    seams.udev = &VirtualUdev::Calls();
    return seams;
}

calorix::ImagerSetup VirtualDemo::Setup() const {
    calorix::ImagerSetup setup;
    setup.configDirectory = m_directory;
    setup.applDirectory = m_directory;
    setup.caliDirectory = m_directory;
    return setup;
}

void VirtualDemo::UnplugAfter(double seconds) {
    if (m_unplug.joinable() || !m_camera) return;
    m_unplug = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        if (!m_wake.wait_until(lock, until, [this] { return m_stop; })) m_camera->Unplug();
    });
}
