// Line scanning (own buffer; passes the frame on for now).
#ifndef IMGPROC_OPLSCAN_H
#define IMGPROC_OPLSCAN_H

#include "OpForward.h"
class TempTable;

class OpLinescanner : public OpForward {
public:
    OpLinescanner(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable** table)
        : OpForward(prev, op, name, global, true, ipdtEnergy), pTable(table) {}
    TempTable** pTable;
};

#endif
