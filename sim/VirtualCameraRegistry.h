// The virtual cameras plugged into this process, in the order they were added: the bus that the
// hidapi stand-in enumerates.
#ifndef IMGPROC_SIM_VIRTUALCAMERAREGISTRY_H
#define IMGPROC_SIM_VIRTUALCAMERAREGISTRY_H

#include <memory>
#include <vector>

#include "VirtualCamera.h"

class VirtualCameraRegistry {
public:
    static void Add(const std::shared_ptr<VirtualCamera>& camera);
    // Removing a camera unplugs it and forgets the settings of its video node; handles still
    // open on it fail from then on.
    static void Remove(const std::shared_ptr<VirtualCamera>& camera);
    static void Clear();
    static std::vector<std::shared_ptr<VirtualCamera>> Cameras();
    static std::shared_ptr<VirtualCamera> FindByPath(const char* path);
};

// Adds a camera for the life of a scope.
class ScopedVirtualCamera {
public:
    ScopedVirtualCamera(uint32_t serial, uint16_t hardwareRev, uint16_t firmware)
        : m_camera(std::make_shared<VirtualCamera>(serial, hardwareRev, firmware)) {
        VirtualCameraRegistry::Add(m_camera);
    }
    ~ScopedVirtualCamera() { VirtualCameraRegistry::Remove(m_camera); }
    ScopedVirtualCamera(const ScopedVirtualCamera&) = delete;
    ScopedVirtualCamera& operator=(const ScopedVirtualCamera&) = delete;

    VirtualCamera& operator*() const { return *m_camera; }
    VirtualCamera* operator->() const { return m_camera.get(); }
    const std::shared_ptr<VirtualCamera>& Get() const { return m_camera; }

private:
    std::shared_ptr<VirtualCamera> m_camera;
};

#endif
