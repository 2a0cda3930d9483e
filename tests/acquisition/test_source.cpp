// The raw source on the virtual camera's stream: images, decoded status, subframes, the HID
// status model and the frozen-stream watch, through a real live chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SourceTestSupport.h"

namespace {

// Runs the raw source behind a virtual camera and compares what comes out with what the camera was
// set to send. A test picks a hardware revision and a layout, builds a LiveCamera, calls Init, and
// then pushes one raw frame per Feed. After a Feed the image and metadata of the latest output can
// be read from the source. Where more than the latest one is needed, plain function callbacks
// collect frames or error codes in the globals below, which the fixture resets around each test.
struct Captured {
    std::vector<uint16_t> image;
    FrameMetadata md;
};
// Points at a vector local to the running test, so TearDown must clear it before the next test.
// CaptureFrame dereferences it without a check.
std::vector<Captured>* g_frames = nullptr;
// Number of 16-bit words CaptureFrame copies. It must be set before the callback is installed and
// must not exceed the image size.
int32_t g_capturePixels = 0;
std::vector<uint16_t> g_errors;

// Copies pixels and metadata by value, so the frames of earlier feeds can still be compared after
// later ones have run.
void CaptureFrame(uint16_t, FrameBuffer* frame) {
    const auto* p = static_cast<const uint16_t*>(frame->data);
    g_frames->push_back({std::vector<uint16_t>(p, p + g_capturePixels), *frame->metadata});
}

void RecordError(uint16_t, uint16_t error) { g_errors.push_back(error); }

struct RawSource : ::testing::Test {
    void SetUp() override { g_errors.clear(); }
    void TearDown() override { g_frames = nullptr; }
};

// True means the bit is cleared: Mask(true, true) is 0x3FFF, Mask(false, true) is 0x7FFF and
// Mask(false, false) leaves all 16 bits.
uint16_t Mask(bool bit14, bool bit15) {
    return static_cast<uint16_t>(0xFFFF & ~(bit14 ? 0x4000 : 0) & ~(bit15 ? 0x8000 : 0));
}

}  // namespace

TEST_F(RawSource, EachLayoutYieldsItsMaskedImageAndCounter) {
    struct Case {
        int32_t w, h, rate;
        TChipModel chip;
    };
    // Watched, the source writes its own image; otherwise the flag stage reads it from the raw
    // frame, and its output (no offsets yet) is the image.
    for (const Case& c : {Case{160, 121, 120, UL_02_15_2}, Case{384, 290, 80, UnknownChipModel}})
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (watched ? " watched" : ""));
        const VirtualLayout& layout = LayoutOf(c.w, c.h, c.rate);
        LiveCamera live(21, layout, 0x001, true, watched);
        ASSERT_EQ(live.Init(), S_OK);
        OpSource* src = live.Source();
        // The raw frame is the manager's input buffer, sized by the configuration given to Create.
        EXPECT_EQ(src->Prev->Buffer->config->Size, c.w * c.h);
        EXPECT_EQ(src->Width, layout.width);
        EXPECT_EQ(src->Height, layout.height);
        EXPECT_EQ(src->Buffer->config->AvgTimePerFrame, 10000000 / c.rate);
        TChipModel chip = Omnivision;
        EXPECT_EQ(src->GetChipModel(&chip), S_OK);
        EXPECT_EQ(chip, c.chip);

        const struct {
            bool bit14, bit15;
        } masks[] = {{true, true}, {false, true}, {true, false}, {false, false}};
        uint64_t sensorFrame = 0;
        for (const auto& m : masks) {
            src->SetMaskBit14(m.bit14);
            src->SetMaskBit15(m.bit15);
            ASSERT_EQ(live.Feed(), S_OK);
            const std::vector<uint16_t> expected = ExpectedImage(layout, sensorFrame++, Mask(m.bit14, m.bit15));
            const uint16_t* image = watched ? live.SourceImage() : live.FlagImage();
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image)) << m.bit14 << m.bit15;
            RawImage lent;
            EXPECT_EQ(src->LentImage(&lent), !watched);
            EXPECT_EQ(live.SourceMetadata().CounterHW, live.camera->FrameCounter());
            EXPECT_EQ(live.SourceMetadata().Counter, sensorFrame);
        }
    }
}

