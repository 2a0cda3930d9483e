/*
 * Builds one fixed chain whatever flags arrive, each CreateOp naming its predecessor, and records
 * two operations as buffer suppliers.
 */
#include "MyDefs.h"

void DllImageProcessing::BuildChain(int32_t) {
    CreateOp(opNone, opDevice, L"# Device");
    OpSourceIR = CreateOp(opDevice, opSrcIR, L"# Source");
    CreateOp(opSrcIR, opMD, L"# Metadata");
    CreateOp(opMD, opFlag, L"# Flag");
    OpIndices[ipdtEnergy] = CreateOp(opFlag, opFreeze, L"# Freeze");
    OpIndices[ipdtTemp] = CreateOp(opFreeze, opFR, L"# Framereducer");
}
