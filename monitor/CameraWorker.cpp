/*
 * Keeps one camera measuring on a thread of its own and turns its frames into alarm events,
 * measurements, snapshots and stream pictures. Run opens the camera, RunFrames reads it until a
 * read fails, and Run then closes it and tries again. Settings from another thread wait in m_next
 * until TakePending picks them up between frames or attempts, so the camera and its analysis are
 * used by the camera's thread alone. m_mutex guards that handover, the stop flag and the stream
 * handles. The link must exist before the thread starts and outlive it, which Start and Stop see
 * to.
 */
#include "CameraWorker.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "Log.h"
#include "Payloads.h"
#include "SnapshotWriter.h"
#include "VirtualCameraRegistry.h"

namespace {

constexpr int kReadTimeoutMs = 1000;
// The wait before opening a camera again grows from the first to the last.
constexpr double kFirstRetry = 0.25;
constexpr double kLastRetry = 2.0;
// A goodbye to the broker takes at most this long.
constexpr double kFinishSeconds = 2.0;
// Frame timestamps are divided by this to give seconds: 25,000,000 becomes 2.5.
constexpr double kUnitsPerSecond = 1e7;
// Virtual cameras without a serial of their own get one from here on.
constexpr uint32_t kFirstVirtualSerial = 30001;

// Virtual cameras are plugged in one at a time, each with a serial no other has.
std::mutex g_plugging;

Scene SceneOf(const SceneConfig& s) {
    if (s.room) return VirtualDemo::DemoScene();
    Scene scene = Scene::Uniform(s.background);
    for (const SceneConfig::Disc& d : s.discs) scene = scene.WithSpot({d.x, d.y, d.radius, d.celsius});
    // Each call builds on the scene so far, so the objects stack: with two of them, the second
    // moves over a scene that already holds the discs and the first.
    for (const SceneConfig::Crossing& c : s.crossing)
        scene = Scene::MovingObject(scene, c.celsius, c.y, c.radius, c.speed);
    return scene;
}

// The mask is handed on as a pointer into the AreaConfig, which must stay alive and unchanged
// while the result is in use. An empty mask becomes null.
tcap_area ToArea(const AreaConfig& a) {
    tcap_area area = AreaMeasurements::DefaultArea();
    area.rect = a.rect;
    area.mode = a.mode;
    area.frames = a.frames;
    area.mask = a.mask.empty() ? nullptr : a.mask.data();
    area.alarm_above = a.alarm.above;
    area.alarm_below = a.alarm.below;
    area.hysteresis = a.alarm.hysteresis;
    return area;
}

bool DrivesOutput(const CameraConfig& c) {
    return std::any_of(c.areas.begin(), c.areas.end(), [](const AreaConfig& a) { return a.alarm.output; });
}

bool TakesSnapshots(const CameraConfig& c) {
    return std::any_of(c.areas.begin(), c.areas.end(), [](const AreaConfig& a) { return a.alarm.snapshot; });
}

// What the camera's picture cannot take, said before anything changes: areas and the spot size
// beyond the picture.
bool Fits(const CameraConfig& c, uint32_t width, uint32_t height, std::string* why) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " image";
    for (const AreaConfig& a : c.areas) {
        // right and bottom are exclusive, so an area may end exactly at the picture's edge: with
        // 160 columns, right = 160 passes and 161 is refused.
        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        const char* key = a.rect.right > w ? "right" : a.rect.bottom > h ? "bottom" : nullptr;
        if (key != nullptr) {
            *why = a.where + ".rect." + key + ": " + std::to_string(key[0] == 'r' ? a.rect.right : a.rect.bottom) +
                   " is outside the " + size;
            return false;
        }
    }
    if (c.spots.size > std::min(width, height)) {
        *why = c.where + ".spots.size: " + std::to_string(c.spots.size) + " is larger than the " + size;
        return false;
    }
    return true;
}

}  // namespace

CameraWorker::CameraWorker(const CameraConfig& camera, const Service& service)
    : m_config(camera), m_service(service) {}

CameraWorker::~CameraWorker() { Stop("the service stopped"); }

std::string CameraWorker::Topic(const std::string& leaf) const {
    return m_service.config->topicPrefix + "/" + m_config.name + "/" + leaf;
}