TEST_F(RawSource, DecodesTheStatusRecordOfEachHardwareRevision) {
    for (uint16_t rev : {19, 20, 21}) {
        SCOPED_TRACE(rev);
        LiveCamera live(rev, LayoutOf(160, 121, 120));
        VirtualCamera::Temperatures t;
        t.chip = 31.5;
        t.flag = 27.25;
        t.housing = 26.0;
        live.camera->SetTemperatures(t);
        // Before Init, the analogue input is 700 and the digital input is high. The gain and
        // offset below turn 700 into 700 * 0.5 + 10 = 360, and the digital input shows up as bit
        // 15 of PIFin.
        live.camera->SetPifInputs(700, true);
        live.camera->SetFrameCounter(0x12345678);
        live.hid.TempBoxOffset = 0.5f;
        live.hid.PifInGain = 0.5f;
        live.hid.PifInOffset = 10.0f;
        ASSERT_EQ(live.Init(), S_OK);
        ASSERT_EQ(live.Feed(), S_OK);
        const FrameMetadata& md = live.SourceMetadata();
        // Resolution of the encodings: 1/16 degree truncated to tenths below revision 20.
        const float tolerance = rev < 20 ? 0.11f : 0.03f;
        EXPECT_NEAR(md.TempChip, 31.5f, tolerance);
        EXPECT_NEAR(md.TempFlag, 27.25f, tolerance);
        // The housing's 26.0 plus the TempBoxOffset of 0.5.
        EXPECT_NEAR(md.TempBox, 26.5f, tolerance);
        EXPECT_EQ(md.PIFin, 0x8000 | 360);
        // The counter advances before a frame is sent, so the first frame carries the preset value
        // plus one.
        EXPECT_EQ(md.CounterHW, 0x12345679u);
        EXPECT_EQ(md.FlagState, fsFlagOpen);

        // The flag state follows the camera through a flag cycle.
        live.camera->SetPifInputs(3, false);
        ASSERT_EQ(live.hid.SetFlag(fsFlagClose), 0);
        std::vector<TFlagState> seen;
        // Only the two ends of the cycle are pinned to fixed states. In between, the metadata has
        // to agree with the camera's own state after each feed.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(live.Feed(), S_OK);
            EXPECT_EQ(live.SourceMetadata().FlagState, live.camera->FlagState());
            seen.push_back(live.SourceMetadata().FlagState);
        }
        EXPECT_EQ(seen.front(), fsFlagClosing);
        EXPECT_EQ(seen.back(), fsFlagClose);
        EXPECT_EQ(live.SourceMetadata().PIFin, 12);  // 3 * 0.5 + 10, rounded; digital input low
    }
}

TEST_F(RawSource, TwoSubframesGiveTwoFramesPerRawFrame) {
    const VirtualLayout& layout = LayoutOf(160, 242, 60);
    LiveCamera live(21, layout);
    ASSERT_EQ(live.Init(), S_OK);
    std::vector<Captured> frames;
    // Both globals are filled before OnFrame is set, because the callback uses them from the first
    // frame on.
    g_frames = &frames;
    g_capturePixels = layout.width * layout.height;
    live.Source()->OnFrame = CaptureFrame;
    // 166666 after integer division. Each of the two subframes gets half of it, 83333.
    const int64_t rawInterval = 10000000 / 60;
    EXPECT_EQ(live.Source()->Buffer->config->AvgTimePerFrame, rawInterval / 2);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(live.Feed(), S_OK);

    // Three raw frames of two images each. The count is asserted first because the loop indexes
    // six entries.
    ASSERT_EQ(frames.size(), 6u);
    for (uint32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const uint32_t raw = k / 2 + 1;  // the manager's counter of raw frames
        // Output counters derive from the raw counter: k = 3 is the second image of raw frame 2,
        // so 2 * 2 + 1 = 5. The six frames therefore run from 2 to 7.
        EXPECT_EQ(frames[k].md.Counter, 2 * raw + k % 2);
        // Multiplying before dividing keeps the fraction: the third raw frame is at 20000000 / 60
        // = 333333, while twice the rounded interval would give 333332.
        const int64_t rawTime = static_cast<int64_t>(k / 2) * 10000000 / 60;
        EXPECT_EQ(int64_t{frames[k].md.Timestamp}, rawTime + (k % 2) * (rawInterval / 2));
        // With no call to the mask setters, bits 14 and 15 are both cleared.
        EXPECT_EQ(frames[k].image, ExpectedImage(layout, k, 0x3FFF));
        // Each subframe carries the status of its own sensor frame.
        EXPECT_EQ(frames[k].md.CounterHW, k + 1);
    }
}

