/*
 * Checks operations that hand an image on, copy it, hold it back or replace it, without doing any
 * thermal calculation. Each test puts one operation below a device root, initialises the chain,
 * fills the root's input and calls Process on the device. The copying operations publish a buffer
 * of their own, so their result is read there; the test pattern, freeze and infoframe operations
 * change the input in place. For those the input has to be filled again before each new frame, as
 * it still holds the previous result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "OpBIF.h"
#include "OpCopy.h"
#include "OpDev.h"
#include "OpFreeze.h"
#include "OpRemoteSrc.h"
#include "OpTestPattern.h"

namespace {

// A device root over an input buffer of the given geometry; operations are added below `device`.
struct Root {
    Root(int32_t width, int32_t height) : device(nullptr, opDevice, L"# Device", &global) {
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        // Starts from a black image, so that no check depends on leftover memory.
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
    }
    // Operations declared after the Root are destroyed before this runs, so none of them still
    // uses the input.
    ~Root() { OpBase::ReleaseBuffer(&input); }
    int32_t Init() { return device.InitStart(&input); }
    uint16_t* Pixels() { return reinterpret_cast<uint16_t*>(input->data); }
    // Size counts pixels and ImageSize bytes: an 8 x 4 image has 32 pixels and 64 bytes.
    size_t PixelCount() const { return static_cast<size_t>(input->config->Size); }
    void Fill(uint16_t value) { std::fill(Pixels(), Pixels() + PixelCount(), value); }

    // Must be declared before device, whose constructor is given its address.
    GlobalVars global{};
    ProcessingBuffer* input = nullptr;
    OpDevice device;
};

const uint16_t* PixelsOf(const OpBase& op) { return reinterpret_cast<const uint16_t*>(op.Buffer->data); }

}  // namespace

TEST(OpCopyTest, CopyAndRemoteSourcePublishAnIndependentCopy) {
    // Both operations have to meet the same contract, so one body tests them in turn.
    for (bool remote : {false, true}) {
        Root root(8, 4);
        std::unique_ptr<OpBase> op;
        if (remote)
            op = std::make_unique<OpRemoteSource>(&root.device, opRemoteSrcIR, L"# Remote Source", &root.global, devIR);
        else
            op = std::make_unique<OpCopy>(&root.device, opCopy, L"copy", &root.global);
        ASSERT_EQ(root.Init(), S_OK);
        ASSERT_NE(op->Buffer, root.input);
        EXPECT_TRUE(op->OwnerOfBuffer);
        EXPECT_EQ(op->Buffer->config->DataType, ipdtEnergy);
        EXPECT_EQ(op->Buffer->config->ImageSize, 64);

        // A different value in each pixel reveals shifted or partial copies; pixel 3 holds 3 * 7 +
        // 1 = 22, which is checked again below.
        for (size_t i = 0; i < root.PixelCount(); ++i) root.Pixels()[i] = static_cast<uint16_t>(i * 7 + 1);
        root.input->metadata->Counter = 42;
        root.input->metadata->TempChip = 31.5f;
        ASSERT_EQ(root.device.Process(), S_OK);
        EXPECT_EQ(std::memcmp(op->Buffer->data, root.input->data, 64), 0) << remote;
        EXPECT_EQ(op->Buffer->metadata->Counter, 42u);
        EXPECT_FLOAT_EQ(op->Buffer->metadata->TempChip, 31.5f);
        root.Pixels()[3] = 999;  // the copy does not alias the input
        EXPECT_EQ(PixelsOf(*op)[3], 22);
    }
}

TEST(OpTestPatternTest, StaircaseValues) {
    Root root(160, 120);
    OpTestPattern pattern(&root.device, opTestPattern, L"# Test Pattern", &root.global);
    ASSERT_EQ(root.Init(), S_OK);
    EXPECT_EQ(pattern.Buffer, root.input);  // in place
    root.Fill(7);
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(root.Pixels()[0], 7);  // pattern 0 after construction: untouched

    ASSERT_EQ(pattern.SetTestPattern(tpStaircase), S_OK);
    ASSERT_EQ(root.device.Process(), S_OK);
    auto at = [&](int x, int y) { return root.Pixels()[y * 160 + x]; };
    struct Case {
        int x, y;
        uint16_t value;
    };
    // The image is divided into 4 x 4 blocks of 40 x 30 pixels with the value 400 * row + 100 *
    // column. Point (120, 89) lies in row 2, column 3 and gives 1100. The points sit on block
    // edges, where a wrong division would show first.
    const Case cases[] = {{0, 0, 0},      {39, 29, 0},     {40, 0, 100},   {0, 30, 400},   {80, 59, 600},
                          {0, 60, 800},   {120, 89, 1100}, {0, 90, 1200},  {159, 119, 1500}};
    for (const Case& c : cases) EXPECT_EQ(at(c.x, c.y), c.value) << c.x << "," << c.y;
    TTestPattern got = tpOff;
    EXPECT_EQ(pattern.GetTestPattern(&got), S_OK);
    EXPECT_EQ(got, tpStaircase);
    EXPECT_EQ(pattern.GetTestPattern(nullptr), E_POINTER);
}

TEST(OpTestPatternTest, NoiseStaysWithinFiftyAndCoversTheRange) {
    // Pattern 2 adds noise to the live image; any value other than 0, 1, 2 gives staircase + noise.
    for (int32_t value : {2, 3, 77}) {
        Root root(160, 120);
        OpTestPattern pattern(&root.device, opTestPattern, L"# Test Pattern", &root.global);
        ASSERT_EQ(root.Init(), S_OK);
        ASSERT_EQ(pattern.SetTestPattern(static_cast<TTestPattern>(value)), S_OK);
        root.Fill(30);  // near zero, so that the 16-bit wrap shows as well
        ASSERT_EQ(root.device.Process(), S_OK);
        // Both start far outside the expected range, so they must be replaced by measured values.
        int lowest = 1000, highest = -1000;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                const int base = value == 2 ? 30 : (y / 30) * 400 + 100 * (x / 40);
                // Undoes the 16-bit wrap: 30 - 50 is stored as 65516, the difference to 30 is
                // 65486, and read as signed that is -50 again.
                const int delta = static_cast<int16_t>(static_cast<uint16_t>(root.Pixels()[y * 160 + x] - base));
                lowest = std::min(lowest, delta);
                highest = std::max(highest, delta);
            }
        }
        // The exact limits can be demanded because 19200 pixels share only 101 possible offsets,
        // so missing either end is very unlikely.
        EXPECT_EQ(lowest, -50) << value;
        EXPECT_EQ(highest, 50) << value;
    }
}

TEST(OpTestPatternTest, ImageNarrowerThanFourColumns) {
    Root root(2, 8);
    OpTestPattern pattern(&root.device, opTestPattern, L"# Test Pattern", &root.global);
    ASSERT_EQ(root.Init(), S_OK);
    ASSERT_EQ(pattern.SetTestPattern(tpStaircase), S_OK);
    ASSERT_EQ(root.device.Process(), S_OK);
    // A quarter of the width 2 is 0 in whole numbers, so the column width has to be at least one
    // pixel. Pixel 1 is then in column 1 and gives 100.
    EXPECT_EQ(root.Pixels()[1], 100);
    // Pixel 15 is x 1, y 7; with rows two pixels high that is row 3, so 3 * 400 + 100 = 1300.
    EXPECT_EQ(root.Pixels()[15], 1300);
}

namespace {

// Feeds frames whose pixels all hold the frame's number and records what the freeze left.
struct FreezeRig {
    // The freeze is already linked below the device when the body runs, so Init reaches it too.
    FreezeRig() : freeze(&root.device, opFreeze, L"# Freeze", &root.global) { EXPECT_EQ(root.Init(), S_OK); }
    uint16_t Feed() {
        // Counts up first, so the first frame holds 1 and a returned value names the frame that is
        // being shown.
        root.Fill(++frame);
        EXPECT_EQ(root.device.Process(), S_OK);
        const uint16_t first = root.Pixels()[0];
        // The last pixel is compared too, so that a partly restored image does not pass.
        EXPECT_EQ(root.Pixels()[root.PixelCount() - 1], first);
        return first;
    }
    std::vector<uint16_t> Feed(int n) {
        std::vector<uint16_t> seen;
        for (int i = 0; i < n; ++i) seen.push_back(Feed());
        return seen;
    }
    // Declared before freeze, which needs the device as its parent and must be destroyed before
    // it.
    Root root{6, 4};
    OpFreeze freeze;
    uint16_t frame = 0;
};

}  // namespace

TEST(OpFreezeTest, FreezeRepeatsTheFirstFrameAndReleaseHoldsSevenMore) {
    FreezeRig rig;
    EXPECT_EQ(rig.Feed(2), std::vector<uint16_t>({1, 2}));
    ASSERT_EQ(rig.freeze.SetFreezeImage(true), S_OK);
    EXPECT_EQ(rig.Feed(4), std::vector<uint16_t>({3, 3, 3, 3}));  // frame 3 passes and is held
    ASSERT_EQ(rig.freeze.SetFreezeImage(true), S_OK);               // no change: nothing restarts
    EXPECT_EQ(rig.Feed(), 3);
    ASSERT_EQ(rig.freeze.SetFreezeImage(false), S_OK);
    // Seven frames were fed so far, so the hold covers frames 8 to 14, and 15 is the first live
    // one.
    EXPECT_EQ(rig.Feed(7), std::vector<uint16_t>(7, 3));
    EXPECT_EQ(rig.Feed(2), std::vector<uint16_t>({15, 16}));
}

TEST(OpFreezeTest, FreezeDuringTheHoldCapturesAfresh) {
    FreezeRig rig;
    rig.freeze.SetFreezeImage(true);
    EXPECT_EQ(rig.Feed(2), std::vector<uint16_t>({1, 1}));
    rig.freeze.SetFreezeImage(false);
    EXPECT_EQ(rig.Feed(2), std::vector<uint16_t>({1, 1}));
    rig.freeze.SetFreezeImage(true);
    // Frames 3 and 4 used two of the seven held frames. Freezing again drops the rest of the hold
    // and captures frame 5, not the old image.
    EXPECT_EQ(rig.Feed(3), std::vector<uint16_t>({5, 5, 5}));
}

TEST(OpFreezeTest, ReleaseBeforeAnyCaptureHoldsNothing) {
    FreezeRig rig;
    EXPECT_EQ(rig.Feed(), 1);
    rig.freeze.SetFreezeImage(true);
    rig.freeze.SetFreezeImage(false);  // the flag closed and opened between two frames
    EXPECT_EQ(rig.Feed(3), std::vector<uint16_t>({2, 3, 4}));
}

TEST(OpBlockInfoframeTest, MarkerFramesAreReplacedByTheLastRegularFrame) {
    Root root(8, 2);
    OpBlockInfoframe bif(&root.device, opBIF, L"# block infoframe", &root.global);
    ASSERT_EQ(root.Init(), S_OK);
    auto feed = [&](bool marker, uint16_t value) {
        root.Fill(value);
        // Nine bytes are copied, without the string's terminator. They cover pixels 0 to 4, so
        // pixel 5 still holds the fill value and shows which frame came out.
        if (marker) std::memcpy(root.input->data, "InfoFrame", 9);
        EXPECT_EQ(root.device.Process(), S_OK);
        return root.Pixels()[5];
    };
    EXPECT_EQ(feed(true, 9), 0);  // a leading marker shows the zero-filled saved frame
    EXPECT_EQ(root.Pixels()[0], 0);
    EXPECT_EQ(feed(false, 11), 11);
    EXPECT_EQ(feed(true, 12), 11);
    EXPECT_EQ(root.Pixels()[0], 11);  // the whole image, marker bytes included
    // A second marker in a row still shows 11, the last regular frame.
    EXPECT_EQ(feed(true, 13), 11);
    EXPECT_EQ(feed(false, 14), 14);

    root.Fill(15);
    std::memcpy(root.input->data, "InfoFramX", 9);  // eight matching bytes are not a marker
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(root.Pixels()[5], 15);
}

TEST(OpBlockInfoframeTest, ImageShorterThanTheMarker) {
    Root root(2, 2);  // 8 bytes
    OpBlockInfoframe bif(&root.device, opBIF, L"# block infoframe", &root.global);
    ASSERT_EQ(root.Init(), S_OK);
    std::memcpy(root.input->data, "InfoFram", 8);
    // The marker needs nine bytes and the image has eight, so it cannot match. The comparison must
    // not read past the end, and the image has to pass unchanged.
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(std::memcmp(root.input->data, "InfoFram", 8), 0);
}
