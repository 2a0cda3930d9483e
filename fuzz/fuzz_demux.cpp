// Playback of recorded frames: arbitrary recording details and arbitrary frame bytes through the
// info-frame blocker and both demultiplexers must never read or write outside the buffers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBytes.h"
#include "OpBIF.h"
#include "OpDemux.h"
#include "OpDev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    GlobalVars global{};
    RecordingDetails& d = global.RecDetails;
    d.IR = FrameConfig{1 + in.Byte() % 48, 1 + in.Byte() % 24, 16, 400000};
    if (in.Byte() % 2 == 1) {
        d.Vis = FrameConfig{in.Byte() % 40, in.Byte() % 30, static_cast<uint16_t>(8 * (in.Byte() % 3)), 1600000};
        d.IRVisRatio = in.Byte() % 6;
    }
    d.MetainfoLines = in.Byte() % 4;
    // The recorded frame's own geometry, which may or may not match the details.
    FrameConfig recorded{d.IR.Width, d.IR.Height + in.Byte() % 40, 16, 400000};

    BufferConfig config(&recorded);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtNone);
    RecordingMetadata header{};
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpBlockInfoframe blocker(&device, opBIF, L"# block infoframe", &global);
        std::unique_ptr<OpDemux> visible;
        if (d.IRVisRatio != 0)
            visible = std::make_unique<OpDemux>(&blocker, opDemuxVis, L"# Demuxer Vis", &global, &header, devVisible);
        OpDemux ir(&blocker, opDemuxIR, L"# Demuxer IR", &global, &header, devIR);
        // A failing initialisation leaves the chain unusable; a real caller stops there too.
        if (device.InitStart(&input) == S_OK) {
            const size_t frameBytes = static_cast<size_t>(config.ImageSize);
            for (int frame = 0; frame < 3; ++frame) {
                std::memset(input->data, 0, frameBytes);
                in.Copy(input->data, frameBytes);
                input->metadata->Timestamp = frame;
                device.Process();
            }
        }
    }
    OpBase::ReleaseBuffer(&input);
    return 0;
}
