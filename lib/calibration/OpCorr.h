// Gain, offset and dead-pixel correction (own energy buffer; passes the frame on for now).
#ifndef IMGPROC_OPCORR_H
#define IMGPROC_OPCORR_H

#include "OpForward.h"
class TempTable;

class OpCorr : public OpForward {
public:
    OpCorr(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable** table)
        : OpForward(prev, op, name, global, true, ipdtEnergy), pTable(table) {}
    TempTable** pTable;
};

#endif
