// Rearrangement operation (passes the frame on until configured).
#ifndef IMGPROC_OPREA_USERDEF_H
#define IMGPROC_OPREA_USERDEF_H

#include "OpREA.h"

class OpREA_UserDef : public OpREA {
public:
    using OpREA::OpREA;
};

#endif
