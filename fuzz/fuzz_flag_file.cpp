// The flag offset file as a later run finds it: any content must load without a fault, and only a
// file of exactly one 16-bit value per pixel may set offsets; any other size resets them to 0.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OpDev.h"
#include "OpFlag.h"
#include "../tests/support/FuzzInputFile.h"

namespace {

constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 8;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

struct Chain {
    Chain() : file("Flag-0.dat"), directory(file.WideDir()), global{} {
        global.ConfigDirectory = &directory[0];
        FrameConfig fc{kWidth, kHeight, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtNone);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        flag = new OpFlag(device, opFlag, L"# Flag", &global, nullptr);
        if (device->InitStart(&input) != S_OK) abort();
    }

    FuzzInputFile file;
    std::wstring directory;
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    // Kept for the whole run: the destructor would write the offset file.
    OpDevice* device = nullptr;
    OpFlag* flag = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Chain chain;
    chain.file.Write(data, size);
    std::fill(chain.flag->aFlagObj.Offset.begin(), chain.flag->aFlagObj.Offset.end(), 7);
    const int32_t result = chain.flag->ReadFlag();
    const bool exact = size == kPixels * 2;
    if (result != (exact ? S_OK : E_FAIL)) abort();
    for (size_t i = 0; i < kPixels; ++i) {
        const int32_t expected = exact ? (data[2 * i] | data[2 * i + 1] << 8) : 0;
        if (chain.flag->aFlagObj.Offset[i] != expected) abort();
    }
    return 0;
}
