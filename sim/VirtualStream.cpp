/*
 * Produces the raw frames of a virtual camera: sensor images, status bits, metadata and filler,
 * placed as the layout says. The constructor maps the layout into runs of words once; NextFrame
 * then renders the subframes through the pixel source, or keeps the last ones while frozen, and
 * composes them into the caller's buffer. The frame clock drives timestamps, frame numbers and
 * status bits, and the camera is advanced in step with it. A raw frame may hold several subframes,
 * which count as sensor frames of their own.
 */
#include "VirtualStream.h"

#include <algorithm>
#include <utility>

#include "WideLanes.h"

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;

// Pixels of one row into their raw words, with the status bits of pixel x + k: ((x + y + frame +
// k) & 3) << 14, where phase is x + y + frame.
IMGPROC_WIDE_LANES
void WithStatusBits(const uint16_t* image, uint32_t phase, uint16_t* raw, size_t n) {
    // With phase 5 and k 2, 7 & 3 is 3, so pixel 0x0123 becomes 0xC123. The mask keeps a source's
    // upper two bits out of the status.
    for (size_t k = 0; k < n; ++k)
        raw[k] = static_cast<uint16_t>((image[k] & 0x3FFFu) | (((phase + static_cast<uint32_t>(k)) & 3u) << 14));
}

}  // namespace

bool VirtualStream::LoopKey::operator==(const LoopKey& o) const {
    return bias == o.bias && fid == o.fid && skim == o.skim && chip == o.chip && flag == o.flag &&
           housing == o.housing;
}

VirtualStream::VirtualStream(std::shared_ptr<VirtualCamera> camera, const VirtualLayout& layout)
    : m_camera(std::move(camera)),
      m_layout(layout),
      m_rawWords(static_cast<size_t>(layout.rawWidth) * static_cast<size_t>(layout.rawHeight)),
      m_pixels(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height)),
      m_subframes(layout.subframes.size()),
      m_images(m_subframes.size() * m_pixels, 0) {
    MapLayout();
    SetPixelSource(nullptr);
    // The camera counts subframes: 30 raw frames a second with 4 subframes each make 120.
    m_camera->SetFrameRate(static_cast<double>(layout.rawRate) * static_cast<double>(m_subframes.size()));
}

// Appends to the run lists without clearing them, so it must run once per stream.
void VirtualStream::MapLayout() {
    // Which raw words carry something; the rest are filler.
    std::vector<uint8_t> used(m_rawWords, 0);
    const uint32_t width = static_cast<uint32_t>(std::max(m_layout.width, 1));
    for (size_t s = 0; s < m_subframes.size(); ++s) {
        Subframe& sub = m_subframes[s];
        uint32_t pixel = 0;
        for (const VirtualBlock& b : m_layout.subframes[s]) {
            uint32_t i = static_cast<uint32_t>(b.offset);
            for (int32_t r = 0; r < b.count; ++r)
                for (const VirtualRun& run : b.runs)
                    for (int32_t k = 0; k < run.words; ++k, ++i) {
                        // Words past the end of the raw frame are skipped and use up no pixel.
                        if (i >= m_rawWords) continue;
                        if (run.kind == 'm') {
                            sub.metadata.push_back(i);
                            used[i] = 1;
                        }
                        // Data words beyond the image carry filler.
                        if (run.kind != 'd' || pixel >= m_pixels) continue;
                        used[i] = 1;
                        // A run has one starting phase that grows by one per pixel, so it must end
                        // with the row: at width 160, pixel 159 has phase 159 but pixel 160 (x 0,
                        // y 1) has phase 1.
                        const bool rowStart = pixel % width == 0;
                        if (!sub.image.empty() && !rowStart && sub.image.back().raw + sub.image.back().count == i)
                            ++sub.image.back().count;
                        else
                            sub.image.push_back({i, pixel, 1, pixel % width + pixel / width});
                        ++pixel;
                    }
        }
        // Metadata words that SnapMetadata leaves unset go out as filler.
        sub.words.assign(sub.metadata.size(), Filler);
    }
    for (uint32_t i = 0; i < m_rawWords; ++i) {
        if (used[i]) continue;
        if (!m_filler.empty() && m_filler.back().raw + m_filler.back().count == i)
            ++m_filler.back().count;
        else
            m_filler.push_back({i, 1});
    }
}

// Stays within 14 bits, leaving room for the status bits: x 1, y 2, frame 3 gives 31 + 34 + 15 =
// 80.
uint16_t VirtualStream::DefaultPattern(int32_t x, int32_t y, uint64_t frame) {
    return static_cast<uint16_t>((static_cast<uint64_t>(x) * 31 + static_cast<uint64_t>(y) * 17 + frame * 5) & 0x3FFF);
}

uint16_t VirtualStream::StatusBits(int32_t x, int32_t y, uint64_t frame) {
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
    m_source = [](const SensorFrame& f, uint16_t* image) {
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x) *image++ = DefaultPattern(x, y, f.index);
    };
}

void VirtualStream::SetLoop(uint32_t frames) {
    // One image per subframe. With 0 frames the lists are empty, which turns the loop off in
    // SensorImage.
    const size_t images = static_cast<size_t>(frames) * m_subframes.size();
    m_loop.assign(images * m_pixels, 0);
    m_loopReady.assign(images, 0);
}

