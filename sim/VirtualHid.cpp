/*
 * Serves the hidapi-style calls from the cameras in the registry. Enumerate builds a linked list
 * that FreeEnumeration must release, and OpenPath turns a path into a handle for Write,
 * ReadTimeout and Close. Reports themselves are handled by the camera; this code finds it and
 * passes them on.
 */
#include "VirtualHid.h"

#include <hidapi/hidapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "VirtualCameraRegistry.h"
#include "VirtualV4L2.h"

// Shares ownership, so the camera outlives its removal from the registry while a handle is open.
// The generation is the one read at opening and goes with each read and write.
struct hid_device_ {
    std::shared_ptr<VirtualCamera> camera;
    uint64_t generation;
};

namespace {

wchar_t* CopyWide(const std::wstring& s) {
    // One element more than the text, zeroed by calloc, is the terminator: "abc" takes four.
    auto* copy = static_cast<wchar_t*>(calloc(s.size() + 1, sizeof(wchar_t)));
    if (copy) wmemcpy(copy, s.c_str(), s.size());
    return copy;
}

hid_device_info* DescribeCamera(const VirtualCamera& camera) {
    auto* info = static_cast<hid_device_info*>(calloc(1, sizeof(hid_device_info)));
    if (!info) return nullptr;
    const VirtualCamera::UsbIdentity id = camera.Identity();
    info->path = strdup(camera.Path().c_str());
    info->vendor_id = id.vendor;
    info->product_id = id.product;
    info->serial_number = CopyWide(id.serial);
    info->release_number = camera.HardwareRev();
    info->manufacturer_string = CopyWide(id.manufacturer);
    info->product_string = CopyWide(id.product_name);
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

hid_device_info* Enumerate(unsigned short vendor_id, unsigned short product_id) {
    hid_device_info* head = nullptr;
    // Points at the link to fill next, which keeps the registry's order; a failed allocation
    // leaves it in place and that camera out of the list.
    hid_device_info** tail = &head;
    for (const auto& camera : VirtualCameraRegistry::Cameras()) {
        if (!camera->Plugged()) continue;
        const VirtualCamera::UsbIdentity id = camera->Identity();
        // As in hidapi, a vendor or product id of 0 matches any.
        if ((vendor_id != 0 && vendor_id != id.vendor) ||
            (product_id != 0 && product_id != id.product))
            continue;
        if (hid_device_info* info = DescribeCamera(*camera)) {
            *tail = info;
            tail = &info->next;
        }
        camera->Enumerated();
    }
    return head;
}

void FreeEnumeration(hid_device_info* devs) {
    while (devs) {
        // Read before the node is freed, as its link goes with it.
        hid_device_info* next = devs->next;
        free(devs->path);
        free(devs->serial_number);
        free(devs->manufacturer_string);
        free(devs->product_string);
        free(devs);
        devs = next;
    }
}

hid_device* OpenPath(const char* path) {
    // A null path finds no camera and so gives a null handle.
    std::shared_ptr<VirtualCamera> camera = VirtualCameraRegistry::FindByPath(path);
    if (!camera || !camera->Plugged()) return nullptr;
    return new hid_device_{camera, camera->PlugGeneration()};
}

int Write(hid_device* dev, const unsigned char* data, size_t length) {
    if (!dev) return -1;
    // The frames whose time has come happen before the command.
    VirtualV4L2::CatchUp(*dev->camera);
    return dev->camera->HidWrite(dev->generation, data, length);
}

int ReadTimeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    if (!dev) return -1;
    return dev->camera->HidRead(dev->generation, data, length, milliseconds);
}

void Close(hid_device* dev) { delete dev; }

}  // namespace

const HidCalls& VirtualHid::Calls() {
    // Filled by position: the order must match the members of HidCalls.
    static const HidCalls calls{Enumerate, FreeEnumeration, OpenPath, Write, ReadTimeout, Close};
    return calls;
}
