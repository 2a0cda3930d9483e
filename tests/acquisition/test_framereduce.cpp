#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "OpDev.h"
#include "OpFR.h"

namespace {

// 10000000 / 120, rounded down. Twelve of these make 999996 ticks, 4 short of a 10 Hz interval, so
// the first output after frame 0 falls on frame 13 and not on 12.
constexpr REFERENCE_TIME In120Hz = 83333;

// Global because RecordInit gets only a number and a configuration and has no way to reach a rig.
// It stores copies, so later changes to the configuration do not alter the entries.
std::vector<FrameConfig> g_announced;
void RecordInit(uint16_t, FrameConfig* fc) { g_announced.push_back(*fc); }

// An 8-pixel stream at 120 Hz into a reducer; Feed sends one frame and says whether it came out.
template <class Pixel>
struct Rig {
    // The callback is set and the list cleared before InitStart, so g_announced holds just what
    // this rig announced, initialisation included.
    explicit Rig(REFERENCE_TIME interval = In120Hz, bool live = true)
        : device(nullptr, opDevice, L"# Device", &global), fr(&device, opFR, L"# Framereducer IR", &global) {
        global.IsLive = live;
        // The bit depth follows the template argument: Rig16 runs the reducer on 16-bit images,
        // Rig<int32_t> on 32-bit ones.
        FrameConfig fc{4, 2, static_cast<uint16_t>(sizeof(Pixel) * 8), interval};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
        fr.OnFrameInit = RecordInit;
        g_announced.clear();
        EXPECT_EQ(device.InitStart(&input), S_OK);
    }
    // The rig owns the input buffer. This body runs before fr and device are destroyed, so their
    // destructors must not touch the input image.
    ~Rig() { OpBase::ReleaseBuffer(&input); }
    Pixel* In() { return reinterpret_cast<Pixel*>(input->data); }
    // By value: the metadata record is packed, so its 64-bit fields are not aligned.
    REFERENCE_TIME OutStamp() const { return fr.Buffer->metadata->Timestamp; }
    // Looked up through Buffer on each call, because data points to the parent's image or to the
    // reducer's own, depending on the mode.
    const Pixel* Out() const { return reinterpret_cast<const Pixel*>(fr.Buffer->data); }
    // Every pixel holds `value`; FeedAsIs keeps the input image as the test left it.
    bool Feed(REFERENCE_TIME t, Pixel value, uint32_t counter = 1) {
        for (int i = 0; i < 8; ++i) In()[i] = value;
        return FeedAsIs(t, counter);
    }
    bool FeedAsIs(REFERENCE_TIME t, uint32_t counter = 1) {
        input->metadata->Timestamp = t;
        input->metadata->Counter = counter;
        const int32_t r = fr.Processing();
        // Another return value fails the test here instead of passing for a frame held back.
        EXPECT_TRUE(r == 0 || r == -1) << r;
        return r == 0;
    }

    // Members are initialised in this order: device and fr take the address of global, and fr is
    // linked behind device.
    GlobalVars global{};
    ProcessingBuffer* input = nullptr;
    OpDevice device;
    OpFrameReduce fr;
};

using Rig16 = Rig<int16_t>;

}  // namespace

TEST(OpFrameReduceTest, OffPassesEveryFrameUnchanged) {
    Rig16 rig;
    EXPECT_EQ(rig.fr.Buffer->config->AvgTimePerFrame, In120Hz);
    EXPECT_EQ(rig.fr.Buffer->config->DataType, ipdtTemp);
    for (int k = 0; k < 5; ++k) {
        rig.input->metadata->TempBox = 20.0f + k;
        EXPECT_TRUE(rig.Feed(1000 + k * 17, static_cast<int16_t>(-k), 100 + k));  // irregular stamps
        EXPECT_EQ(rig.fr.Buffer->data, rig.input->data) << "handed on without a copy";
        EXPECT_EQ(rig.Out()[7], -k);
        // Off mode keeps the input's counter; a reducing mode numbers its outputs itself, as the
        // skip test below expects.
        EXPECT_EQ(rig.fr.Buffer->metadata->Counter, 100u + k);
        EXPECT_EQ(rig.OutStamp(), 1000 + k * 17);
        EXPECT_FLOAT_EQ(rig.fr.Buffer->metadata->TempBox, 20.0f + k);
    }
    uint32_t in = 0, out = 0;
    EXPECT_EQ(rig.fr.GetFrameCount(&in, &out), S_OK);
    EXPECT_EQ(in, 5u);
    EXPECT_EQ(out, 5u);
}

