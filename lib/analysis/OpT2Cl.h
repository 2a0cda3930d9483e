// Temperature to colour class (own class buffer; passes the frame on for now).
#ifndef IMGPROC_OPT2CL_H
#define IMGPROC_OPT2CL_H

#include "OpForward.h"

class OpTemp2Class : public OpForward {
public:
    OpTemp2Class(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
        : OpForward(prev, op, name, global, true, ipdtColorClass) {}
};

#endif