TEST_F(RawSource, FrozenStreamIsReportedOnceAfterSixIdenticalFrames) {
    // The second layout yields two images per raw frame, yet the same numbers of feeds are
    // expected. The watch thus counts raw frames, not output images.
    for (const VirtualLayout* layout : {&LayoutOf(160, 121, 120), &LayoutOf(160, 242, 60)}) {
        SCOPED_TRACE(layout->name);
        // SetUp clears the list once per test, not once per layout.
        g_errors.clear();
        LiveCamera live(21, *layout);
        live.ip.SetCallback_OnError(RecordError);
        ASSERT_EQ(live.Init(), S_OK);
        for (int i = 0; i < 50; ++i) ASSERT_EQ(live.Feed(), S_OK);
        EXPECT_TRUE(g_errors.empty());

        // The last live frame and its five repeats make six identical frames.
        live.stream.SetFrozen(true);
        // Four repeats make five identical frames, one short of the limit.
        for (int i = 0; i < 4; ++i) live.Feed();
        EXPECT_TRUE(g_errors.empty());
        live.Feed();
        EXPECT_EQ(g_errors, std::vector<uint16_t>{OpSource::ErrorFrozenStream});
        // A stream that stays frozen adds no further report.
        for (int i = 0; i < 20; ++i) live.Feed();
        EXPECT_EQ(g_errors.size(), 1u);

        // Frames keep flowing; a fresh frame re-arms the watch.
        live.stream.SetFrozen(false);
        live.Feed();
        live.stream.SetFrozen(true);
        // The fresh frame above counts as the first of six, so five repeats bring the second
        // report.
        for (int i = 0; i < 5; ++i) live.Feed();
        EXPECT_EQ(g_errors.size(), 2u);
    }
}

TEST_F(RawSource, DroppedFramesAndRestartedTimeStampsPassThrough) {
    LiveCamera live(21, LayoutOf(160, 121, 120));
    ASSERT_EQ(live.Init(), S_OK);
    ASSERT_EQ(live.Feed(), S_OK);
    // A copy, not a reference, since the next Feed changes the source's metadata.
    const FrameMetadata first = live.SourceMetadata();
    live.stream.DropFrames(3);
    ASSERT_EQ(live.Feed(), S_OK);
    // The camera's counter includes the three dropped frames, while the manager's Counter below
    // moves by one per frame received.
    EXPECT_EQ(live.SourceMetadata().CounterHW, first.CounterHW + 4);
    // Again multiplied first: 4 * 10000000 / 120 = 333333.
    EXPECT_EQ(int64_t{live.SourceMetadata().Timestamp}, first.Timestamp + 4 * 10000000 / 120);
    EXPECT_EQ(live.SourceMetadata().Counter, first.Counter + 1);
    // The first frame was sensor frame 0 and 1 to 3 were dropped, so this image is number 4.
    EXPECT_EQ(std::vector<uint16_t>(live.SourceImage(), live.SourceImage() + 160 * 120),
              ExpectedImage(live.stream.Layout(), 4, 0x3FFF));

    // Time jumps back to 0 here, and the source hands the new stamps on without correcting them.
    live.stream.RestartTimestamps();
    ASSERT_EQ(live.Feed(), S_OK);
    EXPECT_EQ(int64_t{live.SourceMetadata().Timestamp}, 0);
    ASSERT_EQ(live.Feed(), S_OK);
    EXPECT_EQ(int64_t{live.SourceMetadata().Timestamp}, 10000000 / 120);
}

TEST_F(RawSource, HidStatusModelReadsTheCameraForTheFirstFramesThenEveryTwentieth) {
    const VirtualLayout& layout = LayoutOf(164, 120, 100);
    LiveCamera live(19, layout);
    VirtualCamera::Temperatures t;
    // The flag follows the housing from frame to frame; equal values keep both still.
    t.flag = 26.5;
    t.housing = 26.5;
    live.camera->SetTemperatures(t);
    live.camera->SetPifInputs(200, true);
    ASSERT_EQ(live.Init(), S_OK);
    TChipModel chip = UnknownChipModel;
    live.Source()->GetChipModel(&chip);
    // Asserted, because everything below holds for this chip model only.
    ASSERT_EQ(chip, UL_02_15_1);

    std::vector<TFlagState> flags;
    // Counting from 1 makes i the number of the frame being fed.
    for (int i = 1; i <= 45; ++i) {
        // Frame 30 lies between the status reads at 20 and 40, so a flag state taken from those
        // reads would lag behind the camera's.
        if (i == 30) live.hid.SetFlag(fsFlagClose);
        ASSERT_EQ(live.Feed(), S_OK);
        const FrameMetadata& md = live.SourceMetadata();
        // The flag state travels in bit 14 of the first two raw words; the counter is the host's.
        EXPECT_EQ(md.FlagState, live.camera->FlagState()) << i;
        EXPECT_EQ(md.CounterHW, md.Counter);
        flags.push_back(md.FlagState);
    }
    EXPECT_EQ(flags.back(), fsFlagClose);
    const FrameMetadata& md = live.SourceMetadata();
    EXPECT_NEAR(md.TempFlag, 26.5f, 0.11f);
    EXPECT_NEAR(md.TempBox, 26.5f, 0.11f);
    // Gain and offset are left at their defaults, and the 200 arrives unscaled with the digital
    // input in bit 15.
    EXPECT_EQ(md.PIFin, 0x8000 | 200);
    // The 45th frame is sensor frame 44, counted from 0.
    EXPECT_EQ(ExpectedImage(layout, 44, 0x3FFF),
              std::vector<uint16_t>(live.SourceImage(), live.SourceImage() + 160 * 120));

    // Frames 1 to 19, 20 and 40 each read the status block once.
    size_t reads = 0;
    for (const auto& report : live.camera->ReceivedReports())
        if (report.size() >= 2 && report[0] == 0x34 && report[1] == 0x59) ++reads;
    EXPECT_EQ(reads, 21u);
}