// The reducer hands its parent's image on while it folds nothing and publishes its own while it
// does; switching between the two never frees the parent's image (the sanitizer run sees that).
// Its accumulators exist only while it folds.
TEST(OpFrameReduceTest, HandsTheImageOnOnlyWhileNothingIsFolded) {
    Rig16 rig;
    const auto accumulators = [&] { return rig.fr.aiFrame.size() + rig.fr.aiFrame64.size() + rig.fr.abInvalidPixel.size(); };
    EXPECT_TRUE(rig.Feed(1, 5));
    EXPECT_EQ(rig.fr.Buffer->data, rig.input->data);
    EXPECT_EQ(accumulators(), 0u);
    ASSERT_EQ(rig.fr.SetFramerate(10.0), S_OK);
    ASSERT_EQ(rig.fr.SetReduceMode(rmAvg), S_OK);
    EXPECT_EQ(rig.fr.aiFrame.size(), 8u);
    EXPECT_EQ(rig.fr.abInvalidPixel.size(), 8u);
    int outputs = 0;
    for (int k = 1; k < 26; ++k) {
        if (!rig.Feed(k * In120Hz + 1, static_cast<int16_t>(k))) continue;
        ++outputs;
        EXPECT_NE(rig.fr.Buffer->data, rig.input->data);
    }
    EXPECT_EQ(outputs, 2);
    const int16_t folded = rig.Out()[0];
    rig.In()[0] = 999;
    EXPECT_EQ(rig.Out()[0], folded) << "the folded image is the reducer's own";
    ASSERT_EQ(rig.fr.SetReduceMode(rmOff), S_OK);
    EXPECT_EQ(accumulators(), 0u);
    EXPECT_TRUE(rig.Feed(27 * In120Hz, 7));
    EXPECT_EQ(rig.fr.Buffer->data, rig.input->data);
}

TEST(OpFrameReduceTest, SkipAt10HzFrom120Hz) {
    Rig16 rig;
    ASSERT_EQ(rig.fr.SetFramerate(10.0), S_OK);
    EXPECT_EQ(rig.fr.FrameIntervalIn, In120Hz);
    EXPECT_EQ(rig.fr.FrameIntervalOut, 1000000);
    EXPECT_EQ(rig.fr.Buffer->config->AvgTimePerFrame, In120Hz);  // rmOff still announces the input rate
    ASSERT_EQ(rig.fr.SetReduceMode(rmSkip), S_OK);
    double rate = 0;
    EXPECT_EQ(rig.fr.GetFramerate(&rate), S_OK);
    EXPECT_DOUBLE_EQ(rate, 10.0);
    ASSERT_FALSE(g_announced.empty());
    EXPECT_EQ(g_announced.back().AvgTimePerFrame, 1000000);  // re-announced to the stages behind

    const REFERENCE_TIME t0 = 5000000;
    std::vector<int> passed;
    std::vector<REFERENCE_TIME> stamps;
    for (int k = 0; k < 120; ++k) {
        if (rig.Feed(t0 + k * In120Hz, static_cast<int16_t>(k), static_cast<uint32_t>(k + 1))) {
            passed.push_back(k);
            stamps.push_back(rig.OutStamp());
            EXPECT_EQ(rig.Out()[0], k);
            EXPECT_EQ(rig.fr.Buffer->metadata->Counter, passed.size());  // counts the outputs
        } else if (k == 1) {
            uint32_t ms = 0;
            EXPECT_EQ(rig.fr.GetTimeWeSkip(&ms), S_OK);
            EXPECT_EQ(ms, (1000000u - In120Hz) / 10000);  // 91 ms to the next output
        }
    }
    // Output i is due at t0 + i * 1000000 and leaves with the first frame at or after that time.
    // Frame 12 at 999996 is too early, so 13 passes; frame 24 at 1999992 is too early, so 25
    // passes. The due times stay on the grid, so the delays do not add up.
    EXPECT_EQ(passed, std::vector<int>({0, 13, 25, 37, 49, 61, 73, 85, 97, 109}));
    // The stamp is the due time, not the arrival: frame 13 arrives at t0 + 1083329 and leaves with
    // t0 + 1000000.
    for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], t0 + static_cast<REFERENCE_TIME>(i) * 1000000);
    uint32_t in = 0, out = 0;
    rig.fr.GetFrameCount(&in, &out);
    EXPECT_EQ(in, 120u);
    EXPECT_EQ(out, 10u);
}

