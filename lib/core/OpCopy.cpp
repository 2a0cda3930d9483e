/*
 * Copies the parent's metadata and pixels into a buffer of its own for each frame, so writes to
 * this buffer leave the parent's unchanged.
 */
#include "OpCopy.h"

#include <cstring>

OpCopy::OpCopy(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

int32_t OpCopy::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return InitOwnBuffer(*Prev->Buffer->config, Prev->Buffer->config->DataType);
}

int32_t OpCopy::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *Buffer->metadata = *Prev->Buffer->metadata;
    // Init sized both buffers from the same config.
    std::memcpy(Buffer->data, Prev->Buffer->data, static_cast<size_t>(Buffer->config->ImageSize));
    return 0;
}
