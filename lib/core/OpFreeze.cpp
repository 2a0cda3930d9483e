#include "OpFreeze.h"

#include <cstring>

OpFreeze::OpFreeze(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

int32_t OpFreeze::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const int32_t size = Prev->Buffer->config->ImageSize;
    pFreezedImage.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
    return OpBase::Init(&Prev->Buffer);
}

int32_t OpFreeze::SetFreezeImage(bool freeze) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (freeze == m_FreezeImage) return S_OK;
    // A release before any frame was captured has nothing to hold: repeating the copy would show
    // an image from an earlier freeze (or a blank one) instead of the live picture.
    if (!freeze && !m_FreezeImage_Pending) m_FreezeImage_ExtraTime = ExtraFrames;
    m_FreezeImage = m_FreezeImage_Pending = freeze;
    return S_OK;
}

int32_t OpFreeze::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (m_FreezeImage || m_FreezeImage_ExtraTime > 0) {
        if (m_FreezeImage_Pending) {
            std::memcpy(pFreezedImage.data(), Buffer->data, pFreezedImage.size());
            m_FreezeImage_Pending = false;
        } else {
            std::memcpy(Buffer->data, pFreezedImage.data(), pFreezedImage.size());
        }
    }
    if (m_FreezeImage_ExtraTime > 0) --m_FreezeImage_ExtraTime;
    return 0;
}
