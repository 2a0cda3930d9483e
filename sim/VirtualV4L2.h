// The Video4Linux2 seam of the virtual cameras: a table of the capture calls that behaves like
// the UVC capture node of a plugged virtual camera. The node offers one format ("YUYV"), one
// frame size and one frame interval: those of the camera's raw layout. It reports capture and
// streaming capabilities, refuses cropping with EINVAL as UVC devices do, grants up to a settable
// number of memory-mapped buffers, and fills the queued buffers, in the order they were queued,
// with the frames of the camera's raw stream. Once the camera is unplugged, select reports the
// node readable and every call fails with ENODEV.
//
// Its clock. Without real time a frame is made when the reader asks for one, so nothing is ever
// lost and a run is the same every time. In real time the camera streams on its own clock from
// stream-on, as hardware does: each frame happens at its time whether or not it is read. It goes
// into the oldest queued buffer; with no buffer queued it is lost, and the camera's frame counter,
// the buffer's sequence number and the time stamps move on without it. So a reader that falls
// behind gets, as from a UVC driver, the frames that its queued buffers caught first (the oldest
// kept), and then sees the gap. Frames are made when the node is next used (any call, or select
// waking at a frame's time) or the host next writes to the camera (CatchUp), not by a thread of
// their own: a command then reaches only the frames whose time comes after it.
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
        // Load mode: the camera renders a loop of this many frames once and streams it
        // (VirtualStream::SetLoop); 0: every frame rendered.
        uint32_t loopFrames = 0;
    };

    static const V4L2Calls& Calls();
    // The device node path of the camera's video function.
    static std::string NodePath(const VirtualCamera& camera);
    // Settings for the camera's node, used from its next open on, until the camera is removed
    // from the bus (VirtualCameraRegistry::Remove forgets them).
    static void Configure(const VirtualCamera& camera, const NodeSettings& settings);
    // Forgets the camera's settings (and with them its pixel source); nodes open on it keep
    // theirs until closed.
    static void Forget(const VirtualCamera& camera);
    // Forgets all settings; nodes opened later use the defaults.
    static void ResetSettings();
    // Cameras with settings of their own.
    static size_t ConfiguredCount();
    // Descriptors currently open on virtual nodes.
    static size_t OpenCount();
    // Frames that the camera's open nodes have lost in real time for want of a queued buffer.
    static uint64_t LostFrames(const VirtualCamera& camera);
    // Makes the frames of the camera's streaming real-time nodes whose time has come.
    static void CatchUp(const VirtualCamera& camera);
};

#endif
