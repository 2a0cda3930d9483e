// Frame reducer: lets one frame per output interval through and drops the frames in between or
// folds them into the frame it lets through (per-pixel mean, minimum or maximum). Works on 16-bit
// and 32-bit images; the value -32768 marks an invalid pixel.
#ifndef IMGPROC_OPFR_H
#define IMGPROC_OPFR_H

#include <vector>

#include "OpBase.h"

class OpFrameReduce : public OpBase {
public:
    OpFrameReduce(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    int32_t GetReduceMode(TReduceMode* mode);
    // E_INVALIDARG for a value outside TReduceMode.
    int32_t SetReduceMode(TReduceMode mode);
    // E_INVALIDARG for a rate that is not positive or gives no representable interval;
    // E_POINTER before the chain is initialised.
    int32_t SetFramerate(double rate);
    // Announces the output interval of the current mode; the caller holds g_mtx.
    void SetFrameInterval();
    int32_t GetFrameIntervalAvgExt(uint32_t* ms);
    int32_t SetFrameIntervalAvgExt(uint32_t ms);
    int32_t GetTimeWeSkip(uint32_t* ms);
    int32_t GetFrameCount(uint32_t* in, uint32_t* out);

    static constexpr int32_t InvalidPixel = -32768;

    // Per-pixel running sum, minimum or maximum: 32-bit for 16-bit images; 64-bit for 32-bit
    // images, whose sums would overflow 32 bits after two frames. Empty, with the invalid marks,
    // in the modes that fold nothing (rmOff, rmSkip).
    std::vector<int32_t> aiFrame;
    std::vector<int64_t> aiFrame64;
    std::vector<uint8_t> abInvalidPixel;
    uint16_t wFrameCount = 0;
    REFERENCE_TIME AvgExt_Time = 0;
    REFERENCE_TIME NextFrameTime = 0;
    REFERENCE_TIME LastStartTimeCorr = 0;
    TReduceMode m_ReduceMode = rmOff;
    REFERENCE_TIME m_FrameInterval_AvgExt = 1000000;
    REFERENCE_TIME m_TimeWeSkip = 0;
    uint32_t m_FrameCountIn = 0;
    uint32_t m_FrameCountOut = 0;
    REFERENCE_TIME FrameIntervalIn = 100000;
    REFERENCE_TIME FrameIntervalOut = 100000;

private:
    // Folds the frame (returns -1, the chain stops here) or sends it (returns 0).
    int32_t ProcessFrame(bool send);
    int32_t ProcessFrame16_Send();
    int32_t ProcessFrame16_Store();
    int32_t ProcessFrame32_Send();
    int32_t ProcessFrame32_Store();
    template <class Pixel, class Acc>
    int32_t Send(std::vector<Acc>& acc);
    template <class Pixel, class Acc>
    int32_t Store(std::vector<Acc>& acc);
    template <class Acc>
    void ResetAccumulator(std::vector<Acc>& acc);
    // Sized for the mode (see aiFrame) and started afresh.
    void StartAccumulators();
    void SendMetadata(REFERENCE_TIME scheduled);
    // Pixels per frame and whether they are 32-bit, fixed by Init.
    size_t m_pixels = 0;
    bool m_wide = false;
};

#endif
