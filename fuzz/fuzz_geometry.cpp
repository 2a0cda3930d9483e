// Random geometry settings against frames: distortion coefficients, angles and zoom rectangles
// set before and after initialisations, in any order, on inputs of any small size. Refused
// settings are fine; a crash, a read outside a buffer or a chain that stops is not.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const int32_t w = 1 + in.Value<uint8_t>() % 64;
    const int32_t h = 1 + in.Value<uint8_t>() % 48;
    GlobalVars global{};
    FrameConfig fc{w, h, 16, 400000};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
    for (int32_t i = 0; i < w * h; ++i) reinterpret_cast<int16_t*>(input->data)[i] = static_cast<int16_t>(i * 7);
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpREA_RadDistCorr dist(&device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &global);
        OpREA_Rotate rotate(&dist, opREA_Rotate, L"# Rotate", &global);
        OpREA_Zoom zoom(&rotate, opREA_Zoom, L"# Zoom", &global);
        bool initialised = false;
        for (int step = 0; step < 16 && in.Left() > 0; ++step) {
            switch (in.Value<uint8_t>() % 5) {
                case 0:
                    dist.SetRadialDistortionCorrFact1(in.Number(1e-7));
                    break;
                case 1:
                    rotate.SetRotateAngle(in.Number(1e-3));
                    break;
                case 2: {
                    tagRECT r{in.Value<int16_t>() % 128, in.Value<int16_t>() % 128, in.Value<int16_t>() % 128,
                              in.Value<int16_t>() % 128};
                    zoom.SetZoomRect(r);
                    break;
                }
                case 3:
                    Check(device.InitStart(&input) == S_OK);
                    initialised = true;
                    for (const OpBase* op : {static_cast<const OpBase*>(&dist), static_cast<const OpBase*>(&rotate),
                                             static_cast<const OpBase*>(&zoom)})
                        CheckGeometry(*op);
                    break;
                default:
                    if (initialised) Check(device.Process() == S_OK);
                    break;
            }
        }
        if (initialised) Check(device.Process() == S_OK);
    }
    OpBase::ReleaseBuffer(&input);
    return 0;
}
