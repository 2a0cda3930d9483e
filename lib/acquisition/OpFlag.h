// Shutter flag control (own energy buffer; tracks only the requested flag state for now).
#ifndef IMGPROC_OPFLAG_H
#define IMGPROC_OPFLAG_H

#include "OpForward.h"
class ConfigCali;

class OpFlag : public OpForward {
public:
    OpFlag(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, ConfigCali* cali)
        : OpForward(prev, op, name, global, true, ipdtEnergy), Cali(cali) {
        global->FlagState = fsFlagOpen;
    }
    int32_t GetFlag(TFlagState* state) {
        if (state == nullptr) return E_POINTER;
        *state = Global->FlagState;
        return S_OK;
    }
    void SetFlag(TFlagState state) { Global->FlagState = state; }
    void StartFlag() {}
    int32_t SetCallback_OnFlagState(fpOnFlagState callback) {
        if (callback == nullptr) return E_POINTER;
        m_fpOnFlagState = callback;
        return S_OK;
    }
    ConfigCali* Cali;
    bool m_AutoSkimActive = false;
    fpOnFlagState m_fpOnFlagState = nullptr;
};

#endif
