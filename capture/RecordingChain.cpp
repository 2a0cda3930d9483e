/*
 * Builds one unbranched chain from the device stage to the temperature classes, each CreateOp call
 * naming the stage before and the new one.
 */
#include "RecordingChain.h"

void RecordingChain::BuildChain(int32_t) {
    CreateOp(opNone, opDevice, L"# Device");
    CreateOp(opDevice, opBIF, L"# block infoframe");
    OpSourceIR = CreateOp(opBIF, opDemuxIR, L"# Demuxer IR");
    CreateOp(opDemuxIR, opMD, L"# Metadata");
    CreateOp(opMD, opREA_RadDistCorr, L"# Rad. Dist. Corr");
    CreateOp(opREA_RadDistCorr, opREA_Rotate, L"# Rotate");
    CreateOp(opREA_Rotate, opREA_Zoom, L"# Zoom");
    // Energy is indexed at the last rearrangement, so it means the picture after its geometry.
    OpIndices[ipdtEnergy] = CreateOp(opREA_Zoom, opREA_UserDef, L"# REA User def.");
    OpIndices[ipdtTemp] = CreateOp(opREA_UserDef, opE2T, L"# Energy -> Temp");
    CreateOp(opE2T, opSpot, L"# Spot search");
    OpIndices[ipdtColorClass] = CreateOp(opSpot, opT2Cl, L"# Temp -> Class");
}
