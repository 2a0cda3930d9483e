#include "OpBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

BufferConfig::BufferConfig(const BufferConfig* other) : BufferConfig(*other) {}

BufferConfig::BufferConfig(const FrameConfig* fc)
    : Width(fc->Width),
      Height(fc->Height),
      Size(fc->Width * fc->Height),
      // 64-bit product so that large frames do not overflow; the division truncates toward zero.
      ImageSize(static_cast<int32_t>(static_cast<int64_t>(fc->Width) * fc->Height * fc->BitCount / 8)),
      AvgTimePerFrame(fc->AvgTimePerFrame),
      BitCount(fc->BitCount) {}

// Zero passes for each value; 12 bits fails because 12 % 8 is 4.
int32_t BufferConfig::Check(const FrameConfig& fc) {
    const bool sides = fc.Width >= 0 && fc.Width <= kMaxFrameSide && fc.Height >= 0 && fc.Height <= kMaxFrameSide;
    const bool bits = fc.BitCount <= kMaxBitCount && fc.BitCount % 8 == 0;
    const bool interval = fc.AvgTimePerFrame >= 0 && fc.AvgTimePerFrame <= kMaxFrameInterval;
    return sides && bits && interval ? S_OK : E_INVALIDARG;
}

FrameConfig BufferConfig::GetFrameConfig() const {
    FrameConfig fc{};
    fc.Width = Width;
    fc.Height = Height;
    fc.BitCount = BitCount;
    fc.AvgTimePerFrame = AvgTimePerFrame;
    return fc;
}

OpBase::OpBase(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : IPOp(op), Prev(prev), Global(global), Name(name) {
    // The parent only stores the pointer, so it does not matter that the derived part is not
    // constructed yet.
    if (prev != nullptr) prev->Add(this);
    m_timer.reset();
}

OpBase::~OpBase() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    ReleaseBuffers();
    // Frees the pointer array only; the children themselves are not deleted here.
    delete[] Next;
}

// Keeps the order of adding, which is the order in which Reinit and Process visit the children.
void OpBase::Add(OpBase* child) {
    auto** grown = new OpBase*[static_cast<size_t>(Count) + 1];
    for (int32_t i = 0; i < Count; ++i) grown[i] = Next[i];
    grown[Count] = child;
    delete[] Next;
    Next = grown;
    ++Count;
}

// Checks this stage, then the ancestors from the nearest up, then the descendants depth first. The
// recursion passes searchUp as false so that a child does not climb back.
OpBase* OpBase::GetOpObject(IPOperation op, bool searchUp, bool searchDown) {
    if (IPOp == op) return this;
    if (searchUp) {
        for (OpBase* p = Prev; p != nullptr; p = p->Prev)
            if (p->IPOp == op) return p;
    }
    if (searchDown) {
        for (int32_t i = 0; i < Count; ++i) {
            OpBase* found = Next[i]->GetOpObject(op, false, true);
            if (found != nullptr) return found;
        }
    }
    return nullptr;
}

ProcessingBuffer* OpBase::InitProcessingBuffer(const BufferConfig* config, IPDataType type) {
    auto* buffer = new ProcessingBuffer;
    buffer->config = new BufferConfig(config);
    // Replaces the kind that came with the copied config.
    buffer->config->DataType = type;
    buffer->metadata = new FrameMetadata{};
    buffer->data = new uint8_t[config->ImageSize > 0 ? static_cast<size_t>(config->ImageSize) : 0];
    return buffer;
}

void OpBase::ReleaseBuffer(ProcessingBuffer** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    delete (*buffer)->config;
    delete[] (*buffer)->data;
    delete (*buffer)->metadata;
    delete *buffer;
    *buffer = nullptr;
}

void OpBase::ReleaseBuffers() {
    if (OwnerOfBuffer && Buffer != nullptr) {
        // The own image must be back in Buffer->data first, or the parent's pixels would be
        // deleted and the own ones leaked.
        PublishParentImage(false);
        ReleaseBuffer(&Buffer);
    }
    m_parentImagePublished = false;
}

void OpBase::PublishParentImage(bool on) {
    if (on) {
        // Saved only on the first switch: on a repeated call Buffer->data already holds the
        // parent's pointer.
        if (!m_parentImagePublished) m_ownImage = Buffer->data;
        Buffer->data = Prev->Buffer->data;
    } else if (m_parentImagePublished) {
        Buffer->data = m_ownImage;
    }
    m_parentImagePublished = on;
}

// Init clears OwnerOfBuffer, so ownership is claimed after it, and also when a child failed, so
// that the new buffer is still freed later.
int32_t OpBase::InitOwnBuffer(const BufferConfig& config, IPDataType type) {
    ProcessingBuffer* own = InitProcessingBuffer(&config, type);
    int32_t result = OpBase::Init(&own);
    OwnerOfBuffer = true;
    return result;
}

int32_t OpBase::Init(ProcessingBuffer** buffer) {
    // Has to run while OwnerOfBuffer still describes the old Buffer.
    ReleaseBuffers();
    // An adopted buffer belongs to someone else; InitOwnBuffer claims its own afterwards.
    OwnerOfBuffer = false;
    Buffer = *buffer;
    return Reinit();
}

