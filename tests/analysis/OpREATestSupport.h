// A device root over a 16-bit input image for the rearrangement tests, with pixel access by
// column and row for the input and for any operation's output.
#ifndef IMGPROC_TESTS_OPREATESTSUPPORT_H
#define IMGPROC_TESTS_OPREATESTSUPPORT_H

#include <cstring>
#include <functional>
#include <vector>

#include "OpDev.h"
#include "OpREA.h"

struct ReaRoot {
    ReaRoot(int32_t width, int32_t height) : device(nullptr, opDevice, L"# Device", &global) {
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
    }
    ~ReaRoot() { OpBase::ReleaseBuffer(&input); }
    ReaRoot(const ReaRoot&) = delete;
    ReaRoot& operator=(const ReaRoot&) = delete;

    int32_t Init() { return device.InitStart(&input); }
    int32_t Width() const { return input->config->Width; }
    int32_t Height() const { return input->config->Height; }
    int16_t* Pixels() { return reinterpret_cast<int16_t*>(input->data); }
    int16_t& At(int32_t x, int32_t y) { return Pixels()[y * Width() + x]; }
    // Every input pixel set to value(x, y).
    void Paint(const std::function<int16_t(int32_t, int32_t)>& value) {
        for (int32_t y = 0; y < Height(); ++y)
            for (int32_t x = 0; x < Width(); ++x) At(x, y) = value(x, y);
    }
    // A distinct value for every pixel.
    void PaintIndex() {
        Paint([](int32_t x, int32_t y) { return static_cast<int16_t>(1 + x + 1000 * y); });
    }

    GlobalVars global{};
    ProcessingBuffer* input = nullptr;
    OpDevice device;
};

inline int16_t PixelOf(const OpBase& op, int32_t x, int32_t y) {
    return reinterpret_cast<const int16_t*>(op.Buffer->data)[y * op.Width + x];
}

inline std::vector<int16_t> ImageOf(const OpBase& op) {
    const auto* p = reinterpret_cast<const int16_t*>(op.Buffer->data);
    return std::vector<int16_t>(p, p + op.Buffer->config->Size);
}

#endif
