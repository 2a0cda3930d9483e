// The udev seam of the virtual cameras: every plugged camera of the registry shows as a
// "video4linux" device whose parent USB device carries the camera's vendor, product and serial
// text (an empty serial text is a missing attribute), in the order the cameras were added.
#ifndef IMGPROC_SIM_VIRTUALUDEV_H
#define IMGPROC_SIM_VIRTUALUDEV_H

#include "CaptureSeams.h"

class VirtualUdev {
public:
    static const UdevCalls& Calls();
};

#endif
