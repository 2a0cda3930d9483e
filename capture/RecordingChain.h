// The processing chain a recording of the kit plays through: the recorded frames are
// demultiplexed into the camera's energy image and its metadata (the info-frame blocker before
// them), which then pass the picture's rearrangement stages (distortion, rotation, zoom, arrange
// table; they pass the image on untouched until they are set) and the temperature stages (energy
// to temperature, spot search, classes), as a live camera's frames do. Every stage below the
// demultiplexer is the live chain's, so that what works on a camera's picture works on a
// recording's. The head of the IR stream is the demultiplexer: its image is the recorded one.
#ifndef IMGPROC_CAPTURE_RECORDINGCHAIN_H
#define IMGPROC_CAPTURE_RECORDINGCHAIN_H

#include "ImgProc.h"

class RecordingChain : public ImageProcessing {
public:
    // Playback, measured at the full rate (no frame reducer).
    static constexpr int32_t Flags = 0x080 | 0x010;

protected:
    void BuildChain(int32_t flags) override;
};

#endif