TEST(OpFrameReduceTest, AverageMinimumMaximumOverOneInterval) {
    struct Case {
        TReduceMode mode;
        int16_t expected;
    };
    // Outputs at frames 0, 13 and 25; the third folds frames 14..25, with v(k) = 3k - 20 for pixel
    // 0: a mean of 38.5, output as 38.
    const Case cases[] = {{rmAvg, 38}, {rmMin, 3 * 14 - 20}, {rmMax, 3 * 25 - 20}};
    // On the rising ramp the minimum is the first of the twelve frames, 3 * 14 - 20 = 22, and the
    // maximum the last, 3 * 25 - 20 = 55.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig16 rig;
        rig.fr.SetFramerate(10.0);
        rig.fr.SetReduceMode(c.mode);
        std::vector<int16_t> outputs;
        for (int k = 0; k < 26; ++k) {
            for (int i = 0; i < 8; ++i) rig.In()[i] = static_cast<int16_t>(3 * k - 20 + i);
            // One invalid sample makes the folded pixel invalid for the whole interval, although
            // its other eleven samples are good.
            if (k == 20) rig.In()[5] = OpFrameReduce::InvalidPixel;
            if (rig.FeedAsIs(k * In120Hz + 1)) {
                outputs.push_back(rig.Out()[0]);
                EXPECT_EQ(rig.Out()[1], rig.Out()[0] + 1);
                if (k == 25) {
                    EXPECT_EQ(rig.Out()[5], OpFrameReduce::InvalidPixel);
                }
            }
        }
        ASSERT_EQ(outputs.size(), 3u);
        EXPECT_EQ(outputs[2], c.expected);
        // Next interval: pixel 5 is valid again.
        for (int k = 26; k <= 37; ++k) {
            for (int i = 0; i < 8; ++i) rig.In()[i] = static_cast<int16_t>(100 + i);
            if (rig.FeedAsIs(k * In120Hz + 1)) {
                // The next output is due 3000000 ticks after the first; frame 36 is 12 ticks short
                // of that.
                EXPECT_EQ(k, 37);
                EXPECT_EQ(rig.Out()[5], 105);
            }
        }
    }
}

TEST(OpFrameReduceTest, AverageTruncatesTowardZero) {
    Rig16 rig;
    // 10000000 / 60 is cut to 166666 ticks, exactly two input intervals. Rounded up to 166667 it
    // would hold back the frame that completes the pair.
    rig.fr.SetFramerate(60.0);  // two 120 Hz frames per output
    rig.fr.SetReduceMode(rmAvg);
    EXPECT_TRUE(rig.Feed(1, 0));
    EXPECT_FALSE(rig.Feed(1 + In120Hz, -3));
    EXPECT_TRUE(rig.Feed(1 + 2 * In120Hz, -4));
    // -3.5 becomes -3; a rounding toward minus infinity, such as an arithmetic shift, would give
    // -4.
    EXPECT_EQ(rig.Out()[0], -3);  // -7 / 2
    EXPECT_FALSE(rig.Feed(1 + 3 * In120Hz, 32767));
    EXPECT_TRUE(rig.Feed(1 + 4 * In120Hz, 32766));
    // The sum 65533 does not fit into 16 signed bits, so the folding needs a wider type. The mean
    // 32766.5 is cut to 32766.
    EXPECT_EQ(rig.Out()[0], 32766);
}

