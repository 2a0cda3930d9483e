// Overwrites the frame in place with a synthetic staircase, noise, or both, for checking the
// stages behind it.
#ifndef IMGPROC_OPTESTPATTERN_H
#define IMGPROC_OPTESTPATTERN_H

#include "OpBase.h"

// Any 32-bit value is accepted; values other than the first three mean staircase with noise.
enum TTestPattern : int32_t { tpOff = 0, tpStaircase = 1, tpNoise = 2, tpStaircaseNoise = 3 };

class OpTestPattern : public OpBase {
public:
    OpTestPattern(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    int32_t SetTestPattern(TTestPattern pattern);
    int32_t GetTestPattern(TTestPattern* pattern);

private:
    // Uniform integer in [-50, 50].
    int32_t Noise();

    TTestPattern m_pattern = tpOff;
    uint32_t m_noiseState = 0x9E3779B9u;
};

#endif
