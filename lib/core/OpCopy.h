// Copies its parent's frame (image and metadata) into a buffer of its own.
#ifndef IMGPROC_OPCOPY_H
#define IMGPROC_OPCOPY_H

#include "OpBase.h"

class OpCopy : public OpBase {
public:
    OpCopy(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;
};

#endif
