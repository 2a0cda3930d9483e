/*
 * Reports plugged virtual cameras to a visitor as video devices, taking the node path from the
 * V4L2 side so that a path found here can be opened there.
 */
#include "VirtualUdev.h"

#include <cstdio>
#include <string>

#include "Linux_IO.h"
#include "VirtualCameraRegistry.h"
#include "VirtualV4L2.h"

namespace {

// Four lower-case digits with leading zeros: 0x403 becomes "0403".
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

void ForEachVideoNode(VideoNodeVisitor visit, void* context) {
    for (const std::shared_ptr<VirtualCamera>& camera : VirtualCameraRegistry::Cameras()) {
        if (!camera->Plugged()) continue;
        const VirtualCamera::UsbIdentity id = camera->Identity();
        const std::string node = VirtualV4L2::NodePath(*camera);
        const std::string vendor = Hex4(id.vendor);
        const std::string product = Hex4(id.product);
        const std::string serial = WideToPath(id.serial.c_str());
        // The entry only points into the strings above, so it is valid just for the duration of
        // the visit.
        const VideoNodeEntry entry{node.c_str(), vendor.c_str(), product.c_str(),
                                   serial.empty() ? nullptr : serial.c_str()};
        if (!visit(entry, context)) return;
    }
}

}  // namespace

const UdevCalls& VirtualUdev::Calls() {
    static const UdevCalls calls{ForEachVideoNode};
    return calls;
}
