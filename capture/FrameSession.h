// A source of calibrated frames as the capture camera sees it: a camera (CameraSession) or a
// recording played as one (RecordingSession). Either runs its frames through a processing chain
// with the same analysis stages, one frame per NextWithin, so that what stands on the chain (the
// capture camera's areas, spots, colours and geometry) works the same on both.
//
// A session is used from one thread at a time.
#ifndef IMGPROC_CAPTURE_FRAMESESSION_H
#define IMGPROC_CAPTURE_FRAMESESSION_H

#include <cstdint>
#include <string>

#include "ImgProc.h"
#include "TempTable.h"

class FrameSession {
public:
    // What waiting for a frame came to.
    enum class Frame {
        Processed,  // the next frame went through the chain
        Late,       // none within the time asked for
        Unplugged,  // the camera went away
        Stopped,    // the camera is there but delivered no frame for the no-frame limit
        Frozen,     // the camera's stream repeats the same frame
        Refused,    // the chain refused the frame, or it could not be read
        Ended       // a recording has no frame left
    };

    FrameSession() = default;
    virtual ~FrameSession() = default;
    FrameSession(const FrameSession&) = delete;
    FrameSession& operator=(const FrameSession&) = delete;

    // Waits at most timeoutMs for the next frame and runs it through the chain; Error() says what
    // went wrong.
    virtual Frame NextWithin(uint32_t timeoutMs) = 0;
    virtual ImageProcessing& Processing() = 0;
    // Frames a second.
    virtual double FrameRate() const = 0;
    virtual uint32_t Serial() const = 0;
    // Frames that never reached the chain since the session opened.
    virtual uint64_t FramesLost() const = 0;
    // Flag cycles that gave the chain its offsets, and whether they can no longer be had (every
    // recent cycle's closed frames lost). A recording's frames are corrected already.
    virtual uint32_t FlagCyclesMeasured() const = 0;
    virtual bool FlagUnmeasurable() const = 0;
    // The temperature table for a scene of this emissivity (0 < emissivity <= 1) that reflects
    // surroundings at `surroundings` degrees C, which must lie within the table's span (the range
    // widened by 25 degrees); NaN surroundings: the session's own choice. False, with the reason in
    // Error() and the table as it was, when the chain cannot take them.
    virtual bool SetEmissivity(float emissivity, float surroundings) = 0;
    virtual float Emissivity() const = 0;
    // The surroundings' temperature the table is computed for now.
    virtual float Surroundings() const = 0;
    virtual const std::string& Error() const = 0;

protected:
    // Checks emissivity and surroundings (NaN: `fallback`) against the chain's range and computes
    // the chain's table for them; false with the reason in *why, and *request and the table as
    // they were, when either is refused.
    static bool ChangeTable(ImageProcessing& ip, TempCalcStruct* request, float emissivity, float surroundings,
                            float fallback, std::string* why);
};

#endif