int32_t OpBase::Reinit() {
    Width = Buffer->config->Width;
    Height = Buffer->config->Height;
    Size = Buffer->config->Size;
    if (OnFrameInit != nullptr) {
        FrameConfig fc = Buffer->config->GetFrameConfig();
        OnFrameInit(Global->ImgIndex, &fc);
    }
    for (int32_t i = 0; i < Count; ++i) {
        // The children may read this stage's Buffer and geometry, so both are set before this
        // loop.
        int32_t result = Next[i]->Init(this);
        if (result < 0) return result;
    }
    if (AlsoInit != nullptr) AlsoInit->Init(this);
    return S_OK;
}

int32_t OpBase::Process() {
    m_timer.reset();
    int32_t produced = Processing();
    // Counts this stage's own work only; the callback and the children are outside the
    // measurement.
    SharedTimeSum += static_cast<float>(m_timer.getTime());
    // Without a frame the callback and the subtree are skipped, but S_OK lets the parent go on
    // with the siblings.
    if (produced != 0) return S_OK;
    if (OnFrame != nullptr) {
        FrameBuffer frame{Buffer->data, Buffer->metadata};
        OnFrame(Global->ImgIndex, &frame);
    }
    for (int32_t i = 0; i < Count; ++i) {
        int32_t result = Next[i]->Process();
        if (result < 0) return result;
    }
    return S_OK;
}

int32_t OpBase::RemoveEvents() {
    OnFrame = nullptr;
    OnFrameInit = nullptr;
    for (int32_t i = 0; i < Count; ++i) {
        int32_t result = Next[i]->RemoveEvents();
        if (result < 0) return result;
    }
    return S_OK;
}

void OpBase::SetClipRect(tagRECT rect, bool set, bool propagate) {
    if (set) ClipRect = rect;
    // Judged from the stored rectangle, even when set is false. Left 10 with right 10 has no width
    // and turns clipping off, as do the initial -1 values.
    Clipping = ClipRect.left >= 0 && ClipRect.top >= 0 && ClipRect.right - ClipRect.left > 0 &&
               ClipRect.bottom - ClipRect.top > 0;
    // Passes set as true, so the ancestors store rect even if this stage did not.
    if (propagate && Prev != nullptr) Prev->SetClipRect(rect, true, true);
}

int32_t OpBase::GetName(wchar_t* dst, int32_t size) {
    if (dst == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (size <= 0) return S_OK;
    const wchar_t* name = Name != nullptr ? Name : L"";
    size_t n = wcslen(name);
    // Leaves room for the terminator: size 4 and a name of 6 characters copy 3.
    if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
    wmemcpy(dst, name, n);
    dst[n] = L'\0';
    return S_OK;
}

int32_t OpBase::GetResolution(tagSIZE* size) {
    if (size == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    size->cx = Width;
    size->cy = Height;
    return S_OK;
}

int32_t OpBase::GetFramerate(double* rate) {
    if (rate == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // There is no buffer before the first Init. Otherwise an interval of 400000 gives 10000000 /
    // 400000 = 25.
    if (Buffer == nullptr || Buffer->config == nullptr) return E_POINTER;
    *rate = 10000000.0 / static_cast<double>(Buffer->config->AvgTimePerFrame);
    return S_OK;
}

namespace {

// Truncates toward zero into the int32 range, so that out-of-range values cannot overflow.
int32_t TruncToInt(double v) {
    // NaN fails both range tests below, and converting it to an integer is undefined.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

}  // namespace

// Mode 1 stores tenths offset by 1000: 25.3 gives 253 + 1000.5, truncated to 1253. Mode 2 stores
// signed hundredths, and its half follows the sign because truncation goes toward zero: -1.5 gives
// -150.5, then -150.
uint16_t OpBase::ToINTCond(float t, uint16_t mode) {
    const double v = t;
    int32_t code;
    switch (mode) {
        case 1:
            code = TruncToInt(v * 10.0 + 1000.5);
            break;
        case 2:
            code = TruncToInt(v * 100.0 + (v >= 0 ? 0.5 : -0.5));
            break;
        default:
            code = TruncToInt(v);
            break;
    }
    // A negative code keeps its 16-bit pattern: -150 is returned as 65386, which FromINTCond takes
    // as int16_t -150 again.
    return static_cast<uint16_t>(std::clamp(code, LowestTempCode(mode), HighestTempCode(mode)));
}

float OpBase::FromINTCond(int16_t v, uint16_t mode) {
    switch (mode) {
        case 1:
            // Signed, as in every mode. No encoder writes a code above 32767, so none of the
            // codes a temperature is given reads as a negative one.
            return static_cast<float>((v - 1000) * 0.1);
        case 2:
            return static_cast<float>(v * 0.01);
        default:
            return static_cast<float>(v);
    }
}

uint16_t OpBase::ToINTCond(float t) const { return ToINTCond(t, Global->TempRangeDecimal); }

float OpBase::FromINTCond(int16_t v) const { return FromINTCond(v, Global->TempRangeDecimal); }
