// Rearrangement operation (passes the frame on until configured).
#ifndef IMGPROC_OPREA_ZOOM_H
#define IMGPROC_OPREA_ZOOM_H

#include "OpREA.h"

class OpREA_Zoom : public OpREA {
public:
    using OpREA::OpREA;
};

#endif
