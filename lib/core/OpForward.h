// Minimal operation that hands its parent's frame on unchanged, either in a buffer of its own
// (with a given data kind) or in place. Operations that are not built yet derive from it, so that
// every chain shape exists with its final classes and buffer pattern.
#ifndef IMGPROC_OPFORWARD_H
#define IMGPROC_OPFORWARD_H

#include <cstring>

#include "OpBase.h"

class OpForward : public OpBase {
public:
    // ownKind: the data kind of an own output buffer; ipdtNone: work in place on the parent's.
    OpForward(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, bool ownBuffer,
              IPDataType ownKind)
        : OpBase(prev, op, name, global), m_ownBuffer(ownBuffer), m_ownKind(ownKind) {}

    int32_t Init(OpBase*) override {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        if (!m_ownBuffer) return OpBase::Init(&Prev->Buffer);
        return InitOwnBuffer(*Prev->Buffer->config, m_ownKind);
    }

    int32_t Processing() override {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        if (m_ownBuffer) {
            *Buffer->metadata = *Prev->Buffer->metadata;
            std::memcpy(Buffer->data, Prev->Buffer->data, static_cast<size_t>(Buffer->config->ImageSize));
        }
        return 0;
    }

private:
    bool m_ownBuffer;
    IPDataType m_ownKind;
};

#endif
