// The raw video stream of a virtual camera in one of its layouts. Each raw frame holds one sensor
// frame per subframe: the image from the pixel source (14-bit values, with status bits in bits 14
// and 15 that the host must mask), the camera's status record in the metadata words, and filler
// everywhere else. Time stamps and counters come from the stream's own frame clock, so a run is
// the same every time and takes no real time.
//
// The pixel source is the seam for the sensor model: it is called once per sensor frame with the
// frame's clock index, time, flag state, temperatures and the camera (for its bias values), and
// fills width x height 14-bit values in row order. A raw frame is composed straight into the
// caller's buffer, row by row. Nothing is allocated per frame.
//
// In load mode (SetLoop) the stream renders a loop of frames once and then shows it again and
// again, so that many cameras cost little more than the copies: the camera's state, status record,
// counter and time stamps still advance with every frame, and only the images repeat. A sensor
// frame is taken from the loop while the flag is open and the camera's bias values and
// temperatures are those the loop was rendered with; any other frame (the flag in view, the
// camera's state changed) is rendered afresh, and a change of state starts a new loop. The pixel
// source's own settings are not watched: set the scene before the stream starts.
#ifndef IMGPROC_SIM_VIRTUALSTREAM_H
#define IMGPROC_SIM_VIRTUALSTREAM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "FormatFileWriter.h"
#include "VirtualCamera.h"

class VirtualStream {
public:
    // Value of raw words that belong to no image pixel and no metadata word.
    static constexpr uint16_t Filler = 0x2AAA;

    struct SensorFrame {
        uint64_t index;        // sensor frame on the stream's clock, 0 first (dropped ones count)
        int64_t timestamp;     // 100 ns units
        int32_t width;
        int32_t height;
        TFlagState flag;
        VirtualCamera::Temperatures temperatures;
        const VirtualCamera* camera;
    };
    // Fills frame.width * frame.height values; only the low 14 bits of each are used.
    using PixelSource = std::function<void(const SensorFrame& frame, uint16_t* image)>;
    using PixelFunction = std::function<uint16_t(int32_t x, int32_t y, const SensorFrame& frame)>;

    struct FrameInfo {
        int64_t timestamp;  // of the raw frame (its first subframe)
        uint32_t sequence;  // raw frame on the clock: gaps show dropped frames
    };

    // Sets the camera's frame rate to the layout's sensor frames per second.
    VirtualStream(std::shared_ptr<VirtualCamera> camera, const VirtualLayout& layout);

    const VirtualLayout& Layout() const { return m_layout; }
    FrameConfig RawConfig() const { return m_layout.RawFrameConfig(); }
    size_t RawWords() const { return m_rawWords; }

    // An empty source restores the default pattern.
    void SetPixelSource(PixelSource source);
    // Adapts a function of one pixel into a pixel source.
    static PixelSource PerPixel(PixelFunction pixel);
    // The default scene: a deterministic pattern that changes every frame.
    static uint16_t DefaultPattern(int32_t x, int32_t y, uint64_t frame);
    // The status bits (bits 14 and 15) the camera sets on pixel (x, y) of sensor frame `frame`.
    static uint16_t StatusBits(int32_t x, int32_t y, uint64_t frame);
    // Load mode: a loop of this many raw frames (0: every frame rendered, the default).
    void SetLoop(uint32_t frames);

    // Writes the next raw frame (RawWords() words) and advances the camera one step per subframe.
    FrameInfo NextFrame(uint16_t* raw);

    // Faults. A frozen stream repeats its last frame word for word while the clock runs on.
    void SetFrozen(bool frozen);
    // The next `frames` raw frames happen at the camera but never arrive.
    void DropFrames(uint32_t frames);
    // The next frame is stamped 0 again, and the stamps go on from there.
    void RestartTimestamps();

private:
    // A run of image pixels within one row and the consecutive raw words they go to.
    struct ImageRun {
        uint32_t raw;
        uint32_t pixel;
        uint32_t count;
        uint32_t phase;  // x + y of its first pixel, for the status bits
    };
    struct Run {
        uint32_t raw;
        uint32_t count;
    };
    struct Subframe {
        std::vector<ImageRun> image;
        std::vector<uint32_t> metadata;
        // The last frame's: its image and metadata words.
        const uint16_t* shown = nullptr;
        std::vector<uint16_t> words;
    };
    // What the images of a loop were rendered with.
    struct LoopKey {
        bool bias;
        uint16_t fid;
        uint16_t skim;
        double chip;
        double flag;
        double housing;
        bool operator==(const LoopKey& o) const;
    };

    void MapLayout();
    int64_t TimeOf(uint64_t clock, int32_t subframe) const;
    void Render();
    const uint16_t* SensorImage(const SensorFrame& frame, size_t subframe);
    void SnapMetadata(Subframe& sub, const SensorFrame& frame);
    void Compose(uint16_t* raw) const;

    std::shared_ptr<VirtualCamera> m_camera;
    VirtualLayout m_layout;
    size_t m_rawWords;
    size_t m_pixels;
    std::vector<Subframe> m_subframes;
    std::vector<Run> m_filler;
    // One image per subframe for frames rendered afresh.
    std::vector<uint16_t> m_images;
    PixelSource m_source;
    uint64_t m_clock = 0;
    uint64_t m_timeBase = 0;
    // The clock of the frame that the subframes show.
    uint64_t m_shownClock = 0;
    bool m_frozen = false;
    bool m_haveFrame = false;
    // Load mode: an image per sensor frame of the loop, and which of them are rendered.
    std::vector<uint16_t> m_loop;
    std::vector<uint8_t> m_loopReady;
    LoopKey m_loopKey{};
};

#endif
