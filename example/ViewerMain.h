// The viewer program: finds the first camera, captures its video stream, feeds every frame to
// the wrapper and shows each temperature image in false colour with five measuring points.
// imager_example runs it on the machine's cameras; the demo runs it on the virtual camera.
#ifndef IMAGER_EXAMPLE_VIEWERMAIN_H
#define IMAGER_EXAMPLE_VIEWERMAIN_H

#include <cstdint>
#include <string>

#include "CaptureSeams.h"
#include "HidCalls.h"
#include "Imager.h"

struct ViewerOptions {
    const V4L2Calls* v4l2 = &SystemV4L2();
    const UdevCalls* udev = &SystemUdev();
    const HidCalls* hid = &SystemHid();
    calorix::ImagerSetup imager;
    // Off: no window (no display needed); the picture goes only to the snapshot.
    bool window = true;
    // Raw frames to process before ending; 0: until a signal or the window closes.
    uint64_t frames = 0;
    // When set, the last shown picture is written there as a PNG at the end.
    std::string snapshot;
};

// argv[1] is the XML configuration file. 0 on a regular end, -1 on any failure.
int RunViewer(int argc, char** argv, const ViewerOptions& options);

#endif
