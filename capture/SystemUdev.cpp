/*
 * Lists the machine's video4linux devices through libudev and hands each one's node path to a
 * visitor, with the ids and serial of the USB device above it where there is one. The walk ends
 * when the visitor returns false or the list is done, and SystemUdev() offers it as a table of
 * calls.
 */
#include <libudev.h>

#include "SystemSeams.h"

namespace {

// Visits one enumerated device; false when the visitor asks to stop.
bool VisitDevice(udev* context, const char* syspath, VideoNodeVisitor visit, void* visitContext) {
    udev_device* dev = udev_device_new_from_syspath(context, syspath);
    if (dev == nullptr) return true;
    VideoNodeEntry entry{udev_device_get_devnode(dev), nullptr, nullptr, nullptr};
    // The parent belongs to dev and is released with it.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
        entry.idVendor = udev_device_get_sysattr_value(usb, "idVendor");
        entry.idProduct = udev_device_get_sysattr_value(usb, "idProduct");
        entry.serial = udev_device_get_sysattr_value(usb, "serial");
    }
    // The strings in entry belong to dev, so the visit comes before the unref; a visitor that
    // wants to keep one has to copy it.
    const bool goOn = visit(entry, visitContext);
    udev_device_unref(dev);
    return goOn;
}

void ForEachVideoNode(VideoNodeVisitor visit, void* visitContext) {
    udev* context = udev_new();
    if (context == nullptr) return;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate != nullptr) {
        udev_enumerate_add_match_subsystem(enumerate, "video4linux");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            if (!VisitDevice(context, udev_list_entry_get_name(entry), visit, visitContext)) break;
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
}

}  // namespace

const UdevCalls& SystemUdev() {
    static const UdevCalls calls{ForEachVideoNode};
    return calls;
}
