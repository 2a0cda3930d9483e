#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "OpBIF.h"
#include "OpCopy.h"
#include "OpDemux.h"
#include "OpDev.h"
#include "OpMux.h"

namespace {

// A device root over an input of the given geometry with a copy below it, standing for the last
// stage of a stream (the recording reducers in a real chain).
struct Stream {
    Stream(GlobalVars* global, int32_t width, int32_t height, REFERENCE_TIME interval)
        : device(nullptr, opDevice, L"# Device", global), copy(&device, opCopy, L"copy", global) {
        FrameConfig fc{width, height, 16, interval};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
    }
    ~Stream() { OpBase::ReleaseBuffer(&input); }
    int32_t Init() { return device.InitStart(&input); }
    uint16_t* Pixels() { return reinterpret_cast<uint16_t*>(input->data); }
    size_t PixelCount() const { return static_cast<size_t>(input->config->Size); }

    ProcessingBuffer* input = nullptr;
    OpDevice device;
    OpCopy copy;
};

// Live side: IR stream -> multiplexer, with the visible stream as its second input.
struct Recorder {
    Recorder(int32_t irWidth, int32_t irHeight, int32_t visWidth, int32_t visHeight, REFERENCE_TIME visInterval)
        : global(MakeGlobal(visWidth > 0)),
          ir(&global, irWidth, irHeight, Interval),
          vis(&global, visWidth > 0 ? visWidth : 1, visHeight > 0 ? visHeight : 1, visInterval),
          mux(&ir.copy, opMux, L"# Muxer", &global, &header) {
        if (visWidth > 0) {
            vis.copy.AlsoInit = &mux;
            mux.AlsoPrev = &vis.copy;
        }
    }
    static GlobalVars MakeGlobal(bool visible) {
        GlobalVars g{};
        g.HasVisibleStream = visible;
        return g;
    }
    int32_t Init() {
        int32_t r = vis.Init();
        return r < 0 ? r : ir.Init();
    }
    const BufferConfig& Out() const { return *mux.Buffer->config; }

    static constexpr REFERENCE_TIME Interval = 100000;
    GlobalVars global;
    RecordingMetadata header{};
    Stream ir;
    Stream vis;
    OpMux mux;
};

// Playback side: recorded frames -> info-frame blocker -> visible and IR demultiplexers.
struct Player {
    Player(const RecordingDetails& details, int32_t width, int32_t height)
        : global(), device(nullptr, opDevice, L"# Device", &global),
          bif(&device, opBIF, L"# block infoframe", &global),
          demuxVis(&bif, opDemuxVis, L"# Demuxer Vis", &global, &header, devVisible),
          demuxIR(&bif, opDemuxIR, L"# Demuxer IR", &global, &header, devIR) {
        global.RecDetails = details;
        FrameConfig fc{width, height, 16, Recorder::Interval};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtNone);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
    }
    ~Player() { OpBase::ReleaseBuffer(&input); }
    int32_t Init() { return device.InitStart(&input); }
    void Load(const ProcessingBuffer& recorded) {
        std::memcpy(input->data, recorded.data, static_cast<size_t>(input->config->ImageSize));
        *input->metadata = *recorded.metadata;
    }

    GlobalVars global;
    RecordingMetadata header{};
    ProcessingBuffer* input = nullptr;
    OpDevice device;
    OpBlockInfoframe bif;
    OpDemux demuxVis;
    OpDemux demuxIR;
};

// By value: the metadata record is packed, so its 64-bit fields are not aligned.
REFERENCE_TIME StampOf(const OpBase& op) { return op.Buffer->metadata->Timestamp; }

int g_visibleFrames = 0;
void CountVisible(uint16_t, FrameBuffer*) { ++g_visibleFrames; }

}  // namespace

