/*
 * Hands everything to OpCopy and only remembers the device it serves.
 */
#include "OpRemoteSrc.h"

OpRemoteSource::OpRemoteSource(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global,
                               IPDeviceType device)
    : OpCopy(prev, op, name, global), DeviceType(device) {}
