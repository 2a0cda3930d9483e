// A recording file as imager_play meets it: any content must be refused with a reason or play
// without a fault, frame by frame through the playback chain. Whatever the header says, what the
// reader accepts stays within what a recording holds and what the file holds.
#include <cstdint>
#include <cstdlib>
#include <string>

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
    TemperatureImage image;
    uint32_t played = 0;
    for (uint32_t i = 0; i < reader.Frames() && played < kMostFrames; ++i) {
        if (reader.Damaged(i)) {
            if (player.Play(i)) abort();
            continue;
        }
        if (!player.Play(i)) break;
        ++played;
        if (player.Temperatures(&image) && image.celsius.size() != static_cast<size_t>(image.width) * image.height) abort();
    }
    return 0;
}