bool CameraWorker::Start(std::string* error) {
    const MonitorConfig& service = *m_service.config;
    // Each camera has a client id of its own, since a broker drops the older of two connections
    // that share one. The will keeps a default time, as the moment of a loss is not known yet.
    m_link = std::make_unique<BrokerLink>(
        service.broker, m_service.password, service.broker.clientId + "-" + m_config.name, Topic("status"),
        payloads::Offline(m_config.name, "the service lost its connection to the broker", {}));
    if (!m_link->Start(error)) return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// If an earlier change is still waiting, the newer one replaces it and the earlier is never
// applied. The notify also cuts short the wait before a retry.
void CameraWorker::Reconfigure(const CameraConfig& camera) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next = camera;
        m_pending = true;
    }
    m_wake.notify_all();
}

void CameraWorker::Stop(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Joined before the link says goodbye: the thread may still be publishing through m_link, and
    // a status from it must not follow the final offline one.
    if (m_thread.joinable()) m_thread.join();
    if (m_link) {
        m_link->Finish(payloads::Offline(m_config.name, reason, payloads::WallClock::now()), kFinishSeconds);
        m_link.reset();
    }
    if (m_service.rtsp != nullptr && m_streams.colour) m_service.rtsp->Unmount(m_config.name);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams = {};
}

double CameraWorker::CpuSeconds() const {
    timespec t{};
    if (!m_haveCpuClock || clock_gettime(m_cpuClock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One frame taken by both feeds counts as two. Only the colour handle is tested, so the two
// handles must be set and cleared together.
uint64_t CameraWorker::FramesStreamed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.colour ? m_streams.colour->Pushed() + m_streams.radiometric->Pushed() : 0;
}

uint64_t CameraWorker::FramesNotStreamed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.colour ? m_streams.colour->Dropped() + m_streams.radiometric->Dropped() : 0;
}

// The condition is tested before sleeping, so a stop or change announced earlier is not missed,
// and Wait(0.0) is a plain look at the stop flag. A waiting change gives true, just as a timeout
// does.
bool CameraWorker::Wait(double seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_stop || m_pending; });
    return !m_stop;
}

// A camera that keeps failing for one reason is logged and published once, with the time of the
// first failure. Open clears m_lastReason, so the same reason counts again after the camera was
// back.
void CameraWorker::Offline(const std::string& reason) {
    if (reason == m_lastReason) return;
    LogMessage(llWarning, "camera %s offline: %s", m_config.name.c_str(), reason.c_str());
    m_link->SetStatus(payloads::Offline(m_config.name, reason, payloads::WallClock::now()));
    m_lastReason = reason;
}

void CameraWorker::Run() {
    m_haveCpuClock = pthread_getcpuclockid(pthread_self(), &m_cpuClock) == 0;
    if (m_config.isVirtual && !PlugVirtual()) {
        Offline("the virtual camera cannot be set up");
        Wait(1e9);
    }
    double retry = kFirstRetry;
    while (Wait(0.0)) {
        TakePending();
        std::string why;
        if (!Open(&why)) {
            m_camera.reset();
            Offline(why);
            Wait(retry);
            retry = std::min(retry * 2.0, kLastRetry);
            continue;
        }
        retry = kFirstRetry;
        RunFrames();
        m_camera.reset();
    }
    m_haveCpuClock = false;
}

bool CameraWorker::PlugVirtual() {
    // Held to the end, so that no other worker looks for a free serial between this one's choice
    // and its Prepare.
    std::lock_guard<std::mutex> lock(g_plugging);
    uint32_t serial = m_config.serial;
    const auto taken = [](uint32_t s) {
        for (const auto& camera : VirtualCameraRegistry::Cameras())
            if (camera->SerialNumber() == s) return true;
        return false;
    };
    // Serial 0 means none was configured: the search goes up from 30001, and with 30001 and 30002
    // taken it ends at 30003.
    if (serial == 0)
        for (serial = kFirstVirtualSerial; taken(serial); ++serial) {
        }
    if (taken(serial)) return false;
    m_virtualSerial = serial;
    m_virtual = std::make_unique<VirtualDemo>();
    m_virtual->SetScene(SceneOf(m_config.scene));
    return m_virtual->Prepare(true, 0, serial, VirtualDemo::LayoutOfWidth(m_config.width), m_config.loopFrames);
}

