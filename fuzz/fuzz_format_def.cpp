// The format definition reader on arbitrary text: whatever the file says, the reader must not read
// or write out of bounds, and every definition it accepts must cut a raw frame of the requested
// size without leaving it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "OpSrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr) return 0;
    // The request of the seeds' main layout; the last byte picks the channel.
    const VideoConfig request{160, 121, 120.0};
    const IPDeviceType device = (data[size - 1] & 1) != 0 ? devVisible : devIR;
    GlobalVars global{};
    OpSource source(nullptr, opSrcIR, L"# Source", &global, nullptr, device);
    source.pFormatDef = new FormatDef();
    const int32_t result =
        OpSource::ParseFormatDefinitions(file, source.pFormatDef, ParseByFormat, GUID_NULL, request, device);
    fclose(file);
    if (result == S_OK) {
        const FormatDef& def = *source.pFormatDef;
        const int64_t pixels = static_cast<int64_t>(def.Out.Width) * def.Out.Height;
        const uint32_t rawWords = static_cast<uint32_t>(request.Width * request.Height);
        if (def.In.Width != request.Width || def.In.Height != request.Height || def.subframes.empty() || pixels <= 0)
            abort();
        source.PrepareArranging(static_cast<int32_t>(pixels));
        for (const SubframeDef& sf : def.subframes) {
            if (sf.aDataIndex.size() != static_cast<size_t>(pixels)) abort();
            if (sf.metadata_tmpbuffer.size() != sf.aMetadataIndex.size()) abort();
            for (uint32_t i : sf.aDataIndex)
                if (i >= rawWords) abort();
            for (uint32_t i : sf.aMetadataIndex)
                if (i >= rawWords) abort();
        }
    }
    return 0;
}
