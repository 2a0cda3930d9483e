// Unpacks recorded frames (the layout of OpMux) on playback: the IR demultiplexer yields the IR
// image and fills the manager's recording header and the frame metadata from each frame's header;
// the visible demultiplexer gathers the visible slices into whole visible frames.
//
// Recorded frames are outside input: a header size or slice index that points outside the header
// region is never followed (the header copy is clamped, a slice with a bad index is skipped).
#ifndef IMGPROC_OPDEMUX_H
#define IMGPROC_OPDEMUX_H

#include "OpBase.h"

class OpDemux : public OpBase {
public:
    OpDemux(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, RecordingMetadata* metadata,
            IPDeviceType device);

    // Takes the recording's geometry from GlobalVars.RecDetails, which must match the recorded
    // frames: −1 for the visible stream of a recording without one, E_INVALIDARG when the
    // details do not fit in the recorded frame.
    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    // Set after the first frame: the recording header now holds the temperature table parameters
    // of the recording, from which the manager rebuilds its table.
    bool HasNewTableParams();
    void ClearNewTableParams();

    // Pixel value of a visible image before its slices have arrived.
    static constexpr uint16_t EmptyVisiblePixel = 0x8010;

private:
    int32_t ProcessIR();
    int32_t ProcessVisible();

    IPDeviceType m_device;
    RecordingMetadata* m_metadata;
    int32_t m_rowLength = 0;
    int32_t m_headerLength = 0;
    int32_t m_irSize = 0;
    int32_t m_sliceLength = 0;
    int32_t m_ratio = 0;
    int32_t m_slicesCollected = 0;
    bool m_firstFrame = true;
    bool m_newTableParams = false;
};

#endif