TEST(OpFrameReduceTest, SnapshotLetsTheFrameThroughInEveryMode) {
    for (TReduceMode mode : {rmOff, rmSkip, rmAvg, rmMin, rmMax, rmAvgExt}) {
        Rig16 rig;
        rig.fr.SetFramerate(1.0);
        rig.fr.SetReduceMode(mode);
        // The result is not checked because rmAvgExt sends nothing before its averaging period has
        // ended.
        rig.Feed(1000, 5);
        // In rmOff the && stops before Feed, so this frame is not sent at all in that mode.
        EXPECT_FALSE(mode != rmOff && rig.Feed(1000 + In120Hz, 7)) << mode;
        rig.global.DoSnapshot = true;
        EXPECT_TRUE(rig.Feed(1000 + 2 * In120Hz, 9)) << mode;
        // A snapshot frame carries its own time; at 1 Hz the next regular output would be due much
        // later.
        EXPECT_EQ(rig.OutStamp(), 1000 + 2 * In120Hz);
    }
}

TEST(OpFrameReduceTest, RestartedTimeStampsResynchroniseAtOnce) {
    Rig16 rig;
    rig.fr.SetFramerate(10.0);
    rig.fr.SetReduceMode(rmSkip);
    EXPECT_TRUE(rig.Feed(900000000, 1));
    EXPECT_FALSE(rig.Feed(900000000 + In120Hz, 2));
    // Waiting for the old due time, 901000000, would block the output for about 90 seconds.
    EXPECT_TRUE(rig.Feed(5000, 3));  // the stream restarted near zero
    EXPECT_EQ(rig.OutStamp(), 5000);
    EXPECT_FALSE(rig.Feed(5000 + In120Hz, 4));
    EXPECT_TRUE(rig.Feed(5000 + 13 * In120Hz, 5));
    // The new grid starts at 5000, so this output is stamped 1005000 although its frame arrived at
    // 1088329.
    EXPECT_EQ(rig.OutStamp(), 1005000);
}

TEST(OpFrameReduceTest, LateFrameAndMeasuredSpacing) {
    Rig16 rig;
    rig.fr.SetFramerate(10.0);
    rig.fr.SetReduceMode(rmSkip);
    EXPECT_TRUE(rig.Feed(1000000, 1));
    // A frame more than one interval late re-synchronises the output grid on itself.
    EXPECT_TRUE(rig.Feed(3500000, 2));
    EXPECT_EQ(rig.OutStamp(), 2000000);  // sent at its scheduled time
    // The grid now counts from the late frame: 3500000 + 1000000 = 4500000, so 4400000 is still
    // too early.
    EXPECT_FALSE(rig.Feed(4400000, 3));
    EXPECT_TRUE(rig.Feed(4500000, 4));
    // A spacing slightly above the interval is taken as measured: the next output is due 1005000
    // after the scheduled one, not 1000000.
    EXPECT_TRUE(rig.Feed(5505000, 5));
    EXPECT_FALSE(rig.Feed(6504999, 6));
    EXPECT_TRUE(rig.Feed(6505000, 7));
    EXPECT_EQ(rig.OutStamp(), 6505000);
}

