/*
 * Builds raw video frames by scattering a generated image and metadata into the word positions of
 * a layout. The constructor flattens the layout into index tables, one per subframe, so composing
 * a frame is only table lookups. A frame request steps the camera, asks the pixel source for an
 * image and writes both into a kept raw buffer, which is then copied out. Time comes from a frame
 * counter, not from a real clock.
 */
#include "VirtualStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;

}  // namespace

VirtualStream::VirtualStream(std::shared_ptr<VirtualCamera> camera, const VirtualLayout& layout)
    : m_camera(std::move(camera)),
      m_layout(layout),
      m_raw(static_cast<size_t>(layout.rawWidth) * layout.rawHeight, Filler),
      m_image(static_cast<size_t>(layout.width) * layout.height, 0) {
    for (const std::vector<VirtualBlock>& blocks : m_layout.subframes) {
        Tables t;
        for (const VirtualBlock& b : blocks) {
            // Counts raw words through the repeats of the block; runs that are neither data nor
            // metadata still move it on. With offset 10 and runs of 2 'm' and 3 'd' words,
            // metadata gets 10 and 11 and data gets 12 to 14.
            uint32_t i = static_cast<uint32_t>(b.offset);
            for (int32_t r = 0; r < b.count; ++r) {
                for (const VirtualRun& run : b.runs) {
                    for (int32_t k = 0; k < run.words; ++k, ++i) {
                        if (run.kind == 'd') t.data.push_back(i);
                        if (run.kind == 'm') t.metadata.push_back(i);
                    }
                }
            }
        }
        m_tables.push_back(std::move(t));
    }
    SetPixelSource(nullptr);
}

uint16_t VirtualStream::DefaultPattern(int32_t x, int32_t y, uint64_t frame) {
    return static_cast<uint16_t>((static_cast<uint64_t>(x) * 31 + static_cast<uint64_t>(y) * 17 + frame * 5) & 0x3FFF);
}

uint16_t VirtualStream::StatusBits(int32_t x, int32_t y, uint64_t frame) {
    // Neighbouring pixels get different bits: x 1, y 0, frame 2 gives 3 << 14, or 0xC000.
    return static_cast<uint16_t>(((static_cast<uint64_t>(x + y) + frame) & 3) << 14);
}

VirtualStream::PixelSource VirtualStream::PerPixel(PixelFunction pixel) {
    return [pixel](const SensorFrame& f, uint16_t* image) {
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x) *image++ = pixel(x, y, f);
    };
}

void VirtualStream::SetPixelSource(PixelSource source) {
    if (source) {
        m_source = std::move(source);
        return;
    }
    m_source = PerPixel([](int32_t x, int32_t y, const SensorFrame& f) { return DefaultPattern(x, y, f.index); });
}

int64_t VirtualStream::TimeOf(uint64_t clock, int32_t subframe) const {
    const int64_t subframes = static_cast<int64_t>(m_layout.subframes.size());
    const int64_t slot = static_cast<int64_t>(clock - m_timeBase) * subframes + subframe;
    // Multiplying before dividing keeps rounding from adding up. At rate 30 with 2 subframes,
    // clock 3 and subframe 1 are slot 7, so 70000000 / 60 gives 1166666 units.
    return slot * kUnitsPerSecond / (static_cast<int64_t>(m_layout.rawRate) * subframes);
}

VirtualStream::FrameInfo VirtualStream::NextFrame(uint16_t* raw) {
    const FrameInfo info{TimeOf(m_clock, 0), static_cast<uint32_t>(m_clock)};
    // Freezing before the first frame still composes one, so there is something to repeat. Later
    // frozen frames step the camera as usual but leave the raw buffer alone.
    if (m_frozen && m_haveFrame) {
        m_camera->AdvanceFrames(static_cast<uint32_t>(m_layout.subframes.size()));
    } else {
        Compose();
        m_haveFrame = true;
    }
    std::memcpy(raw, m_raw.data(), m_raw.size() * sizeof(uint16_t));
    ++m_clock;
    return info;
}

void VirtualStream::Compose() {
    const int32_t subframes = static_cast<int32_t>(m_layout.subframes.size());
    for (int32_t s = 0; s < subframes; ++s) {
        // The camera steps first, so the flag state and temperatures handed to the source are
        // those after the step.
        m_camera->AdvanceFrames(1);
        const SensorFrame frame{m_clock * static_cast<uint64_t>(subframes) + static_cast<uint64_t>(s),
                                TimeOf(m_clock, s),
                                m_layout.width,
                                m_layout.height,
                                m_camera->FlagState(),
                                m_camera->GetTemperatures(),
                                m_camera.get()};
        m_source(frame, m_image.data());
        const Tables& t = m_tables[static_cast<size_t>(s)];
        // Table and image may differ in size: surplus pixels are not written, and surplus data
        // words keep the filler from the constructor.
        const size_t n = std::min(t.data.size(), m_image.size());
        for (size_t i = 0; i < n; ++i) {
            const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(m_layout.width));
            const int32_t y = static_cast<int32_t>(i / static_cast<size_t>(m_layout.width));
            m_raw[t.data[i]] = static_cast<uint16_t>((m_image[i] & 0x3FFF) | StatusBits(x, y, frame.index));
        }
        WriteMetadata(t, frame);
    }
}

void VirtualStream::WriteMetadata(const Tables& t, const SensorFrame& frame) {
    if (m_layout.metadata == VirtualLayout::flagBits) {
        const uint16_t flag = static_cast<uint16_t>(frame.flag);
        if (t.metadata.size() >= 2) {
            // The flag state is split over bit 14 of two words, low bit first: state 2 gives 0 and
            // 0x4000.
            m_raw[t.metadata[0]] = static_cast<uint16_t>((flag & 1) << 14);
            m_raw[t.metadata[1]] = static_cast<uint16_t>(((flag >> 1) & 1) << 14);
        }
        return;
    }
    uint8_t record[VirtualCamera::StatusRecordSize];
    m_camera->FillStatusRecord(record, SimTemperatureCodec::chipForFrame);
    for (size_t k = 0; k < t.metadata.size(); ++k) {
        // Two record bytes go into one word, low byte first: 0x34, 0x12 becomes 0x1234. The 30
        // bytes fill 15 words, and further metadata words become 0.
        const size_t b = 2 * k;
        const uint16_t lo = b < sizeof record ? record[b] : 0;
        const uint16_t hi = b + 1 < sizeof record ? record[b + 1] : 0;
        m_raw[t.metadata[k]] = static_cast<uint16_t>(lo | (hi << 8));
    }
}

void VirtualStream::SetFrozen(bool frozen) { m_frozen = frozen; }

void VirtualStream::DropFrames(uint32_t frames) {
    m_camera->AdvanceFrames(frames * static_cast<uint32_t>(m_layout.subframes.size()));
    // The jump shows up as a gap in both the sequence and the time stamps.
    m_clock += frames;
}

void VirtualStream::RestartTimestamps() { m_timeBase = m_clock; }
