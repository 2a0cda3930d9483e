// The HID seam of the virtual cameras: a table of the hidapi calls of the camera transport, served
// by the virtual cameras of this process (the registry is the bus it enumerates). A program runs
// its cameras on it with SelectHid(&VirtualHid::Calls()).
#ifndef IMGPROC_SIM_VIRTUALHID_H
#define IMGPROC_SIM_VIRTUALHID_H

#include "HidCalls.h"

class VirtualHid {
public:
    static const HidCalls& Calls();
};

#endif