TEST(OpFrameReduceTest, ExtendedAverageCoversTheStartOfEachInterval) {
    Rig16 rig;
    rig.fr.SetFramerate(10.0);
    ASSERT_EQ(rig.fr.SetFrameIntervalAvgExt(50), S_OK);
    uint32_t ms = 0;
    EXPECT_EQ(rig.fr.GetFrameIntervalAvgExt(&ms), S_OK);
    EXPECT_EQ(ms, 50u);
    rig.fr.SetReduceMode(rmAvgExt);
    const REFERENCE_TIME t0 = 83333;
    std::vector<int> passed;
    for (int k = 0; k < 26; ++k) {
        // The 50 ms period is 500000 ticks: frame 6 at 499998 is still averaged, frame 7 at 583331
        // ends it. The values restart at frame 13, the first one past 1000000 ticks, so both
        // outputs have the mean (0 + 10 + ... + 60) / 7 = 30.
        if (rig.Feed(t0 + k * In120Hz, static_cast<int16_t>(10 * (k % 13)))) {
            passed.push_back(k);
            EXPECT_EQ(rig.Out()[3], 30);  // the mean of the frames 0..6 of the interval
        }
        if (k == 3 || k == 10) {
            rig.fr.GetTimeWeSkip(&ms);
            // During the averaging period nothing is skipped, hence 0. At frame 10, 833330 ticks
            // have passed and the remaining 166670 give 16 ms.
            EXPECT_EQ(ms, k == 3 ? 0u : (1000000u - 10 * In120Hz) / 10000) << k;
        }
    }
    // The first 50 ms of each 100 ms interval are averaged and sent when the period has ended.
    EXPECT_EQ(passed, std::vector<int>({7, 20}));
    // The stamp is the end of the second interval, although frame 20 arrived earlier, at t0 +
    // 1666660.
    EXPECT_EQ(rig.OutStamp(), t0 + 2000000);
}

// The extended average sends the current frame when fewer than two frames were folded, not the
// one folded frame: an averaging time shorter than a frame.
TEST(OpFrameReduceTest, ExtendedAverageOfOneFoldedFrameSendsTheCurrentFrame) {
    Rig16 rig;
    rig.fr.SetFramerate(10.0);
    ASSERT_EQ(rig.fr.SetFrameIntervalAvgExt(5), S_OK);  // 5 ms, less than the 8.3 ms of a frame
    rig.fr.SetReduceMode(rmAvgExt);
    const REFERENCE_TIME t0 = 83333;
    std::vector<int> passed;
    for (int k = 0; k < 16; ++k) {
        if (rig.Feed(t0 + k * In120Hz, static_cast<int16_t>(10 * (k + 1)))) {
            passed.push_back(k);
            EXPECT_EQ(rig.Out()[5], 10 * (k + 1)) << "frame " << k;
        }
    }
    // Frame 0 starts the period and is folded, frame 1 ends it; frame 13, the first at or after
    // the next output time, starts the next one.
    EXPECT_EQ(passed, std::vector<int>({1, 14}));
}

TEST(OpFrameReduceTest, ThirtyTwoBitImagesAverageWithoutOverflow) {
    const REFERENCE_TIME in = 100000;
    Rig<int32_t> rig(in);
    rig.fr.SetFramerate(100.0 / 3);  // three frames per output
    rig.fr.SetReduceMode(rmAvg);
    EXPECT_TRUE(rig.Feed(1, 0));
    const int32_t big = 2000000000;
    EXPECT_FALSE(rig.Feed(1 + in, big));
    EXPECT_FALSE(rig.Feed(1 + 2 * in, big - 3));
    for (int i = 0; i < 8; ++i) rig.In()[i] = 3;
    rig.In()[2] = OpFrameReduce::InvalidPixel;
    EXPECT_TRUE(rig.FeedAsIs(1 + 3 * in));
    // The sum is 2000000000 + 1999999997 + 3 = 4000000000, beyond the int32_t limit of 2147483647;
    // divided by 3 it is cut to 1333333333.
    EXPECT_EQ(rig.Out()[0], 1333333333);
    EXPECT_EQ(rig.Out()[2], OpFrameReduce::InvalidPixel);
    rig.fr.SetReduceMode(rmMax);
    EXPECT_FALSE(rig.Feed(1 + 4 * in, -big));
    EXPECT_FALSE(rig.Feed(1 + 5 * in, std::numeric_limits<int32_t>::max()));
    EXPECT_TRUE(rig.Feed(1 + 6 * in, 0));
    // Pixel 2 was invalid in the output before; the three new frames hold valid values there, so
    // it recovers.
    EXPECT_EQ(rig.Out()[2], std::numeric_limits<int32_t>::max());
}

