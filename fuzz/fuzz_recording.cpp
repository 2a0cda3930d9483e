// A recording file as imager_play meets it: any content must be refused with a reason or play
// without a fault, frame by frame through the playback chain.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Linux_IO.h"
#include "RecordingPlayer.h"
#include "../tests/support/FuzzInputFile.h"

namespace {

// Larger frames only cost time: the reader's checks are the same.
constexpr size_t kMostFrameBytes = 1 << 20;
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
    if (reader.Header().FrameBytes() > kMostFrameBytes) return 0;
    RecordingPlayer player(reader);
    if (!player.Open()) {
        if (player.Error().empty()) abort();
        return 0;
    }
    TemperatureImage image;
    for (uint32_t i = 0; i < reader.Frames() && i < kMostFrames; ++i) {
        if (!player.Play(i)) break;
        if (player.Temperatures(&image) && image.celsius.size() != static_cast<size_t>(image.width) * image.height) abort();
    }
    return 0;
}
