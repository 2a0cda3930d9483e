// Packs the IR stream, the recording header and one slice of the visible stream into one
// recorded frame per IR frame.
//
// Layout of a recorded frame (rows of the IR row length L): MetainfoLines header rows (the
// 92-byte header, the slice index at byte 92, zeros), the IR image, then ceil(S / L) rows of which
// the first S bytes hold slice number (index) of the visible image.
#ifndef IMGPROC_OPMUX_H
#define IMGPROC_OPMUX_H

#include "OpBase.h"

class OpMux : public OpBase {
public:
    OpMux(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, RecordingMetadata* metadata);

    // Called from the IR parent and, through its AlsoInit, from the visible parent (AlsoPrev).
    int32_t Init(OpBase* from) override;
    int32_t Processing() override;

    // Header bytes in front of the IR image: MetainfoLines rows of the IR row length.
    int32_t HeaderLength() const { return m_headerLength; }
    int32_t SliceLength() const { return m_sliceLength; }
    int32_t Ratio() const { return m_ratio; }

    // The recording header field for a temperature: hundredths, rounded half away from zero,
    // saturated to the 16-bit range.
    static int16_t HeaderTemp(float t);

    // Largest number of slices per visible frame (the index is one byte).
    static constexpr int32_t MaxRatio = 256;

private:
    RecordingMetadata* m_metadata;
    int32_t m_headerLength = 0;
    int32_t m_sliceLength = 0;
    int32_t m_ratio = 0;
    int32_t m_sliceIndex = 0;
    REFERENCE_TIME m_lastTimestamp = 0;
    REFERENCE_TIME m_timestampCorrection = 0;
};

#endif