TEST(OpFrameReduceTest, PlaybackFromTimeZeroPassesTheFirstFrames) {
    // In playback a frame stamped below one output interval passes unreduced: 0 and 999999 do,
    // 1083332 is held back.
    Rig16 rig(In120Hz, false);
    rig.fr.SetFramerate(10.0);
    rig.fr.SetReduceMode(rmSkip);
    EXPECT_TRUE(rig.Feed(0, 1));
    EXPECT_TRUE(rig.Feed(999999, 2));  // still earlier than one output interval
    EXPECT_FALSE(rig.Feed(999999 + In120Hz, 3));
}

TEST(OpFrameReduceTest, FramerateAndModeSettings) {
    Rig16 rig;
    // At or above the input rate the output interval is the input interval.
    struct Case {
        double rate;
        REFERENCE_TIME out;
    };
    // 500 Hz would need 20000 ticks, less than the input interval, so 83333 stays. For 119 Hz,
    // 84033.6 is cut to 84033.
    const Case cases[] = {{10000000.0 / In120Hz, In120Hz}, {500.0, In120Hz}, {119.0, 84033}};
    for (const Case& c : cases) {
        ASSERT_EQ(rig.fr.SetFramerate(c.rate), S_OK);
        EXPECT_EQ(rig.fr.FrameIntervalIn, In120Hz);
        EXPECT_EQ(rig.fr.FrameIntervalOut, c.out) << c.rate;
    }
    // NaN fails every ordered comparison, so a plain check for rate <= 0 would let it by. 1e-13
    // would need 1e20 ticks, more than a signed 64-bit interval holds.
    for (double rate : {0.0, -5.0, std::nan(""), 1e-13}) EXPECT_EQ(rig.fr.SetFramerate(rate), E_INVALIDARG) << rate;

    ASSERT_EQ(rig.fr.SetFramerate(25.0), S_OK);
    g_announced.clear();
    ASSERT_EQ(rig.fr.SetReduceMode(rmAvg), S_OK);
    ASSERT_EQ(rig.fr.SetReduceMode(rmMin), S_OK);  // same output interval: nothing re-announced
    EXPECT_EQ(g_announced.size(), 1u);
    ASSERT_EQ(rig.fr.SetReduceMode(rmOff), S_OK);
    EXPECT_EQ(rig.fr.Buffer->config->AvgTimePerFrame, In120Hz);
    EXPECT_EQ(rig.fr.SetReduceMode(static_cast<TReduceMode>(6)), E_INVALIDARG);
    // Starts at a value other than the expected one, so a getter that writes nothing is noticed.
    // The refused mode must leave rmOff in force.
    TReduceMode mode = rmSkip;
    EXPECT_EQ(rig.fr.GetReduceMode(&mode), S_OK);
    EXPECT_EQ(mode, rmOff);
    uint32_t a = 0;
    EXPECT_EQ(rig.fr.GetReduceMode(nullptr), E_POINTER);
    EXPECT_EQ(rig.fr.GetTimeWeSkip(nullptr), E_POINTER);
    EXPECT_EQ(rig.fr.GetFrameIntervalAvgExt(nullptr), E_POINTER);
    EXPECT_EQ(rig.fr.GetFrameCount(&a, nullptr), E_POINTER);
    EXPECT_EQ(rig.fr.GetFrameCount(nullptr, &a), E_POINTER);
    // 500 ms is longer than the 40 ms output interval at 25 Hz and is still accepted and returned
    // as given.
    ASSERT_EQ(rig.fr.SetFrameIntervalAvgExt(500), S_OK);
    EXPECT_EQ(rig.fr.GetFrameIntervalAvgExt(&a), S_OK);
    EXPECT_EQ(a, 500u);

    // Before the chain is initialised there is no input interval to reduce.
    GlobalVars global{};
    OpDevice device(nullptr, opDevice, L"# Device", &global);
    OpFrameReduce fresh(&device, opFR, L"# Framereducer IR", &global);
    EXPECT_EQ(fresh.SetFramerate(10.0), E_POINTER);
    EXPECT_EQ(fresh.SetReduceMode(rmSkip), S_OK);
}

