// Frame metadata and process interface (copies the frame for now).
#ifndef IMGPROC_OPMD_H
#define IMGPROC_OPMD_H

#include "OpForward.h"

class OpMetadata : public OpForward {
public:
    OpMetadata(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
        : OpForward(prev, op, name, global, true, ipdtEnergy) {}
};

#endif