bool CameraWorker::Open(std::string* why) {
    CameraSession::Options o;
    o.opticsGiven = true;
    o.fov = m_config.fov;
    o.rangeMin = m_config.rangeMin;
    o.rangeMax = m_config.rangeMax;
    o.caliDirectory = m_config.caliDir;
    o.configDirectory = m_config.configDir;
    o.serial = m_config.serial;
    if (m_virtual) {
        const calorix::ImagerSetup setup = m_virtual->Setup();
        o.serial = m_virtualSerial;
        o.seams = VirtualDemo::Seams();
        o.caliDirectory = setup.caliDirectory;
        o.configDirectory = setup.configDirectory;
        o.applDirectory = setup.applDirectory;
    }
    m_camera = std::make_unique<CaptureCamera>();
    // The geometry is set before Width and Height are asked for, since rotation and zoom can
    // change the picture size that Fits and the buffers go by.
    if (m_camera->Open(o, true) != TCAP_OK || m_camera->SetGeometry(m_config.geometry) != TCAP_OK) {
        *why = m_camera->Error();
        return false;
    }
    if (!Fits(m_config, m_camera->Width(), m_camera->Height(), why) || !Apply(m_config, why)) {
        *why = "configuration refused: " + *why;
        return false;
    }
    const size_t pixels = static_cast<size_t>(m_camera->Width()) * m_camera->Height();
    m_centikelvin.assign(pixels, 0);
    m_rgb.assign(pixels * 3, 0);
    // Mounted at the first successful opening only; a camera that comes back goes on with the same
    // feeds.
    if (m_config.rtsp && m_service.rtsp != nullptr && !m_streams.colour) {
        RtspServer::Streams streams =
            m_service.rtsp->Mount(m_config.name, m_camera->Width(), m_camera->Height(), m_camera->FrameRate());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streams = streams;
    }
    const payloads::CameraFacts facts{m_camera->Serial(), m_camera->Width(), m_camera->Height(), m_camera->FrameRate()};
    m_link->SetStatus(payloads::Online(m_config.name, facts, payloads::WallClock::now()));
    LogMessage(llInfo, "camera %s online (serial %u, %u x %u)", m_config.name.c_str(), facts.serial, facts.width,
               facts.height);
    m_lastReason.clear();
    m_nextPublish = Clock::now();
    return true;
}

bool CameraWorker::Apply(const CameraConfig& c, std::string* why) {
    CaptureCamera& camera = *m_camera;
    std::vector<float> xy;
    for (const PointConfig& p : c.points) xy.insert(xy.end(), {p.x, p.y});
    // The chain stops at the first setting refused, so Error below still tells of that one. The
    // output is set to the level m_output stands for, so a reopened camera gets its alarm level
    // again.
    const bool applied =
        camera.SetEmissivity(c.emissivity, c.surroundings) == TCAP_OK && camera.SetPalette(c.palette.c_str()) == TCAP_OK &&
        camera.SetColourRange(c.colourRange, c.colourMin, c.colourMax) == TCAP_OK &&
        camera.SetSpotSearch(c.spots.size) == TCAP_OK && camera.SetSpotWindow(c.spots.low, c.spots.high) == TCAP_OK &&
        camera.SetSpotMarkers(c.spots.markers) == TCAP_OK && camera.SetColourBar(c.rtsp) == TCAP_OK &&
        camera.SetPoints(xy.data(), static_cast<int32_t>(c.points.size())) == TCAP_OK &&
        (!DrivesOutput(c) || camera.SetProcessOutput(m_output ? c.outputAlarm : c.outputNormal) == TCAP_OK);
    if (!applied) {
        *why = c.where + ": " + camera.Error();
        return false;
    }
    return ApplyAreas(c, why);
}

