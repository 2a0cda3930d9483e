// A recording file as imager_play meets it: any content must be refused with a reason or play
// without a fault, frame by frame through the playback chain. Whatever the header says, what the
// reader accepts stays within what a recording holds and what the file holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Linux_IO.h"
#include "RecordingPlayer.h"
#include "../tests/support/FuzzInputFile.h"

namespace {

constexpr uint32_t kMostFrames = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzInputFile file("input.tirec");
    static const std::string path = WideToPath(file.WidePath().c_str());
    file.Write(data, size);
    RecordingReader reader;
    if (!reader.Open(path)) {
        if (reader.Error().empty()) abort();
        return 0;
    }
    const RecordingHeader& h = reader.Header();
    const uint64_t record = recording::FrameMarkerSize + h.FrameBytes();
    if (h.FrameBytes() > static_cast<uint64_t>(recording::MaxPixels) * 2 || h.FrameBytes() < sizeof(RecordingMetadata))
        abort();
    if (recording::HeaderSize + record * reader.Frames() > size || reader.DamagedFrames() > reader.Frames()) abort();
    RecordingPlayer player(reader);
    if (!player.Open()) {
        if (player.Error().empty()) abort();
        return 0;
    }
    // The temperature image is the recorded camera's image, whatever the frames hold.
    std::vector<int16_t> temperatures(static_cast<size_t>(h.details.IR.Width) * static_cast<size_t>(h.details.IR.Height));
    uint32_t played = 0;
    for (uint32_t i = 0; i < reader.Frames() && played < kMostFrames; ++i) {
        if (reader.Damaged(i)) {
            if (player.Play(i)) abort();
            continue;
        }
        if (!player.Play(i)) break;
        ++played;
        FrameConfig image{};
        if (player.Chain().GetConfig(ipdtTemp, &image) != S_OK || image.Width != h.details.IR.Width ||
            image.Height != h.details.IR.Height ||
            player.Chain().GetCurrentBuffer(ipdtTemp, static_cast<int32_t>(temperatures.size() * sizeof(int16_t)),
                                            temperatures.data()) != S_OK)
            abort();
    }
    return 0;
}
