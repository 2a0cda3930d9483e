// Raw source: splits raw frames into image and metadata (copies the frame for now).
#ifndef IMGPROC_OPSRC_H
#define IMGPROC_OPSRC_H

#include "OpForward.h"
class ConfigCali;

class OpSource : public OpForward {
public:
    OpSource(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, ConfigCali* cali, IPDeviceType device)
        : OpForward(prev, op, name, global, true, ipdtNone), Cali(cali), Device(device) {}
    ConfigCali* Cali;
    IPDeviceType Device;
};

#endif
