// Random geometry settings against frames: distortion coefficients, angles and zoom rectangles
// set before and after initialisations and between frames, in any order, on inputs of any small
// size that may change from one initialisation to the next. Refused settings are fine; a crash,
// a read outside a buffer or a chain that stops is not.
//
// The oracle is a fresh build: after the sequence the chain
// is initialised once more and must then compute, at every stage and for every pixel, what a chain
// built fresh with the final settings computes from the same frames. Stale state that one setting
// leaves for a later one (a clip rectangle, a map, a sampling) shows there.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "FuzzBytes.h"
#include "OpDev.h"
#include "OpREA_RadDistCorr.h"
#include "OpREA_Rotate.h"
#include "OpREA_Zoom.h"

namespace {

struct Reader : FuzzBytes {
    using FuzzBytes::FuzzBytes;
    // Either raw bits (NaN, infinities, huge values) or a value of a useful scale.
    double Number(double scale) {
        const auto kind = Value<uint8_t>();
        return kind & 1 ? Value<double>() : Value<int16_t>() * scale;
    }
};

void Check(bool ok) {
    if (!ok) abort();
}

void CheckGeometry(const OpBase& op) {
    Check(op.Buffer != nullptr);
    Check(op.Width * op.Height == op.Buffer->config->Size);
    Check(op.Buffer->config->ImageSize == op.Buffer->config->Size * 2);
}

// Pixels the stages leave alone (outside a clip rectangle) hold what the buffer held; after an
// initialisation both chains' buffers hold this, so that such pixels compare equal too.
constexpr uint8_t kUnwritten = 0x5A;

struct Chain {
    Chain(int32_t w, int32_t h)
        : device(nullptr, opDevice, L"# Device", &global),
          dist(&device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &global),
          rotate(&dist, opREA_Rotate, L"# Rotate", &global),
          zoom(&rotate, opREA_Zoom, L"# Zoom", &global) {
        NewInput(w, h);
    }
    ~Chain() { OpBase::ReleaseBuffer(&input); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // A new input of w x h, for which the chain is initialised at once (the root keeps the
    // buffer it was initialised with).
    void Resize(int32_t w, int32_t h) {
        NewInput(w, h);
        Init();
    }
    void NewInput(int32_t w, int32_t h) {
        OpBase::ReleaseBuffer(&input);
        FrameConfig fc{w, h, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        Paint(0);
    }
    void Init() {
        Check(device.InitStart(&input) == S_OK);
        for (OpREA* op : Stages()) {
            CheckGeometry(*op);
            const auto bytes = static_cast<size_t>(op->Buffer->config->ImageSize);
            if (op->OwnerOfBuffer) std::memset(op->Buffer->data, kUnwritten, bytes);
        }
    }
    // A frame whose pixels are all different, shifted by `seed`, and now and then invalid.
    void Paint(uint32_t seed) {
        auto* pixels = reinterpret_cast<int16_t*>(input->data);
        const int32_t n = input->config->Size;
        for (int32_t i = 0; i < n; ++i)
            pixels[i] = (i + seed) % 97 == 0 ? static_cast<int16_t>(0x8000) : static_cast<int16_t>(i * 7 + seed);
    }
    void Frame() { Check(device.Process() == S_OK); }
    std::array<OpREA*, 3> Stages() { return {&dist, &rotate, &zoom}; }

    GlobalVars global{};
    ProcessingBuffer* input = nullptr;
    OpDevice device;
    OpREA_RadDistCorr dist;
    OpREA_Rotate rotate;
    OpREA_Zoom zoom;
};

bool SameImage(const OpBase& a, const OpBase& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Buffer->config->Size == b.Buffer->config->Size &&
           std::memcmp(a.Buffer->data, b.Buffer->data, static_cast<size_t>(a.Buffer->config->ImageSize)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    auto side = [&](int32_t most) { return 1 + in.Value<uint8_t>() % most; };
    const int32_t w0 = side(64);
    const int32_t h0 = side(48);
    Chain used(w0, h0);
    used.Init();
    for (int step = 0; step < 24 && in.Left() > 0; ++step) {
        switch (in.Value<uint8_t>() % 7) {
            case 0:
                used.dist.SetRadialDistortionCorrFact1(in.Number(1e-7));
                break;
            case 1:
                used.rotate.SetRotateAngle(in.Number(1e-3));
                break;
            case 2: {
                tagRECT r{in.Value<int16_t>() % 128, in.Value<int16_t>() % 128, in.Value<int16_t>() % 128,
                          in.Value<int16_t>() % 128};
                used.zoom.SetZoomRect(r);
                break;
            }
            case 3:
                used.Init();
                break;
            case 4: {
                const int32_t w = side(64);
                used.Resize(w, side(48));
                break;
            }
            default:
                used.Paint(in.Value<uint8_t>());
                used.Frame();
                break;
        }
    }
    used.Frame();

    // The final settings, as the chain holds them, in a chain built fresh and then initialised.
    double k = 0, angle = 0;
    tagRECT zoomRect{};
    Check(used.dist.GetRadialDistortionCorrFact1(&k) == S_OK);
    Check(used.rotate.GetRotateAngle(&angle) == S_OK);
    Check(used.zoom.GetZoomRect(&zoomRect) == S_OK);
    Chain fresh(used.input->config->Width, used.input->config->Height);
    Check(fresh.dist.SetRadialDistortionCorrFact1(k) == S_OK);
    Check(fresh.rotate.SetRotateAngle(angle) == S_OK);
    Check(fresh.zoom.SetZoomRect(zoomRect) == S_OK);
    used.Init();
    fresh.Init();
    for (uint32_t seed : {3u, 11u}) {
        for (Chain* c : {&used, &fresh}) {
            c->Paint(seed);
            c->Frame();
        }
        Check(SameImage(used.dist, fresh.dist));
        Check(SameImage(used.rotate, fresh.rotate));
        Check(SameImage(used.zoom, fresh.zoom));
    }
    return 0;
}