TEST(OpMuxTest, RecordedFrameGeometry) {
    struct Case {
        int32_t irWidth, irHeight, visWidth, visHeight;
        REFERENCE_TIME visInterval;
        int32_t ratio, lines, headerLength, slice, height;
    };
    const Case cases[] = {
        {160, 120, 640, 480, 4 * Recorder::Interval, 4, 1, 320, 153600, 120 + 1 + 480},
        {40, 30, 0, 0, 0, 0, 2, 160, 0, 32},
        // 2.5 IR frames per visible frame: the whole-number ratio 2, 960 slice rows.
        {160, 120, 640, 480, 250000, 2, 1, 320, 307200, 120 + 1 + 960},
        // A visible stream faster than the IR stream still needs one slice per IR frame.
        {160, 120, 64, 48, Recorder::Interval / 2, 1, 1, 320, 6144, 120 + 1 + 20},
    };
    for (const Case& c : cases) {
        for (bool irFirst : {false, true}) {
            Recorder rec(c.irWidth, c.irHeight, c.visWidth, c.visHeight, c.visInterval);
            if (irFirst) {
                ASSERT_EQ(rec.ir.Init(), S_OK);
                ASSERT_EQ(rec.vis.Init(), S_OK);
            } else {
                ASSERT_EQ(rec.Init(), S_OK);
            }
            const RecordingDetails& d = rec.global.RecDetails;
            SCOPED_TRACE(testing::Message() << c.irWidth << "x" << c.irHeight << " vis " << c.visWidth << " irFirst "
                                            << irFirst);
            EXPECT_EQ(d.IRVisRatio, c.ratio);
            EXPECT_EQ(d.MetainfoLines, c.lines);
            EXPECT_EQ(d.IR.Width, c.irWidth);
            EXPECT_EQ(d.IR.AvgTimePerFrame, Recorder::Interval);
            EXPECT_EQ(d.Vis.Width, c.visWidth);
            EXPECT_EQ(d.Vis.AvgTimePerFrame, c.visWidth > 0 ? c.visInterval : 0);
            EXPECT_EQ(rec.mux.HeaderLength(), c.headerLength);
            EXPECT_EQ(rec.mux.SliceLength(), c.slice);
            EXPECT_EQ(rec.Out().Width, c.irWidth);
            EXPECT_EQ(rec.Out().Height, c.height);
            EXPECT_EQ(rec.Out().ImageSize, c.irWidth * 2 * c.height);
            EXPECT_EQ(rec.Out().DataType, ipdtEnergy);
            EXPECT_EQ(rec.Out().AvgTimePerFrame, Recorder::Interval);
        }
    }
}

