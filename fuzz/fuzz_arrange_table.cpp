// Arrange tables as a user may write them: any content must load or be refused without a fault,
// a refused table must leave the map in use, and a frame through the map read only the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OpDev.h"
#include "OpREA_UserDef.h"
#include "../tests/support/FuzzInputFile.h"

namespace {

constexpr int32_t kWidth = 32;
constexpr int32_t kHeight = 24;
// Larger tables are only parsed: building them is correct but too slow for a fuzzing run.
constexpr int64_t kBuildLimit = 256 * 256;

struct Chain {
    Chain() : file("table.txt"), name(file.WidePath()), global{} {
        FrameConfig fc{kWidth, kHeight, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        for (int32_t i = 0; i < kWidth * kHeight; ++i) reinterpret_cast<int16_t*>(input->data)[i] = static_cast<int16_t>(i);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        op = new OpREA_UserDef(device, opREA_UserDef, L"# REA User def.", &global);
        if (device->InitStart(&input) != S_OK) abort();
    }

    FuzzInputFile file;
    std::wstring name;
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    OpDevice* device = nullptr;
    OpREA_UserDef* op = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Chain chain;
    const std::string text(reinterpret_cast<const char*>(data), size);
    OpREA_UserDef::ArrangeTable table;
    const int32_t parsed = OpREA_UserDef::ParseArrangeTable(text, &table);
    if (parsed == S_OK && static_cast<int64_t>(table.width) * table.height > kBuildLimit) return 0;

    // Start from no table, so that a refused one must leave the pass-through in place.
    if (chain.op->SetArrangeTableFilename(L"") != S_OK || chain.device->InitStart(&chain.input) != S_OK) abort();
    chain.file.Write(data, size);
    const int32_t result = chain.op->SetArrangeTableFilename(chain.name.c_str());
    if (result != parsed) abort();
    if (chain.device->InitStart(&chain.input) != S_OK) abort();
    if ((result != S_OK) != chain.op->Bypass) abort();
    if (chain.device->Process() != S_OK) abort();
    if (result == S_OK && table.mode != OpREA_UserDef::tmNone &&
        (chain.op->Width != table.width || chain.op->Height != table.height))
        abort();
    return 0;
}
