// Colour class to colour image (own colour buffer; passes the frame on for now).
#ifndef IMGPROC_OPCL2C_H
#define IMGPROC_OPCL2C_H

#include "OpForward.h"

class OpClass2Color : public OpForward {
public:
    OpClass2Color(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
        : OpForward(prev, op, name, global, true, ipdtColor) {}
};

#endif