int64_t VirtualStream::TimeOf(uint64_t clock, int32_t subframe) const {
    const int64_t subframes = static_cast<int64_t>(m_layout.subframes.size());
    // Counted in subframes since the last restart and multiplied before dividing, so rounding does
    // not add up: at 30 raw frames a second with 4 subframes, clock 2 and subframe 1 make slot 9,
    // or 750000 units.
    const int64_t slot = static_cast<int64_t>(clock - m_timeBase) * subframes + subframe;
    return slot * kUnitsPerSecond / (static_cast<int64_t>(m_layout.rawRate) * subframes);
}

VirtualStream::FrameInfo VirtualStream::NextFrame(uint16_t* raw) {
    const FrameInfo info{TimeOf(m_clock, 0), static_cast<uint32_t>(m_clock)};
    // A frozen stream still advances the camera, timestamps and frame counter; just the picture
    // stands still. Before the first frame there is nothing to repeat, so that one is rendered.
    if (m_frozen && m_haveFrame) {
        m_camera->AdvanceFrames(static_cast<uint32_t>(m_subframes.size()));
    } else {
        Render();
        m_shownClock = m_clock;
        m_haveFrame = true;
    }
    Compose(raw);
    ++m_clock;
    return info;
}

void VirtualStream::Render() {
    const uint64_t subframes = m_subframes.size();
    for (size_t s = 0; s < m_subframes.size(); ++s) {
        // Comes before the flag and temperatures are read, so the image and metadata show the
        // state after this step.
        m_camera->AdvanceFrames(1);
        const SensorFrame frame{m_clock * subframes + s,
                                TimeOf(m_clock, static_cast<int32_t>(s)),
                                m_layout.width,
                                m_layout.height,
                                m_camera->FlagState(),
                                m_camera->GetTemperatures(),
                                m_camera.get()};
        m_subframes[s].shown = SensorImage(frame, s);
        SnapMetadata(m_subframes[s], frame);
    }
}

const uint16_t* VirtualStream::SensorImage(const SensorFrame& frame, size_t subframe) {
    uint16_t* fresh = &m_images[subframe * m_pixels];
    // Images taken while the flag is not open are rendered afresh and never stored in the loop.
    if (m_loopReady.empty() || frame.flag != fsFlagOpen) {
        m_source(frame, fresh);
        return fresh;
    }
    const VirtualCamera& c = *frame.camera;
    const VirtualCamera::Temperatures& t = frame.temperatures;
    const LoopKey key{c.BiasEnabled(), c.Fid(), c.Skim(), t.chip, t.flag, t.housing};
    // Cached images hold for one set of camera settings and exact temperatures; any change marks
    // them all for rendering again.
    if (!(key == m_loopKey)) {
        std::fill(m_loopReady.begin(), m_loopReady.end(), 0);
        m_loopKey = key;
    }
    // A loop of 10 frames with 4 subframes has 40 slots, so index 43 reuses slot 3.
    const size_t slot = static_cast<size_t>(frame.index % m_loopReady.size());
    uint16_t* image = &m_loop[slot * m_pixels];
    if (!m_loopReady[slot]) {
        m_source(frame, image);
        m_loopReady[slot] = 1;
    }
    return image;
}

void VirtualStream::SnapMetadata(Subframe& sub, const SensorFrame& frame) {
    if (m_layout.metadata == VirtualLayout::flagBits) {
        const uint16_t flag = static_cast<uint16_t>(frame.flag);
        // The flag state's two low bits go into bit 14 of separate words: state 2 gives 0 and
        // 0x4000.
        if (sub.words.size() >= 2) {
            sub.words[0] = static_cast<uint16_t>((flag & 1) << 14);
            sub.words[1] = static_cast<uint16_t>(((flag >> 1) & 1) << 14);
        }
        return;
    }
    uint8_t record[VirtualCamera::StatusRecordSize];
    m_camera->FillStatusRecord(record, SimTemperatureCodec::chipForFrame);
    // Packs the record low byte first: bytes 0x34, 0x12 make 0x1234. Words beyond the record
    // become 0.
    for (size_t k = 0; k < sub.words.size(); ++k) {
        const size_t b = 2 * k;
        const uint16_t lo = b < sizeof record ? record[b] : 0;
        const uint16_t hi = b + 1 < sizeof record ? record[b + 1] : 0;
        sub.words[k] = static_cast<uint16_t>(lo | (hi << 8));
    }
}

void VirtualStream::Compose(uint16_t* raw) const {
    // Filler, image and metadata together cover the raw frame, so nothing the buffer held before
    // remains.
    for (const Run& f : m_filler) std::fill_n(raw + f.raw, f.count, Filler);
    const uint64_t subframes = m_subframes.size();
    for (size_t s = 0; s < m_subframes.size(); ++s) {
        const Subframe& sub = m_subframes[s];
        // Uses the clock of the rendered frame, so a frozen picture repeats its status bits too.
        const uint32_t frame = static_cast<uint32_t>(m_shownClock * subframes + s);
        for (const ImageRun& r : sub.image) WithStatusBits(sub.shown + r.pixel, r.phase + frame, raw + r.raw, r.count);
        for (size_t k = 0; k < sub.metadata.size(); ++k) raw[sub.metadata[k]] = sub.words[k];
    }
}

void VirtualStream::SetFrozen(bool frozen) { m_frozen = frozen; }

void VirtualStream::DropFrames(uint32_t frames) {
    // Skipped frames still pass for the camera, and the next one shows the gap in its timestamp
    // and counter.
    m_camera->AdvanceFrames(frames * static_cast<uint32_t>(m_layout.subframes.size()));
    m_clock += frames;
}

// The next frame gets timestamp 0, while its frame counter runs on.
void VirtualStream::RestartTimestamps() { m_timeBase = m_clock; }
