// Base of the rearrangements by index maps (own buffer; passes the frame on until a map is set).
#ifndef IMGPROC_OPREA_H
#define IMGPROC_OPREA_H

#include "OpForward.h"

class OpREA : public OpForward {
public:
    OpREA(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
        : OpForward(prev, op, name, global, true, ipdtEnergy) {}
};

#endif
