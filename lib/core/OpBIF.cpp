/*
 * Keeps a copy of the latest frame without the marker and writes it over marker frames. Init
 * adopts the parent's buffer instead of allocating one, so the parent's own pixels change.
 */
#include "OpBIF.h"

#include <cstring>

OpBlockInfoframe::OpBlockInfoframe(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

int32_t OpBlockInfoframe::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const int32_t size = Prev->Buffer->config->ImageSize;
    // Zero-filled, so a marker before any regular frame yields zeros.
    m_lastFrame.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
    return OpBase::Init(&Prev->Buffer);
}

int32_t OpBlockInfoframe::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const size_t size = m_lastFrame.size();
    const bool marker = size >= MarkerLength && std::memcmp(Buffer->data, Marker, MarkerLength) == 0;
    if (marker)
        std::memcpy(Buffer->data, m_lastFrame.data(), size);
    else
        std::memcpy(m_lastFrame.data(), Buffer->data, size);
    return 0;
}
