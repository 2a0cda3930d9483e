// Holds the picture still (in place) while frozen, and for a few frames after the release, so
// that the frames around a shutter-flag cycle do not show.
#ifndef IMGPROC_OPFREEZE_H
#define IMGPROC_OPFREEZE_H

#include <vector>

#include "OpBase.h"

class OpFreeze : public OpBase {
public:
    OpFreeze(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    int32_t SetFreezeImage(bool freeze);

    // Frames held after a release.
    static constexpr uint16_t ExtraFrames = 7;

    bool m_FreezeImage = false;
    bool m_FreezeImage_Pending = false;
    uint16_t m_FreezeImage_ExtraTime = 0;
    std::vector<uint8_t> pFreezedImage;
};

#endif
