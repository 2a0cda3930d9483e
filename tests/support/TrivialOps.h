// Small operations for tests, the smoke program and the benchmarks: one that works in place on its
// parent's buffer and one that publishes a copy in a buffer of its own.
#ifndef IMGPROC_TESTS_TRIVIALOPS_H
#define IMGPROC_TESTS_TRIVIALOPS_H

#include <cstring>
#include <memory>
#include <vector>

#include "OpDev.h"

// Adds one to every 16-bit pixel of its parent's buffer.
class InPlaceIncrementOp : public OpBase {
public:
    using OpBase::OpBase;
    int32_t Init(OpBase*) override { return OpBase::Init(&Prev->Buffer); }
    int32_t Processing() override {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        auto* pixels = reinterpret_cast<uint16_t*>(Buffer->data);
        const int32_t n = Buffer->config->Size;
        for (int32_t i = 0; i < n; ++i) pixels[i] = static_cast<uint16_t>(pixels[i] + 1);
        return 0;
    }
};

// Copies its parent's image and metadata into a buffer of its own.
class CopyOp : public OpBase {
public:
    using OpBase::OpBase;
    int32_t Init(OpBase*) override { return InitOwnBuffer(*Prev->Buffer->config, Prev->Buffer->config->DataType); }
    int32_t Processing() override {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        *Buffer->metadata = *Prev->Buffer->metadata;
        std::memcpy(Buffer->data, Prev->Buffer->data, static_cast<size_t>(Buffer->config->ImageSize));
        return 0;
    }
};

// A device root with a linear chain of `length` trivial operations below it, alternating between
// copying and in-place work, over an input buffer of the given geometry.
class TrivialChain {
public:
    TrivialChain(int32_t width, int32_t height, int32_t length) : global{} {
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtNone);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        OpBase* parent = device.get();
        for (int32_t i = 0; i < length; ++i) {
            if (i % 2 == 0)
                ops.push_back(std::make_unique<CopyOp>(parent, opCopy, L"copy", &global));
            else
                ops.push_back(std::make_unique<InPlaceIncrementOp>(parent, opTestPattern, L"increment", &global));
            parent = ops.back().get();
        }
    }
    ~TrivialChain() {
        ops.clear();
        device.reset();
        OpBase::ReleaseBuffer(&input);
    }
    int32_t Init() { return device->InitStart(&input); }
    int32_t Process() { return device->Process(); }
    const uint16_t* Output() const {
        return reinterpret_cast<const uint16_t*>(ops.empty() ? input->data : ops.back()->Buffer->data);
    }

    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    std::unique_ptr<OpDevice> device;
    std::vector<std::unique_ptr<OpBase>> ops;
};

#endif
