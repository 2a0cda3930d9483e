// The monitoring service: the cameras of a configuration, each on its own worker, the RTSP server
// when the configuration has one, and the snapshot writer. A new configuration (a reload) keeps
// the cameras that stay the same camera running with their new analysis, restarts those whose
// camera changed, and starts and stops the others; a change of the broker, the topics, the RTSP
// server or the snapshots restarts every camera.
#ifndef IMGPROC_MONITOR_MONITORSERVICE_H
#define IMGPROC_MONITOR_MONITORSERVICE_H

#include <memory>
#include <string>
#include <vector>

#include "CameraWorker.h"
#include "MonitorConfig.h"
#include "RtspServer.h"
#include "SnapshotWriter.h"

class MonitorService {
public:
    // allVirtual: every camera of the configuration is a virtual camera (its serial, if any, the
    // virtual camera's), so that a configuration can be tried without the hardware.
    explicit MonitorService(bool allVirtual = false) : m_allVirtual(allVirtual) {}
    ~MonitorService();
    MonitorService(const MonitorService&) = delete;
    MonitorService& operator=(const MonitorService&) = delete;

    // False with the reason when the service cannot start (the password file, the RTSP port, the
    // snapshot directory); a camera or broker that is away is no failure.
    bool Start(const MonitorConfig& config, std::string* error);
    bool Reload(const MonitorConfig& config, std::string* error);
    // Every camera published offline with the reason, every thread ended.
    void Stop(const std::string& reason);

    const std::vector<std::unique_ptr<CameraWorker>>& Workers() const { return m_workers; }

private:
    CameraConfig Adapted(const CameraConfig& camera) const;
    bool StartCamera(const CameraConfig& camera, std::string* error);

    bool m_allVirtual;
    std::unique_ptr<MonitorConfig> m_config;
    std::string m_password;
    std::unique_ptr<RtspServer> m_rtsp;
    std::unique_ptr<SnapshotWriter> m_snapshots;
    std::vector<std::unique_ptr<CameraWorker>> m_workers;
};

#endif