// Areas that stay as they were keep their measurement and alarm; one that changed starts again,
// and one that is gone leaves the broker's retained state with it.
bool CameraWorker::ApplyAreas(const CameraConfig& c, std::string* why) {
    // before[i] is read as the settings of m_areas[i], so during a change between frames m_config
    // must stay as it was until Apply has returned.
    const std::vector<AreaConfig> before = m_areas.empty() ? std::vector<AreaConfig>() : m_config.areas;
    std::vector<AreaSlot> slots(c.areas.size(), AreaSlot{-1, {}});
    // Going from areas A, B to B, C: A is removed, B's slot moves from index 1 to 0 with its id
    // and value, and C has id -1 until it is added below.
    for (size_t i = 0; i < m_areas.size(); ++i) {
        const auto same = std::find(c.areas.begin(), c.areas.end(), before[i]);
        if (same != c.areas.end() && slots[same - c.areas.begin()].id < 0) {
            slots[same - c.areas.begin()] = m_areas[i];
            continue;
        }
        m_camera->RemoveArea(m_areas[i].id);
        // An area with the same name but other settings keeps its topic, so the retained state is
        // not cleared. If its alarm was in, an out event is sent, because the changed area starts
        // again.
        const bool kept = std::any_of(c.areas.begin(), c.areas.end(), [&](const AreaConfig& a) { return a.name == before[i].name; });
        if (!kept) m_link->ClearState(Topic("alarms/" + before[i].name));
        if (kept && m_alarms.In(i)) {
            const payloads::Alarm out{&before[i].name, false, m_areas[i].value.alarm == TCAP_ALARM_ABOVE,
                                      m_areas[i].value.value, before[i].alarm.above, payloads::WallClock::now(),
                                      m_areas[i].value.timestamp / kUnitsPerSecond};
            m_link->Event(Topic("alarms/" + before[i].name), payloads::AlarmEvent(m_config.name, out));
        }
    }
    m_areas.clear();
    // m_areas is rebuilt in the order of c.areas, because Measure and Publish use one index for
    // the slot, the settings and the alarm.
    for (size_t j = 0; j < c.areas.size(); ++j) {
        if (slots[j].id < 0 && m_camera->AddArea(ToArea(c.areas[j]), &slots[j].id) != TCAP_OK) {
            *why = c.areas[j].where + ": " + m_camera->Error();
            return false;
        }
        m_areas.push_back(slots[j]);
    }
    m_alarms.Configure(c.areas);
    return true;
}

bool CameraWorker::TakePending() {
    CameraConfig next;
    {
        // Only the handover is under the lock; the camera calls below run without it, so a caller
        // of Reconfigure does not wait for the camera.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pending) return false;
        next = std::move(m_next);
        m_pending = false;
    }
    if (m_camera) {
        std::string why;
        if (!Fits(next, m_camera->Width(), m_camera->Height(), &why) || !Apply(next, &why)) {
            LogMessage(llError, "camera %s keeps its settings: %s", m_config.name.c_str(), why.c_str());
            return false;
        }
    }
    m_config = std::move(next);
    return true;
}

void CameraWorker::RunFrames() {
    tcap_frame_info info{};
    while (Wait(0.0)) {
        TakePending();
        // A snapshot needs the frame's temperatures and colours, whether a client watches or not.
        const bool snapshots = m_service.snapshots != nullptr && TakesSnapshots(m_config);
        uint8_t* rgb = m_streams.colour && m_streams.colour->Wanted() ? m_streams.colour->Begin() : nullptr;
        auto* centikelvin = m_streams.radiometric && m_streams.radiometric->Wanted()
                                ? reinterpret_cast<uint16_t*>(m_streams.radiometric->Begin())
                                : nullptr;
        if (rgb == nullptr && snapshots) rgb = m_rgb.data();
        if (centikelvin == nullptr && snapshots) centikelvin = m_centikelvin.data();
        const int rc = m_camera->Read(kReadTimeoutMs, {nullptr, centikelvin, nullptr, rgb, &info});
        if (rc != TCAP_OK) {
            if (m_streams.colour) m_streams.colour->Drop();
            if (m_streams.radiometric) m_streams.radiometric->Drop();
            // A timeout is no failure: the loop looks for a stop or new settings and reads again.
            // Any other code ends it, and Run reopens the camera.
            if (rc == TCAP_E_TIMEOUT) continue;
            Offline(m_camera->Error());
            return;
        }
        ++m_frames;
        // Comes before the pushes, as the pictures may lie in the feeds' own buffers and a
        // snapshot still reads them here.
        Measure(info, centikelvin, rgb);
        if (m_streams.colour) m_streams.colour->Push();
        if (m_streams.radiometric) m_streams.radiometric->Push();
        if (Clock::now() >= m_nextPublish) {
            Publish(info);
            // Counting from the due time, not from now, avoids drift: with an interval of 1 s and
            // 10.0 due, a frame at 10.03 sets 11.0. After a gap the due time is brought up to now,
            // so missed measurements do not follow in a burst: 11.0 due and a frame at 13.5 give
            // 13.5, not 12.0.
            m_nextPublish += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(m_service.config->publishInterval));
            if (m_nextPublish < Clock::now()) m_nextPublish = Clock::now();
        }
    }
}

