// One operation under a device root, over an input image of a given size that the test fills.
#ifndef IMGPROC_TESTS_SINGLEOPCHAIN_H
#define IMGPROC_TESTS_SINGLEOPCHAIN_H

#include <cstring>
#include <memory>
#include <stdexcept>

#include "OpDev.h"

// Builds an input buffer, a device root and one operation in its constructor, so that a test
// writes pixels with At or Fill, calls Process and reads the result from op->Buffer.
template <class Op>
class SingleOpChain {
public:
    SingleOpChain(int32_t width, int32_t height, IPOperation id = opNone) : global{} {
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        op = std::make_unique<Op>(device.get(), id, L"op", &global);
        // Throws because a gtest ASSERT cannot be used in a constructor.
        if (device->InitStart(&input) != 0) throw std::runtime_error("chain does not initialise");
    }
    ~SingleOpChain() {
        // The operation goes before the device it was given as its parent, and the input buffer
        // goes last because the device was started on it.
        op.reset();
        device.reset();
        OpBase::ReleaseBuffer(&input);
    }

    int16_t* Pixels() { return reinterpret_cast<int16_t*>(input->data); }
    void Fill(int16_t value) {
        for (int32_t i = 0; i < input->config->Size; ++i) Pixels()[i] = value;
    }
    int16_t& At(int32_t x, int32_t y) { return Pixels()[y * input->config->Width + x]; }
    int32_t Process() { return device->Process(); }

    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<Op> op;
};

#endif
