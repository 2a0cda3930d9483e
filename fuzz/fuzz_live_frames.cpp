// Raw camera frames through the live chain of a calibrated virtual camera: each input overwrites
// part of a real raw frame (the embedded status line included: counters, flag state,
// temperatures, process-interface inputs) at an offset of its choosing, and two frames go through
// source, metadata, flag, correction and the temperature stages. The chain keeps its state across
// inputs, as it does across the frames of a stream (flag cycles, gates, averages).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/CalibratedCamera.h"

namespace {

CalibratedCamera& Camera() {
    static CalibratedCamera* camera = [] {
        auto* c = new CalibratedCamera(FormatFileWriter::Layouts().front());
        if (c->SetUp(-20.0f, 100.0f) != 0) abort();
        return c;
    }();
    return *camera;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CalibratedCamera& c = Camera();
    const size_t frameBytes = static_cast<size_t>(c.frame.Width) * static_cast<size_t>(c.frame.Height) * 2;
    for (int i = 0; i < 2; ++i) {
        const VirtualStream::FrameInfo info = c.stream.NextFrame(static_cast<uint16_t*>(c.input));
        if (size >= 2) {
            // The offset counts from the end, where the status line is, so that it is near.
            const size_t back = (static_cast<size_t>(data[0]) << 8 | data[1]) % frameBytes;
            const size_t at = frameBytes - 1 - back;
            const size_t n = std::min(size - 2, frameBytes - at);
            std::memcpy(static_cast<uint8_t*>(c.input) + at, data + 2, n);
        }
        int64_t timestamp = info.timestamp;
        int64_t media = info.sequence;
        NewFrameBuffer frame{c.input, &timestamp, &media};
        c.ip.NewFrame(&frame);
    }
    return 0;
}
