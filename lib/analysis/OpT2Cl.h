// Temperature to colour class (own class buffer; passes the frame on for now).
#ifndef IMGPROC_OPT2CL_H
#define IMGPROC_OPT2CL_H

#include <cstdint>

#include "OpForward.h"

// Which of the given low and high temperatures bound the raw windows of the pickers, the spot
// search and the automatic range; a bound whose bit is clear is open.
typedef uint8_t TUseRelativeTemps;
constexpr TUseRelativeTemps urtPickerLow = 0x01;
constexpr TUseRelativeTemps urtPickerHigh = 0x02;
constexpr TUseRelativeTemps urtSpotLow = 0x04;
constexpr TUseRelativeTemps urtSpotHigh = 0x08;
constexpr TUseRelativeTemps urtAutoRangeLow = 0x10;
constexpr TUseRelativeTemps urtAutoRangeHigh = 0x20;

class OpTemp2Class : public OpForward {
public:
    OpTemp2Class(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
        : OpForward(prev, op, name, global, true, ipdtColorClass) {}
};

#endif
