// The processing manager of one imager of the C interface library. Its chain is always the
// reduced one: device, raw source, metadata, flag, freeze and frame reducer, with the energy
// image behind the freeze as buffer kind 1 and the frame-reduced energy image as buffer kind 3.
#ifndef TARVODLL_MYDEFS_H
#define TARVODLL_MYDEFS_H

#include "ImgProc.h"

class DllImageProcessing : public ImageProcessing {
public:
    // Of the caller's configuration word only live (bit 0) and recording (bit 1) are used.
    static constexpr int32_t SettingsMask = 0x003;

    // The live chain of the library's default configuration word.
    static constexpr int32_t DefaultSettings = 21;

protected:
    void BuildChain(int32_t flags) override;
};

#endif
