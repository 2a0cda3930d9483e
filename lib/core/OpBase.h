// Base of every operation of the processing chain: tree links, output buffer, clipping,
// frame callbacks, time share, typed accessors and the re-initialisation cascade.
#ifndef IMGPROC_OPBASE_H
#define IMGPROC_OPBASE_H

#include "OperationTypes.h"
#include "Timer.h"
#include "compat_linux.h"

class OpBase {
public:
    OpBase(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);
    virtual ~OpBase();
    OpBase(const OpBase&) = delete;
    OpBase& operator=(const OpBase&) = delete;

    // Runs this operation and its subtree for one frame.
    virtual int32_t Process();
    // Clears the frame callbacks of the subtree.
    virtual int32_t RemoveEvents();
    // Each subclass establishes its output buffer here.
    virtual int32_t Init(OpBase* prev) = 0;
    // Adopts a buffer and re-initialises.
    virtual int32_t Init(ProcessingBuffer** buffer);
    // Refreshes the geometry, reports it and initialises the children.
    virtual int32_t Reinit();
    // The subclass's work on one frame: 0 when a frame was produced.
    virtual int32_t Processing() = 0;
    virtual void SetClipRect(tagRECT rect, bool set, bool propagate);

    void Add(OpBase* child);
    OpBase* GetOpObject(IPOperation op, bool searchUp, bool searchDown);

    static ProcessingBuffer* InitProcessingBuffer(const BufferConfig* config, IPDataType type);
    static void ReleaseBuffer(ProcessingBuffer** buffer);
    void ReleaseBuffers();

    int32_t GetName(wchar_t* dst, int32_t size);
    int32_t GetResolution(tagSIZE* size);
    int32_t GetFramerate(double* rate);

    int32_t SetBool(bool value, bool* target) { return SetTyped(value, target); }
    int32_t GetBool(bool* out, const bool* source) { return GetTyped(out, source); }
    int32_t SetDouble(double value, double* target) { return SetTyped(value, target); }
    int32_t GetDouble(double* out, const double* source) { return GetTyped(out, source); }
    int32_t SetFloat(float value, float* target) { return SetTyped(value, target); }
    int32_t GetFloat(float* out, const float* source) { return GetTyped(out, source); }
    int32_t SetINT(int32_t value, int32_t* target) { return SetTyped(value, target); }
    int32_t GetINT(int32_t* out, const int32_t* source) { return GetTyped(out, source); }
    int32_t SetWORD(uint16_t value, uint16_t* target) { return SetTyped(value, target); }
    int32_t GetWORD(uint16_t* out, const uint16_t* source) { return GetTyped(out, source); }
    int32_t SetDWORD(uint32_t value, uint32_t* target) { return SetTyped(value, target); }
    int32_t GetDWORD(uint32_t* out, const uint32_t* source) { return GetTyped(out, source); }
    int32_t SetBYTE(uint8_t value, uint8_t* target) { return SetTyped(value, target); }
    int32_t GetBYTE(uint8_t* out, const uint8_t* source) { return GetTyped(out, source); }
    int32_t SetPOINT(tagPOINT value, tagPOINT* target) { return SetTyped(value, target); }
    int32_t GetPOINT(tagPOINT* out, const tagPOINT* source) { return GetTyped(out, source); }

    // Temperature <-> 16-bit value in the imager's resolution mode. A temperature beyond what the
    // mode can hold is held at its lowest or highest code, never wrapped.
    uint16_t ToINTCond(float t) const;
    float FromINTCond(int16_t v) const;
    static uint16_t ToINTCond(float t, uint16_t mode);
    static float FromINTCond(int16_t v, uint16_t mode);
    // The codes of valid temperatures in a resolution mode. Every mode decodes its codes as signed
    // 16-bit values, and 0x8000 marks an invalid pixel: the highest code is 32767 in all of them
    // (3176.7 degrees in tenths, above any calibrated range), the lowest -32767, or in tenths 0
    // (-100.0 degrees, the kit's "no value").
    static int32_t LowestTempCode(uint16_t mode) { return mode == 1 ? 0 : -32767; }
    static int32_t HighestTempCode(uint16_t) { return 32767; }

    MUTEX_TYPE g_mtx;
    ProcessingBuffer* Buffer = nullptr;
    float SharedTimeSum = 0.0f;
    OpBase* AlsoInit = nullptr;
    OpBase* AlsoPrev = nullptr;
    tagRECT ClipRect{-1, -1, -1, -1};
    bool Clipping = false;
    IPOperation IPOp;
    fpOnFrame OnFrame = nullptr;
    fpOnFrameInit OnFrameInit = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Size = 0;
    OpBase* Prev;
    OpBase** Next = nullptr;
    int32_t Count = 0;
    GlobalVars* Global;
    const wchar_t* Name;
    bool OwnerOfBuffer = false;

protected:
    // Stores an operation's callback under g_mtx; a missing callback is refused and the old one kept.
    template <class Fn>
    int32_t SetCallback(Fn callback, Fn* target) {
        if (callback == nullptr) return E_POINTER;
        return SetTyped(callback, target);
    }

    // Own output buffer with the parent's geometry (possibly changed by the caller) and kind type.
    int32_t InitOwnBuffer(const BufferConfig& config, IPDataType type);
    // For a stage with an own buffer that leaves some frames' pixels as they are: publishes the
    // parent's image in it (no copy) or its own again. The stages below read the image only, so
    // nothing downstream writes into the parent's. The caller holds g_mtx.
    void PublishParentImage(bool on);

private:
    template <class T>
    int32_t SetTyped(const T& value, T* target) {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        *target = value;
        return S_OK;
    }
    template <class T>
    int32_t GetTyped(T* out, const T* source) {
        if (out == nullptr) return E_POINTER;
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        *out = *source;
        return S_OK;
    }

    calorix::Timer m_timer;
    // The own image while the parent's is published in the own buffer.
    uint8_t* m_ownImage = nullptr;
    bool m_parentImagePublished = false;
};

#endif