void CameraWorker::Measure(const tcap_frame_info& info, const uint16_t* centikelvin, const uint8_t* rgb) {
    for (size_t i = 0; i < m_areas.size(); ++i) {
        AreaSlot& slot = m_areas[i];
        m_camera->GetArea(slot.id, &slot.value);
        AlarmTracker::Change change{};
        if (!m_alarms.Update(i, slot.value.alarm, slot.value.value, info.timestamp, &change)) continue;
        UpdateOutput();
        const AreaConfig& area = m_config.areas[i];
        const payloads::Alarm event{&area.name, change.in, change.above, change.value, change.threshold,
                                    payloads::WallClock::now(), info.timestamp / kUnitsPerSecond};
        m_link->Event(Topic("alarms/" + area.name), payloads::AlarmEvent(m_config.name, event));
        LogMessage(llInfo, "camera %s, area %s: alarm %s at %.2f C", m_config.name.c_str(), area.name.c_str(),
                   change.in ? "in" : "out", change.value);
        if (change.in && area.alarm.snapshot && m_service.snapshots != nullptr && centikelvin != nullptr && rgb != nullptr)
            m_service.snapshots->Take(m_config.name, area.name, event.time, centikelvin, rgb, m_camera->Width(),
                                      m_camera->Height());
    }
}

// The camera's output follows its alarms before the bus hears of them.
void CameraWorker::UpdateOutput() {
    // m_output is the level last asked for, so the camera is written to only when the wanted level
    // differs, not for every area that changes.
    if (!DrivesOutput(m_config) || m_alarms.OutputWanted() == m_output) return;
    m_output = !m_output;
    if (m_camera->SetProcessOutput(m_output ? m_config.outputAlarm : m_config.outputNormal) != TCAP_OK)
        LogMessage(llWarning, "camera %s: %s", m_config.name.c_str(), m_camera->Error().c_str());
}

void CameraWorker::Publish(const tcap_frame_info& info) {
    payloads::Measurement m{};
    m.time = payloads::WallClock::now();
    m.frameTime = info.timestamp / kUnitsPerSecond;
    m.counter = info.counter;
    for (size_t i = 0; i < m_areas.size(); ++i) {
        const tcap_area_value& v = m_areas[i].value;
        m.areas.push_back({&m_config.areas[i].name, v.value, v.min, v.mean, v.max, m_alarms.In(i)});
    }
    // NAN to begin with, so a point the camera gives no value for does not read as 0 degrees.
    std::vector<float> points(m_config.points.size(), NAN);
    m_camera->GetPoints(points.data(), static_cast<int32_t>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        m.points.push_back({&m_config.points[i].name, m_config.points[i].x, m_config.points[i].y, points[i]});
    m.spots = m_config.spots.size > 0;
    if (m.spots) {
        tcap_spot hot{}, cold{};
        m_camera->GetSpots(&hot, &cold);
        m.hot = {hot.found != 0, hot.x, hot.y, hot.celsius};
        m.cold = {cold.found != 0, cold.x, cold.y, cold.celsius};
    }
    m_camera->FramesLost(nullptr, &m.framesLost);
    m.dropped = m_link->MeasurementsDropped();
    m_link->Measurement(Topic("measurements"), payloads::Measure(m_config.name, m));
}
