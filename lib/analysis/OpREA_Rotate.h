// Rearrangement operation (passes the frame on until configured).
#ifndef IMGPROC_OPREA_ROTATE_H
#define IMGPROC_OPREA_ROTATE_H

#include "OpREA.h"

class OpREA_Rotate : public OpREA {
public:
    using OpREA::OpREA;
};

#endif
