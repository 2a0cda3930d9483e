/*
 * Starts the chain's initialisation from a borrowed input buffer and scales its frame interval by
 * the play rate. InitStart stores the unscaled interval that SetPlayrate divides.
 */
#include "OpDev.h"

OpDevice::OpDevice(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

// The first child that fails ends the loop, and the children after it are not reached.
int32_t OpDevice::InitStart(ProcessingBuffer** buffer) {
    ReleaseBuffers();
    Buffer = *buffer;
    m_baseInterval = Buffer->config->AvgTimePerFrame;
    for (int32_t i = 0; i < Count; ++i) {
        int32_t result = Next[i]->Init(this);
        if (result < 0) return result;
    }
    return S_OK;
}

int32_t OpDevice::Init(OpBase*) { return E_FAIL; }

int32_t OpDevice::Processing() { return 0; }

int32_t OpDevice::GetPlayrate(double* rate) { return GetDouble(rate, &m_playrate); }

int32_t OpDevice::SetPlayrate(double rate) {
    // A rate that is not positive has no frame interval.
    if (!(rate > 0.0)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (rate == m_playrate) return S_OK;
    // Dividing the stored base keeps rates from compounding: from 100000, rate 2 gives 50000 and
    // then rate 4 gives 25000.
    const double interval = static_cast<double>(m_baseInterval) / rate;
    if (!(interval <= static_cast<double>(kMaxFrameInterval))) return E_INVALIDARG;
    m_playrate = rate;
    if (Buffer != nullptr && Buffer->config != nullptr) {
        Buffer->config->AvgTimePerFrame = static_cast<REFERENCE_TIME>(interval);
        Reinit();
    }
    return S_OK;
}
