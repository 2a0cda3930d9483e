// Energy to temperature (own temperature buffer; passes the frame on for now).
#ifndef IMGPROC_OPE2T_H
#define IMGPROC_OPE2T_H

#include "OpForward.h"
class TempTable;

class OpEnergy2Temp : public OpForward {
public:
    OpEnergy2Temp(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable* table)
        : OpForward(prev, op, name, global, true, ipdtTemp), pTable(table) {}
    TempTable* pTable;
};

#endif
