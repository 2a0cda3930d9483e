/*
 * Keeps one process-wide list of shared camera pointers behind a mutex. Lookups and copies hold
 * the lock briefly, while unplugging a camera and forgetting its video node happen outside it.
 */
#include "VirtualCameraRegistry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "VirtualV4L2.h"

namespace {

std::mutex& RegistryMutex() {
    // Built at first use, so a camera may be added while other static objects are still being
    // constructed.
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<VirtualCamera>>& RegistryList() {
    static std::vector<std::shared_ptr<VirtualCamera>> cameras;
    return cameras;
}

}  // namespace

void VirtualCameraRegistry::Add(const std::shared_ptr<VirtualCamera>& camera) {
    if (!camera) return;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& list = RegistryList();
    // Adding the same camera twice leaves one entry, in its first position.
    if (std::find(list.begin(), list.end(), camera) == list.end()) list.push_back(camera);
}

void VirtualCameraRegistry::Remove(const std::shared_ptr<VirtualCamera>& camera) {
    if (!camera) return;
    camera->Unplug();
    VirtualV4L2::Forget(*camera);
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& list = RegistryList();
    list.erase(std::remove(list.begin(), list.end(), camera), list.end());
}

void VirtualCameraRegistry::Clear() {
    std::vector<std::shared_ptr<VirtualCamera>> removed;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        // Takes the whole list under the lock; the swapped-out pointers keep the cameras alive for
        // the calls below.
        removed.swap(RegistryList());
    }
    for (const auto& camera : removed) {
        camera->Unplug();
        VirtualV4L2::Forget(*camera);
    }
}

std::vector<std::shared_ptr<VirtualCamera>> VirtualCameraRegistry::Cameras() {
    // Returns a copy, so callers can loop without the lock while the list changes.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return RegistryList();
}

std::shared_ptr<VirtualCamera> VirtualCameraRegistry::FindByPath(const char* path) {
    if (!path) return nullptr;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (const auto& camera : RegistryList())
        if (camera->Path() == path) return camera;
    return nullptr;
}
