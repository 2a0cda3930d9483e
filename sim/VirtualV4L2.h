// The Video4Linux2 seam of the virtual cameras: a table of the capture calls that behaves like
// the UVC capture node of a plugged virtual camera. The node offers one format ("YUYV"), one
// frame size and one frame interval: those of the camera's raw layout. It reports capture and
// streaming capabilities, refuses cropping with EINVAL as UVC devices do, grants up to a settable
// number of memory-mapped buffers, and fills each dequeued buffer with the next frame of the
// camera's raw stream. Frames are ready at once, or at the layout's frame rate in real time.
// Once the camera is unplugged, select reports the node readable and every call fails with ENODEV.
#ifndef IMGPROC_SIM_VIRTUALV4L2_H
#define IMGPROC_SIM_VIRTUALV4L2_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "CaptureSeams.h"
#include "FormatFileWriter.h"
#include "VirtualCamera.h"
#include "VirtualStream.h"

class VirtualV4L2 {
public:
    struct NodeSettings {
        // The raw layout streamed; null: the first of FormatFileWriter::Layouts().
        const VirtualLayout* layout = nullptr;
        // Most buffers the driver grants on a request.
        uint32_t maxBuffers = 8;
        // Frames are ready at the layout's rate on the wall clock; off: as soon as asked for.
        bool realTime = false;
        // The scene; empty: the stream's default pattern.
        VirtualStream::PixelSource source;
        // Bytes the driver reports as filled per frame; 0: the whole raw frame.
        size_t bytesUsed = 0;
        // After this many frames of a stream the camera repeats its last frame; 0: never.
        uint64_t freezeAfterFrames = 0;
    };

    static const V4L2Calls& Calls();
    // The device node path of the camera's video function.
    static std::string NodePath(const VirtualCamera& camera);
    // Settings for the camera's node, used from its next open on.
    static void Configure(const VirtualCamera& camera, const NodeSettings& settings);
    // Forgets all settings; nodes opened later use the defaults.
    static void ResetSettings();
    // Descriptors currently open on virtual nodes.
    static size_t OpenCount();
};

#endif
