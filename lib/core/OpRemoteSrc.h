// Head of an IR stream whose frames come from elsewhere than a local camera: the frame written
// into the chain's input is copied into a buffer of its own.
#ifndef IMGPROC_OPREMOTESRC_H
#define IMGPROC_OPREMOTESRC_H

#include "OpCopy.h"

class OpRemoteSource : public OpCopy {
public:
    OpRemoteSource(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, IPDeviceType device);

    // Kept for callers that ask which stream the source serves; the copy itself does not depend on it.
    IPDeviceType DeviceType;
};

#endif