TEST(OpMuxTest, HeaderTemperaturesRoundHalfAwayFromZero) {
    struct Case {
        float t;
        int16_t expected;
    };
    const Case cases[] = {{21.375f, 2138}, {-21.375f, -2138}, {20.125f, 2013}, {-1.125f, -113}, {0.0f, 0},
                          {-100.0f, -10000}, {0.004f, 0}, {1e6f, 32767}, {-1e6f, -32768}, {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(OpMux::HeaderTemp(c.t), c.expected) << c.t;
}

TEST(OpMuxTest, EqualTimeStampsBecomeOneIntervalApart) {
    Recorder rec(40, 30, 0, 0, 0);
    ASSERT_EQ(rec.Init(), S_OK);
    const REFERENCE_TIME in[] = {100, 100, 300, 300, 300, 600};
    // After each repeat the stream keeps its shift, so the spacing of later frames is preserved.
    const REFERENCE_TIME expected[] = {100, 100 + Recorder::Interval, 300 + Recorder::Interval,
                                       300 + 2 * Recorder::Interval, 300 + 3 * Recorder::Interval,
                                       600 + 3 * Recorder::Interval};
    for (size_t i = 0; i < 6; ++i) {
        rec.ir.input->metadata->Timestamp = in[i];
        ASSERT_EQ(rec.ir.device.Process(), S_OK);
        EXPECT_EQ(StampOf(rec.mux), expected[i]) << i;
    }
}

TEST(OpMuxDemuxTest, RoundTripOfImagesAndHeaderFields) {
    Recorder rec(160, 120, 640, 480, 4 * Recorder::Interval);
    rec.header.HeaderSize = sizeof(RecordingMetadata);
    rec.header.Version = 1006;
    std::memcpy(rec.header.Application1, "calorix test", 12);
    rec.header.TempRangeDecimal = 1;
    rec.header.TempRangeMin = 800;
    rec.header.TempRangeMax = 2500;
    rec.header.TableT1 = 1200;
    rec.header.TableE3 = -321;
    rec.header.TableLambda = 9500000;
    rec.header.Reserved73[18] = 0xAB;
    ASSERT_EQ(rec.Init(), S_OK);

    Player play(rec.global.RecDetails, rec.Out().Width, rec.Out().Height);
    play.demuxVis.OnFrame = CountVisible;
    g_visibleFrames = 0;
    ASSERT_EQ(play.Init(), S_OK);
    EXPECT_TRUE(play.global.HasVisibleStream);
    ASSERT_EQ(play.demuxIR.Buffer->config->Height, 120);
    ASSERT_EQ(play.demuxVis.Buffer->config->Width, 640);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(play.demuxVis.Buffer->data)[1234], OpDemux::EmptyVisiblePixel);

    const int frames = 40;
    for (int k = 0; k < frames; ++k) {
        SCOPED_TRACE(k);
        if (k % 4 == 0) {
            for (size_t i = 0; i < rec.vis.PixelCount(); ++i)
                rec.vis.Pixels()[i] = static_cast<uint16_t>(i * 3 + static_cast<size_t>(k));
            ASSERT_EQ(rec.vis.device.Process(), S_OK);
        }
        for (size_t i = 0; i < rec.ir.PixelCount(); ++i)
            rec.ir.Pixels()[i] = static_cast<uint16_t>(i * 7 + static_cast<size_t>(k) * 13);
        FrameMetadata& m = *rec.ir.input->metadata;
        m.Counter = static_cast<uint32_t>(k + 1);
        m.Timestamp = (k + 1) * Recorder::Interval;
        m.TempChip = 20.0f + 0.125f * k;
        m.TempFlag = -1.125f - k;
        m.TempBox = 35.5f;
        m.CounterHW = 1000u + static_cast<uint32_t>(k);
        m.PIFin = static_cast<uint16_t>(3 * k);
        m.FlagState = static_cast<TFlagState>(k % 4);
        ASSERT_EQ(rec.ir.device.Process(), S_OK);

        play.Load(*rec.mux.Buffer);
        ASSERT_EQ(play.device.Process(), S_OK);
        EXPECT_EQ(std::memcmp(play.demuxIR.Buffer->data, rec.ir.input->data, 160 * 120 * 2), 0);
        const FrameMetadata& out = *play.demuxIR.Buffer->metadata;
        EXPECT_EQ(out.Counter, m.Counter);
        EXPECT_EQ(StampOf(play.demuxIR), (k + 1) * Recorder::Interval);
        EXPECT_EQ(out.CounterHW, m.CounterHW);
        EXPECT_EQ(out.FlagState, m.FlagState);
        EXPECT_EQ(out.PIFin, m.PIFin);
        EXPECT_FLOAT_EQ(out.TempChip, static_cast<float>(OpMux::HeaderTemp(m.TempChip) * 0.01));
        EXPECT_FLOAT_EQ(out.TempFlag, static_cast<float>(OpMux::HeaderTemp(m.TempFlag) * 0.01));
        EXPECT_FLOAT_EQ(out.TempBox, 35.5f);
        EXPECT_EQ(play.header.TempChip, OpMux::HeaderTemp(m.TempChip));

        // A visible frame is complete with its fourth slice, and equals the frame that was fed.
        EXPECT_EQ(g_visibleFrames, (k + 1) / 4);
        if (k % 4 == 3) {
            EXPECT_EQ(std::memcmp(play.demuxVis.Buffer->data, rec.vis.input->data, 640 * 480 * 2), 0);
        }
        if (k == 0) {
            EXPECT_TRUE(play.demuxIR.HasNewTableParams());
            play.demuxIR.ClearNewTableParams();
        }
    }
    // The header of the recording arrives whole; the per-frame fields were those of the last frame.
    EXPECT_FALSE(play.demuxIR.HasNewTableParams());  // reported once, for the first frame
    EXPECT_EQ(play.header.Version, 1006);
    EXPECT_EQ(std::memcmp(play.header.Application1, "calorix test", 12), 0);
    EXPECT_EQ(play.header.TableT1, 1200);
    EXPECT_EQ(play.header.TableE3, -321);
    EXPECT_EQ(play.header.TableLambda, 9500000);
    EXPECT_EQ(play.header.TempRangeMax, 2500);
    EXPECT_EQ(play.header.Reserved73[18], 0xAB);
    EXPECT_EQ(play.header.CounterHW, 1000u + frames - 1);
    EXPECT_EQ(rec.header.CounterHW, 0u);  // the manager's header itself is not changed by recording
}

namespace {

// A recorded frame built by hand: 40 x 30 IR with two header rows; optionally a 20 x 10 visible
// stream in two slices of 200 bytes (three rows).
struct HandRecording {
    explicit HandRecording(bool visible) {
        details.IR = FrameConfig{40, 30, 16, Recorder::Interval};
        details.MetainfoLines = 2;
        if (visible) {
            details.Vis = FrameConfig{20, 10, 16, 2 * Recorder::Interval};
            details.IRVisRatio = 2;
        }
        height = 32 + (visible ? 3 : 0);
        frame.assign(static_cast<size_t>(40 * height), 0);
        header.HeaderSize = sizeof(RecordingMetadata);
        header.Version = 1006;
        header.CounterHW = 77;
        header.FlagState = fsFlagClose;
        header.TempRangeDecimal = 2;
        header.TempChip = 2513;
        header.TempBox = -1;
        header.PifIn = 9;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) frame[static_cast<size_t>((y + 2) * 40 + x)] = static_cast<uint16_t>(y * 100 + x);
    }
    // Writes the header, the slice index at byte `indexAt` and a slice whose words all hold `fill`.
    void Compose(uint8_t index, uint16_t fill, size_t indexAt = sizeof(RecordingMetadata)) {
        auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
        std::memset(bytes, 0, 160);
        std::memcpy(bytes, &header, sizeof header);
        if (indexAt < 160) bytes[indexAt] = index;
        for (size_t i = 0; i < 100 && height > 32; ++i) frame[32 * 40 + i] = fill;
    }
    void Into(Player& play, REFERENCE_TIME timestamp = 1) {
        std::memcpy(play.input->data, frame.data(), frame.size() * 2);
        play.input->metadata->Timestamp = timestamp;
    }

    RecordingDetails details{};
    RecordingMetadata header{};
    int32_t height = 0;
    std::vector<uint16_t> frame;
};

}  // namespace

