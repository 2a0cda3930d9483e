// The seams through which a camera program reaches the machine besides HID (HidCalls.h): the
// kernel calls of a Video4Linux2 capture node, and the udev search for video nodes of USB
// devices. The capture code receives the tables; the machine's are the C library and libudev
// (SystemSeams.h of the capture layer), and the virtual camera supplies its own, so the same
// capture code runs against it unchanged.
#ifndef IMGPROC_CAPTURESEAMS_H
#define IMGPROC_CAPTURESEAMS_H

#include <cstddef>

#include <sys/select.h>
#include <sys/types.h>

#include "HidCalls.h"

struct V4L2Calls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    // Retried while interrupted by a signal.
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void* addr, size_t length);
    int (*select)(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout);
};

// One device of subsystem "video4linux" as udev lists it. The attributes are those of its parent
// USB device; each is null when the device has no USB parent or the parent lacks the attribute.
struct VideoNodeEntry {
    const char* devnode;
    const char* idVendor;
    const char* idProduct;
    const char* serial;
};

// Returns false to stop the enumeration.
using VideoNodeVisitor = bool (*)(const VideoNodeEntry& entry, void* context);

struct UdevCalls {
    // Visits the video devices in udev's enumeration order; the entry's texts are valid only
    // during the visit.
    void (*forEachVideoNode)(VideoNodeVisitor visit, void* context);
};

// The three tables a camera is reached through; null: the machine's own.
struct CameraSeams {
    const HidCalls* hid = nullptr;
    const V4L2Calls* v4l2 = nullptr;
    const UdevCalls* udev = nullptr;
};

#endif
