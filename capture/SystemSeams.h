// The machine's side of the capture seams (CaptureSeams.h): the C library's calls of a
// Video4Linux2 node, and libudev's search for video nodes.
#ifndef IMGPROC_CAPTURE_SYSTEMSEAMS_H
#define IMGPROC_CAPTURE_SYSTEMSEAMS_H

#include "CaptureSeams.h"

const V4L2Calls& SystemV4L2();
const UdevCalls& SystemUdev();

#endif