TEST(OpDemuxTest, VersionsDecideCounterAndFlagState) {
    struct Case {
        uint16_t version;
        uint32_t counterHW;
        TFlagState flag;
        uint16_t decimal;
    };
    const Case cases[] = {{1003, 0, fsError, 1}, {1004, 77, fsError, 1}, {1005, 77, fsError, 2},
                          {1006, 77, fsFlagClose, 2}, {1100, 77, fsFlagClose, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        HandRecording hand(false);
        Player play(hand.details, 40, hand.height);
        ASSERT_EQ(play.Init(), E_FRAMEFORMAT);  // the visible demultiplexer of a recording without one
        ASSERT_EQ(play.demuxIR.Init(&play.bif), S_OK);
        EXPECT_EQ(play.demuxIR.Buffer->config->Height, 30);
        hand.header.Version = c.version;
        hand.Compose(0, 0);
        hand.Into(play);
        ASSERT_EQ(play.demuxIR.Processing(), 0);
        const FrameMetadata& m = *play.demuxIR.Buffer->metadata;
        EXPECT_EQ(m.CounterHW, c.counterHW);
        EXPECT_EQ(play.header.CounterHW, c.counterHW);
        EXPECT_EQ(m.FlagState, c.flag);
        EXPECT_EQ(play.header.TempRangeDecimal, c.decimal);
        EXPECT_FLOAT_EQ(m.TempChip, 25.13f);
        EXPECT_FLOAT_EQ(m.TempBox, -0.01f);
        EXPECT_EQ(m.PIFin, 9);
        // Two header rows are skipped.
        const auto* ir = reinterpret_cast<const uint16_t*>(play.demuxIR.Buffer->data);
        EXPECT_EQ(ir[0], 0);
        EXPECT_EQ(ir[40 * 29 + 39], 2939);
    }
}

TEST(OpDemuxTest, DamagedHeaderIsNeverFollowedOutOfTheFrame) {
    struct Case {
        uint16_t headerSize;
        uint16_t version;  // what the manager's header holds after the frame
        uint16_t counterWord;
    };
    // 0xFFFF and 300 claim more than the frame's header region; the copy stops at 92 bytes. A header
    // size of 0 copies nothing: the header stays zero (version 0, played as an old recording).
    const Case cases[] = {{0xFFFF, 1006, 77}, {300, 1006, 77}, {10, 1006, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerSize);
        HandRecording hand(true);
        Player play(hand.details, 40, hand.height);
        ASSERT_EQ(play.Init(), S_OK);
        hand.header.HeaderSize = c.headerSize;
        hand.Compose(1, 0x1111);
        hand.Into(play);
        EXPECT_EQ(play.demuxIR.Processing(), 0);
        EXPECT_EQ(play.header.Version, c.version);
        EXPECT_EQ(play.header.CounterHW, c.counterWord);
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(play.demuxIR.Buffer->data)[40 * 29 + 39], 2939);
        // The visible demultiplexer reads the index at byte HeaderSize only inside the header region.
        const int32_t vis = play.demuxVis.Processing();
        const auto* pixels = reinterpret_cast<const uint16_t*>(play.demuxVis.Buffer->data);
        if (c.headerSize >= 160) {
            EXPECT_EQ(vis, -1);
            EXPECT_EQ(pixels[100], OpDemux::EmptyVisiblePixel);
        } else {
            // Byte 10 or 0 of the header is not the index byte: it happens to hold slice 0 here.
            EXPECT_EQ(vis, -1);
            EXPECT_EQ(pixels[0], 0x1111);
        }
    }
}

