// Hot and cold spot search on the temperature image (works in place; passes the frame on for now).
#ifndef IMGPROC_OPSPOT_H
#define IMGPROC_OPSPOT_H

#include "OpForward.h"

class OpSpot : public OpForward {
public:
    OpSpot(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
        : OpForward(prev, op, name, global, false, ipdtNone) {}
};

#endif
