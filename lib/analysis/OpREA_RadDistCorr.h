// Rearrangement operation (passes the frame on until configured).
#ifndef IMGPROC_OPREA_RADDISTCORR_H
#define IMGPROC_OPREA_RADDISTCORR_H

#include "OpREA.h"

class OpREA_RadDistCorr : public OpREA {
public:
    using OpREA::OpREA;
};

#endif
