// The viewer program: opens the first camera in a camera session, which feeds every frame to the
// wrapper, and shows each temperature image in false colour with five measuring points.
// imager_example runs it on the machine's cameras; the demo runs it on the virtual camera.
#ifndef IMAGER_EXAMPLE_VIEWERMAIN_H
#define IMAGER_EXAMPLE_VIEWERMAIN_H

#include <cstdint>
#include <string>

#include "CameraSession.h"
#include "CommandLine.h"

struct ViewerOptions {
    // The camera and the configuration file that names its optics and range.
    CameraSession::Options camera;
    // Virtual camera only: pulls its cable after this many seconds (0: never).
    double unplugAfterSeconds = 0;
    // Off: no window (no display needed); the picture goes only to the snapshot.
    bool window = true;
    // Raw frames to process before ending; 0: until a signal or the window closes.
    uint64_t frames = 0;
    // When set, the last shown picture is written there as a PNG at the end ("-": to standard
    // output); an existing file is replaced only when allowed.
    std::string snapshot;
    bool replaceSnapshot = false;
};

// Runs the viewer once its command line has been checked. Its messages go to standard error
// (standard output stays free for a snapshot), the failures as "program: message". 0 on a regular
// end, 1 on a failure.
int RunViewer(const ViewerOptions& options, const CommandLine& line);

#endif