TEST(OpDemuxTest, VisibleSlicesCompleteAFrame) {
    HandRecording hand(true);
    Player play(hand.details, 40, hand.height);
    ASSERT_EQ(play.Init(), S_OK);
    const auto* pixels = reinterpret_cast<const uint16_t*>(play.demuxVis.Buffer->data);
    EXPECT_EQ(play.demuxVis.Buffer->config->DataType, ipdtVisible);
    EXPECT_EQ(pixels[0], OpDemux::EmptyVisiblePixel);

    struct Step {
        uint8_t index;
        REFERENCE_TIME timestamp;
        int32_t result;
    };
    const Step steps[] = {
        {0, 1, -1}, {1, 2, 0},   // slice 1 is the last of two: complete
        {0, 3, -1}, {1, 4, 0},   // the count restarted with the complete frame
        {0, 5, -1}, {0, 6, 0},   // the last slice was lost: two slices arrived all the same
        {0, 0, 0},               // a frame without a time stamp is delivered at once
        {5, 7, -1}, {2, 8, -1},  // indexes beyond the ratio are skipped
        {1, 9, 0},
    };
    for (const Step& s : steps) {
        hand.Compose(s.index, static_cast<uint16_t>(0x100 + s.timestamp));
        hand.Into(play, s.timestamp);
        EXPECT_EQ(play.demuxVis.Processing(), s.result) << int(s.index) << " t " << s.timestamp;
        if (s.index < 2) {
            EXPECT_EQ(pixels[s.index * 100 + 99], 0x100 + s.timestamp);
        }
    }
    EXPECT_EQ(StampOf(play.demuxVis), 9);
}

TEST(OpDemuxTest, DetailsThatDoNotFitTheRecordedFrameAreRejected) {
    HandRecording hand(true);
    struct Case {
        const char* what;
        RecordingDetails details;
        int32_t height;
        int32_t visResult;
        int32_t irResult;
    };
    RecordingDetails bigIR = hand.details;
    bigIR.IR.Height = 40;
    RecordingDetails tooManyLines = hand.details;
    tooManyLines.MetainfoLines = 40;
    RecordingDetails negativeLines = hand.details;
    negativeLines.MetainfoLines = -1;
    RecordingDetails noRatio = hand.details;
    noRatio.IRVisRatio = 0;
    const Case cases[] = {
        {"IR larger than the frame", bigIR, hand.height, E_INVALIDARG, S_OK},
        {"header rows beyond the frame", tooManyLines, hand.height, E_INVALIDARG, E_INVALIDARG},
        {"negative header rows", negativeLines, hand.height, E_INVALIDARG, E_INVALIDARG},
        // The IR demultiplexer takes its geometry from the frame, not from the details.
        {"frame too short for the visible slice", hand.details, 34, E_INVALIDARG, S_OK},
        {"no ratio: no visible stream", noRatio, hand.height, E_FRAMEFORMAT, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player play(c.details, 40, c.height);
        ASSERT_EQ(play.Init(), c.visResult);
        EXPECT_EQ(play.demuxIR.Init(&play.bif), c.irResult);
    }
}
