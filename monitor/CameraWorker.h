// One camera of the service on a thread of its own: opens it (a virtual camera is plugged in
// once and then opened as a camera of the machine is), sets up its analysis, and runs its frames:
// the areas' alarms after their minimum duration go out as events (with the process-interface
// output and a snapshot where configured), measurements at the publish interval, and the frames
// to the RTSP feeds while clients watch. A camera that fails (unplugged, frozen, never found) is
// reported offline with the reason and opened again, with a growing wait, until it is back; no
// other camera waits for it. Nothing on the frame path waits for the broker, the RTSP clients or
// the disk.
#ifndef IMGPROC_MONITOR_CAMERAWORKER_H
#define IMGPROC_MONITOR_CAMERAWORKER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AlarmTracker.h"
#include "BrokerLink.h"
#include "CaptureCamera.h"
#include "MonitorConfig.h"
#include "RtspServer.h"
#include "VirtualDemo.h"

class SnapshotWriter;

class CameraWorker {
public:
    // What the cameras of a service share.
    struct Service {
        const MonitorConfig* config;  // for the broker, the prefix and the interval
        std::string password;
        RtspServer* rtsp;             // null: no streams
        SnapshotWriter* snapshots;    // null: no snapshots
    };

    CameraWorker(const CameraConfig& camera, const Service& service);
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    // Connects to the broker and starts the camera's thread; false with the reason when the
    // broker's client cannot be set up.
    bool Start(std::string* error);
    // New analysis settings for the same camera, taken between two frames; settings the camera
    // refuses leave those before in place, with the reason in the log.
    void Reconfigure(const CameraConfig& camera);
    // Ends the thread and publishes the camera offline with the reason.
    void Stop(const std::string& reason);

    const std::string& Name() const { return m_config.name; }
    // CPU time of the camera's thread so far, seconds.
    double CpuSeconds() const;
    uint64_t Frames() const { return m_frames.load(); }
    // Frames handed to the RTSP streams (both counted), and those they could not take.
    uint64_t FramesStreamed() const;
    uint64_t FramesNotStreamed() const;

private:
    using Clock = std::chrono::steady_clock;
    struct AreaSlot {
        int32_t id;
        tcap_area_value value;
    };

    void Run();
    bool PlugVirtual();
    bool Open(std::string* why);
    bool Apply(const CameraConfig& config, std::string* why);
    bool ApplyAreas(const CameraConfig& config, std::string* why);
    void RunFrames();
    bool TakePending();
    void Measure(const tcap_frame_info& info, const uint16_t* centikelvin, const uint8_t* rgb);
    void UpdateOutput();
    void Publish(const tcap_frame_info& info);
    void Offline(const std::string& reason);
    // Waits that long unless stopped or reconfigured meanwhile; false once stopped.
    bool Wait(double seconds);
    std::string Topic(const std::string& leaf) const;

    CameraConfig m_config;
    Service m_service;
    std::unique_ptr<BrokerLink> m_link;
    std::unique_ptr<VirtualDemo> m_virtual;
    uint32_t m_virtualSerial = 0;
    std::unique_ptr<CaptureCamera> m_camera;
    std::vector<AreaSlot> m_areas;
    AlarmTracker m_alarms;
    bool m_output = false;
    RtspServer::Streams m_streams;
    std::vector<uint16_t> m_centikelvin;
    std::vector<uint8_t> m_rgb;
    Clock::time_point m_nextPublish;
    std::string m_lastReason;

    std::thread m_thread;
    clockid_t m_cpuClock{};
    std::atomic<bool> m_haveCpuClock{false};
    std::atomic<uint64_t> m_frames{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_pending = false;
    CameraConfig m_next;
};

#endif