TEST(OpFrameReduceTest, RunsInTheChainOnlyAtTheReducedRate) {
    Rig16 rig;
    int below = 0;
    // A stage behind the reducer that takes over its buffer in Init and counts how often it is
    // run.
    struct Counter : OpBase {
        Counter(OpBase* prev, GlobalVars* g, int* n) : OpBase(prev, opE2T, L"count", g), n(n) {}
        int32_t Init(OpBase*) override { return OpBase::Init(&Prev->Buffer); }
        int32_t Processing() override { return ++*n, 0; }
        int* n;
    } counter(&rig.fr, &rig.global, &below);
    // The rig initialised the chain before counter was linked to it; this second InitStart is what
    // initialises counter.
    ASSERT_EQ(rig.device.InitStart(&rig.input), S_OK);
    rig.fr.SetFramerate(30.0);
    rig.fr.SetReduceMode(rmMax);
    for (int k = 0; k < 40; ++k) {
        rig.input->metadata->Timestamp = 1 + k * In120Hz;
        ASSERT_EQ(rig.device.Process(), S_OK);
    }
    // The output interval is 333333 ticks, one more than four input intervals, so the second
    // output waits for frame 5. With frame 0 that makes 10 outputs in 40 frames.
    EXPECT_EQ(below, 10);
}

TEST(OpFrameReduceTest, InputIntervalSurvivesTheRoundTripThroughTheRate) {
    for (REFERENCE_TIME interval : {REFERENCE_TIME{1014}, REFERENCE_TIME{1179}, In120Hz, REFERENCE_TIME{20000000}}) {
        Rig16 rig(interval);
        // The request amounts to 10 ticks, shorter than the input intervals tried here, so the
        // output keeps the input interval. Turning an interval into a double rate and back must
        // not lose a tick to truncation.
        ASSERT_EQ(rig.fr.SetFramerate(1000000.0), S_OK);
        EXPECT_EQ(rig.fr.FrameIntervalIn, interval);
        EXPECT_EQ(rig.fr.Buffer->config->AvgTimePerFrame, interval);
    }
}

TEST(OpFrameReduceTest, MeanOfMoreFramesThanTheCounterHoldsStaysCorrect) {
    const REFERENCE_TIME in = 100000;
    Rig16 rig(in);
    // The output interval is 7000000000 ticks, beyond 32 bits; k * in below is computed in 64 bits
    // because in is a REFERENCE_TIME.
    rig.fr.SetFramerate(100.0 / 70000);  // 70000 frames per output
    rig.fr.SetReduceMode(rmAvg);
    EXPECT_TRUE(rig.Feed(1, 0));
    int outputs = 0;
    // Frames 1 to 65534 hold 10 and the next 4465 hold 30000. Counted in full, those would lift
    // the mean to about 1922.
    for (int k = 1; k < 70000; ++k) outputs += rig.Feed(1 + k * in, k <= 65534 ? 10 : 30000);
    EXPECT_EQ(outputs, 0);
    EXPECT_TRUE(rig.Feed(1 + 70000 * in, 10));
    EXPECT_EQ(rig.Out()[0], 10);  // frames beyond the 16-bit count are left out of the mean
}
