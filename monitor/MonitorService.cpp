/*
 * Builds the service from the bottom up and takes it down in reverse. Start copies the
 * configuration, reads the password and starts the RTSP server and the snapshot writer before the
 * cameras, since StartCamera hands each worker plain pointers to them. Reload matches workers to
 * cameras by name, so names have to be distinct.
 */
#include "MonitorService.h"

#include <algorithm>

#include "ConfigReader.h"
#include "Log.h"

MonitorService::~MonitorService() { Stop("the service stopped"); }

CameraConfig MonitorService::Adapted(const CameraConfig& camera) const {
    CameraConfig c = camera;
    if (m_allVirtual) c.isVirtual = true;
    return c;
}

bool MonitorService::StartCamera(const CameraConfig& camera, std::string* error) {
    const CameraWorker::Service service{m_config.get(), m_password, m_rtsp.get(), m_snapshots.get()};
    auto worker = std::make_unique<CameraWorker>(Adapted(camera), service);
    if (!worker->Start(error)) return false;
    m_workers.push_back(std::move(worker));
    return true;
}

// After a failure, what had already started stays up until Stop, which the destructor also calls.
bool MonitorService::Start(const MonitorConfig& config, std::string* error) {
    m_config = std::make_unique<MonitorConfig>(config);
    // A password from an earlier start must not remain when the new configuration names no
    // password file.
    m_password.clear();
    if (!config.broker.passwordFile.empty() && !ConfigReader::ReadPassword(config.broker.passwordFile, &m_password, error))
        return false;
    if (config.rtsp) {
        m_rtsp = std::make_unique<RtspServer>();
        if (!m_rtsp->Start(config.rtspAddress, config.rtspPort, error)) return false;
    }
    if (!config.snapshotDirectory.empty()) {
        m_snapshots = std::make_unique<SnapshotWriter>(config.snapshotDirectory, config.snapshotMaxBytes);
        if (!m_snapshots->Start(error)) return false;
    }
    for (const CameraConfig& camera : config.cameras)
        if (!StartCamera(camera, error)) return false;
    return true;
}

bool MonitorService::Reload(const MonitorConfig& config, std::string* error) {
    if (!m_config || !config.SameService(*m_config)) {
        Stop("the service's configuration changed");
        return Start(config, error);
    }
    std::vector<std::unique_ptr<CameraWorker>> kept;
    for (auto& worker : m_workers) {
        const auto next = std::find_if(config.cameras.begin(), config.cameras.end(),
                                       [&](const CameraConfig& c) { return c.name == worker->Name(); });
        // Found for each worker, as workers are only started from the cameras stored in m_config;
        // hence no check against end() before it is dereferenced.
        const auto before = std::find_if(m_config->cameras.begin(), m_config->cameras.end(),
                                         [&](const CameraConfig& c) { return c.name == worker->Name(); });
        if (next == config.cameras.end()) {
            worker->Stop("the camera was removed from the configuration");
        } else if (!next->SameDevice(*before)) {
            worker->Stop("the camera's configuration changed");
        } else {
            if (!next->SameAnalysis(*before) || next->where != before->where) worker->Reconfigure(Adapted(*next));
            kept.push_back(std::move(worker));
        }
    }
    m_workers = std::move(kept);
    const std::vector<CameraConfig> before = m_config->cameras;
    // Replaced only after the comparisons above, which need the old list, and in place, because
    // kept workers were given the address of this MonitorConfig.
    m_config->cameras = config.cameras;
    for (const CameraConfig& camera : config.cameras) {
        const auto running = std::find_if(m_workers.begin(), m_workers.end(),
                                          [&](const auto& w) { return w->Name() == camera.name; });
        if (running == m_workers.end() && !StartCamera(camera, error)) return false;
    }
    return true;
}

void MonitorService::Stop(const std::string& reason) {
    // Workers go first: they were given pointers to the RTSP server and the snapshot writer, which
    // are destroyed below.
    for (auto& worker : m_workers) worker->Stop(reason);
    m_workers.clear();
    if (m_rtsp) m_rtsp->Stop();
    m_rtsp.reset();
    if (m_snapshots) m_snapshots->Stop();
    m_snapshots.reset();
}