TEST_F(RawSource, SameStreamOnNewerHardwareIsNotTheHidStatusModel) {
    LiveCamera live(20, LayoutOf(164, 120, 100));
    ASSERT_EQ(live.Init(), S_OK);
    // Starts as the model that must not be reported, so the query has to overwrite it.
    TChipModel chip = UL_02_15_1;
    live.Source()->GetChipModel(&chip);
    EXPECT_EQ(chip, UnknownChipModel);
    ASSERT_EQ(live.Feed(), S_OK);
    // Two metadata words hold no status record: the missing bytes decode as zero.
    EXPECT_EQ(live.SourceMetadata().CounterHW, 0u);
    // The second byte 0x59 marks the status reads counted in the previous test. On this revision
    // none may be sent.
    for (const auto& report : live.camera->ReceivedReports()) EXPECT_NE(report[1], 0x59);
}

// A definition may cut the raw words into an image that no camera has (here 1 x 16384): the
// chain is refused instead of built for it.
TEST_F(RawSource, DefinitionOfAnImageBeyondTheFrameLimitsIsRefused) {
    const VirtualLayout& layout = LayoutOf(160, 121, 120);
    LiveCamera live(21, layout, 0x001, false);
    // The definition takes 16384 words from the start of the raw frame as pixels. Word 19200 is
    // 160 * 120, the start of the last raw row.
    const std::string format = std::string("[ImgProc format definition file]\nVersion = 1\n[Format]\n") +
                               "Guid = {7A9AAE14-E7AE-485F-B73A-946F94C06100}\nName = tall\nChannels = 1\n" +
                               "In = 160 121 120\nOut = 1 16384 120\nSFrames = 1\n" +
                               "Def = (0 1 d:16384) (19200 1 m:15 s:145)\n[Format end]\n";
    live.dir.Write("Formats.def", format);
    EXPECT_EQ(live.Init(), E_INVALIDARG);
    // The same cut into 128 x 128 is an image a camera can have.
    std::string square = format;
    // The search text is 13 characters long. Def can stay as it is because 128 * 128 is also 16384
    // pixels.
    square.replace(square.find("Out = 1 16384"), 13, "Out = 128 128");
    live.dir.Write("Formats.def", square);
    // The same LiveCamera is initialised again, so a refused Init must leave it usable.
    ASSERT_EQ(live.Init(), S_OK);
    EXPECT_EQ(live.Source()->Width, 128);
    EXPECT_EQ(live.Source()->Height, 128);
}

TEST_F(RawSource, WithoutFormatFileTheRawFrameIsPassedThroughMasked) {
    const VirtualLayout& layout = LayoutOf(160, 121, 120);
    LiveCamera live(21, layout, 0x001, false);
    ASSERT_EQ(live.Init(), S_OK);
    OpSource* src = live.Source();
    EXPECT_EQ(src->Width, 160);
    // All 121 rows come out, including the one that the layout's format would cut off as status.
    EXPECT_EQ(src->Height, 121);
    TChipModel chip = UL_02_15_2;
    src->GetChipModel(&chip);
    EXPECT_EQ(chip, UnknownChipModel);
    ASSERT_EQ(live.Feed(), S_OK);
    // The expected image is taken from the raw input itself, with the default mask applied to a
    // copy.
    std::vector<uint16_t> raw(static_cast<const uint16_t*>(live.input),
                              static_cast<const uint16_t*>(live.input) + 160 * 121);
    for (uint16_t& w : raw) w &= 0x3FFF;
    EXPECT_EQ(std::vector<uint16_t>(live.SourceImage(), live.SourceImage() + 160 * 121), raw);
    // Nothing decoded: the input metadata passes on, and the metadata stage fills in temperatures.
    EXPECT_EQ(live.SourceMetadata().TempChip, -100.0f);
    EXPECT_EQ(live.SourceMetadata().CounterHW, 0u);
    // The later stage writes 35.0 into its own buffer's metadata, while the source's still holds
    // -100.
    EXPECT_EQ(live.Metadata()->Buffer->metadata->TempChip, 35.0f);
}
