// The class stage on small temperature images under a device root: classes in every resolution
// mode, the automatic range, pickers, alarms, point pickers and the histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "OpDev.h"
#include "OpT2Cl.h"
#include "PickerTestSupport.h"

namespace {

constexpr int32_t W = 32;
constexpr int32_t H = 24;
// The mark of a pixel without a temperature. The bit pattern 0x8000 is -32768 as int16_t, the
// lowest value, so a search for a minimum has to skip it. The class stage passes it on unchanged
// as the class.
constexpr int16_t Invalid = static_cast<int16_t>(0x8000);

// Raw values written out by hand for the modes, so that no expected value goes through the
// conversions under test: tenths with offset 1000, hundredths, whole degrees.
int16_t Tenths(double t) { return static_cast<int16_t>(std::lround(t * 10 + 1000)); }

struct RangeCall {
    uint16_t imager;
    float min;
    float max;
};
std::vector<RangeCall> g_ranges;
void OnRange(uint16_t imager, float min, float max) { g_ranges.push_back({imager, min, max}); }

struct AlarmCall {
    int32_t picker;
    TAlarmState state;
    float value;
};
std::vector<AlarmCall> g_alarms;
void OnAlarmCall(uint16_t, int32_t picker, TAlarmState state, float value) { g_alarms.push_back({picker, state, value}); }

std::vector<float> g_points;
void OnPoints(uint16_t, int32_t count, float* values) { g_points.assign(values, values + count); }

struct T2Cl : ::testing::Test {
    GlobalVars global{};
    ProcessingBuffer* input = nullptr;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<OpTemp2Class> op;

    void SetUp() override {
        global.ImgIndex = 3;
        global.TempRangeDecimal = 1;
        global.IsLive = true;
        g_ranges.clear();
        g_alarms.clear();
        g_points.clear();
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        op = std::make_unique<OpTemp2Class>(device.get(), opT2Cl, L"# Temp -> Class", &global);
        FrameConfig fc{W, H, 16, 400000};
        BufferConfig bc(&fc);
        input = OpBase::InitProcessingBuffer(&bc, ipdtTemp);
        Fill(Tenths(20));
        ASSERT_EQ(device->InitStart(&input), S_OK);
    }
    void TearDown() override {
        op.reset();
        device.reset();
        OpBase::ReleaseBuffer(&input);
    }
    int16_t* In() { return reinterpret_cast<int16_t*>(input->data); }
    void Fill(int16_t v) { std::fill(In(), In() + W * H, v); }
    void Set(int32_t x, int32_t y, int16_t v) { In()[y * W + x] = v; }
    void Rect(int32_t l, int32_t t, int32_t r, int32_t b, int16_t v) {
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x) Set(x, y, v);
    }
    int16_t Class(int32_t x, int32_t y) const { return reinterpret_cast<const int16_t*>(op->Buffer->data)[y * W + x]; }
    void Frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            input->metadata->Timestamp += 1000;
            ASSERT_EQ(device->Process(), S_OK);
        }
    }
    // Past the three frames in which pickers and histogram stay idle.
    void Settle() { Frame(3); }
    std::vector<float> Values(int32_t picker) {
        std::vector<float> v;
        int64_t time = 0;
        float value = 0;
        while (op->GetTempPicker(picker, &time, &value) == S_OK) v.push_back(value);
        return v;
    }
    // A maximum picker over the top-left 4 x 4 pixels at 20 degrees, whose mask (of maskSize
    // bytes) leaves out the one at 90 degrees.
    TempPickerInfoHeader MaskedMaximum(int32_t maskSize) {
        Fill(Tenths(20));
        Set(2, 1, Tenths(90));
        mask.assign(16, 1);
        mask[1 * 4 + 2] = 0;
        TempPickerInfoHeader h = Picker(0, 2, 0, 0, 4, 4);
        h.Mask = mask.data();
        h.MaskSize = maskSize;
        return h;
    }
    std::vector<uint8_t> mask;
    std::vector<int16_t> Slots(int32_t x, int32_t y) const {
        const int16_t* s = &op->MeasureMatrix[static_cast<size_t>(y * W + x) * op->MeasureDepth];
        return std::vector<int16_t>(s, s + op->MeasureDepth);
    }
};

// ---- Classes --------------------------------------------------------------------------------------

struct ClassCase {
    uint16_t mode;
    float min, max;
    int16_t raw;
    int16_t cls;
};

// The range is divided into 240 classes. In tenths, raw 1250 is 25 degrees, a quarter of 0..100,
// hence class 60; in whole degrees, 5 lies 25 above -20 in a span of 40, hence 150. The upper end
// itself would be 240 and is held at 239.
TEST_F(T2Cl, ClassesInEveryResolutionMode) {
    const ClassCase cases[] = {
        // Tenths with offset 1000, 0..100 degrees: the worked example.
        {1, 0, 100, 1250, 60}, {1, 0, 100, 1500, 120}, {1, 0, 100, 2000, 239}, {1, 0, 100, 950, 0},
        {1, 0, 100, 1000, 0}, {1, 0, 100, Invalid, Invalid},
        // Hundredths, signed below 0 degrees.
        {2, -20, 20, -1000, 60}, {2, -20, 20, 0, 120}, {2, -20, 20, -2000, 0}, {2, -20, 20, 1999, 239},
        {2, -20, 20, -30000, 0}, {2, -20, 20, 30000, 239}, {2, -20, 20, Invalid, Invalid},
        // Whole degrees, signed.
        {0, -20, 20, -10, 60}, {0, -20, 20, 5, 150}, {0, -20, 20, -25, 0},
        // A range of one raw step: the offset is far outside 16 bits.
        {1, 20.0f, 20.1f, 1200, 0}, {1, 20.0f, 20.1f, 1201, 239}, {1, 20.0f, 20.1f, 3000, 239},
        {1, 20.0f, 20.1f, 0, 0},
        // An empty range puts every valid pixel into class 0.
        {1, 30, 30, 1300, 0}, {1, 30, 30, 2500, 0}, {1, 50, 40, 1450, 0},
    };
    for (const ClassCase& k : cases) {
        global.TempRangeDecimal = k.mode;
        ASSERT_EQ(op->SetRangeLimits(-300, 3000), S_OK);
        ASSERT_EQ(op->SetMinMax(k.min, k.max), S_OK);
        // The factor and offset depend on the raw scale as well as on the range. Between the
        // hundredths and the whole-degree cases the range stays at -20..20, yet the same range
        // needs other values.
        op->CalculateColorFactorAndOffset();  // as the manager does after a change of mode
        Fill(k.raw);
        Frame();
        EXPECT_EQ(Class(5, 5), k.cls) << "mode " << k.mode << " range " << k.min << ".." << k.max << " raw " << k.raw;
    }
}

// A range that lies wholly below the limits puts 50 degrees into class 0. Unlike the pixels,
// Temp2Class is not held at 239: 150 degrees in 0..100 gives 1.5 * 240 = 360, so a caller must be
// ready for numbers past the last class.
TEST_F(T2Cl, RangeOutsideTheLimitsAndSingleTemperatures) {
    ASSERT_EQ(op->SetRangeLimits(200, 300), S_OK);
    ASSERT_EQ(op->SetMinMax(0, 100), S_OK);
    Fill(Tenths(50));
    Frame();
    EXPECT_EQ(Class(0, 0), 0);
    ASSERT_EQ(op->SetRangeLimits(0, 1000), S_OK);
    ASSERT_EQ(op->SetMinMax(0, 100), S_OK);
    uint16_t cls = 0;
    EXPECT_EQ(op->Temp2Class(150, &cls), S_OK);
    EXPECT_EQ(cls, 360);
    EXPECT_EQ(op->Temp2Class(25, &cls), S_OK);
    EXPECT_EQ(cls, 60);
    EXPECT_EQ(op->Temp2Class(25, nullptr), E_POINTER);
}

TEST_F(T2Cl, RangeSettersAndLimits) {
    op->SetCallback_OnTempRangeChanged(OnRange);
    EXPECT_EQ(op->SetMinMax(0, 100), S_OK);
    EXPECT_TRUE(g_ranges.empty()) << "the current range is no change";
    EXPECT_EQ(op->SetMinMax(10, 60), S_OK);
    ASSERT_EQ(g_ranges.size(), 1u);
    EXPECT_EQ(g_ranges[0].imager, 3);
    EXPECT_FLOAT_EQ(g_ranges[0].max, 60);
    EXPECT_EQ(op->SetMinMax(NAN, 60), E_INVALIDARG);
    EXPECT_EQ(op->SetCallback_OnTempRangeChanged(nullptr), E_POINTER);

    float lo = 0, hi = 0;
    global.TempRangeDecimal = 2;
    // In hundredths a 16-bit raw value reaches from -32768 to 32767, so limits of -400..400 are
    // accepted but cut to -327.68..327.67.
    EXPECT_EQ(op->SetRangeLimits(-400, 400), S_OK);
    EXPECT_EQ(op->GetRangeLimits(&lo, &hi), S_OK);
    EXPECT_FLOAT_EQ(lo, -327.68f);
    EXPECT_FLOAT_EQ(hi, 327.67f);
    global.TempRangeDecimal = 0;
    EXPECT_EQ(op->SetRangeLimits(10.2f, 10.7f), -1) << "raw values that do not increase";
    EXPECT_EQ(op->Histogram, nullptr);
    // Reversed limits return S_OK and still leave no histogram, so the result alone does not tell
    // whether there is one.
    EXPECT_EQ(op->SetRangeLimits(50, 10), S_OK);
    EXPECT_EQ(op->Histogram, nullptr);
    EXPECT_EQ(op->GetRangeLimits(nullptr, &hi), E_POINTER);
    EXPECT_EQ(op->GetMinMax(&lo, nullptr), E_POINTER);
}

// ---- Automatic range ----------------------------------------------------------------------------

TEST_F(T2Cl, MinMaxRangeWidensToTheMinimumAboutItsCentre) {
    op->SetCallback_OnTempRangeChanged(OnRange);
    op->SetAutoRangeMode(2);
    Fill(Tenths(20));
    // The frame spans 20..21 degrees, less than the smallest automatic span of 4. The range is
    // therefore laid 2 degrees to each side of the centre 20.5, which gives 18.5..22.5.
    Rect(0, 0, 4, 4, Tenths(21));
    Frame();
    float lo = 0, hi = 0;
    op->GetMinMax(&lo, &hi);
    EXPECT_NEAR(lo, 18.5, 1e-4);
    EXPECT_NEAR(hi, 22.5, 1e-4);
    ASSERT_EQ(g_ranges.size(), 1u);
    Frame(5);
    EXPECT_EQ(g_ranges.size(), 1u) << "the same scene is no change";
    EXPECT_EQ(Class(10, 10), 90);  // 20 degrees in 18.5..22.5
}

TEST_F(T2Cl, ToleranceNarrowsLateAndWidensAtOnce) {
    op->SetCallback_OnTempRangeChanged(OnRange);
    op->SetAutoRangeMode(2);
    struct Step {
        double hottest;
        float expectMax;
    };
    // The upper bound follows a rise at once, but a fall only when it is large enough: from 80 to
    // 76 is 4 degrees and the bound stays, 74 is 6 below and is taken. Then 81 widens and 77
    // stays. That makes three changes: 80, 74 and 81.
    const Step steps[] = {{80, 80}, {76, 80}, {74, 74}, {81, 81}, {77, 81}};
    for (const Step& s : steps) {
        Fill(Tenths(20));
        Set(3, 3, Tenths(s.hottest));
        Frame();
        float lo = 0, hi = 0;
        op->GetMinMax(&lo, &hi);
        EXPECT_NEAR(hi, s.expectMax, 1e-4) << "hottest " << s.hottest;
        EXPECT_NEAR(lo, 20, 1e-4);
    }
    EXPECT_EQ(g_ranges.size(), 3u);
}

TEST_F(T2Cl, ForcedUpdateOfAnEqualRangeIsNoChange) {
    op->SetCallback_OnTempRangeChanged(OnRange);
    op->SetAutoRangeMode(2);
    Fill(Tenths(20));
    Set(3, 3, Tenths(60));
    Frame();
    ASSERT_EQ(g_ranges.size(), 1u);
    op->SetTempRangeTolerance(5);  // forces the next range
    // The scene is unchanged, so the forced range is 20..60 again. The force is used up, but the
    // callback stays silent because it reports changes, not updates.
    Frame();
    EXPECT_EQ(g_ranges.size(), 1u);
    EXPECT_FALSE(op->ForceRangeUpdate);
    // The force is spent: a bound that moves in by less than the tolerance now stays.
    Set(3, 3, Tenths(58));
    Frame();
    EXPECT_EQ(g_ranges.size(), 1u);
}

TEST_F(T2Cl, AutomaticMinimumOfZeroIsStoredAsOne) {
    op->SetAutoRangeMode(2);
    Fill(Tenths(0));
    Set(1, 1, Tenths(40));
    Frame();
    float lo = 0, hi = 0;
    op->GetMinMax(&lo, &hi);
    EXPECT_FLOAT_EQ(lo, 1.0f);
    EXPECT_NEAR(hi, 40, 1e-4);
    // A minimum of 0 that no frame changes stays 0.
    op->SetMinMax(0, 40);
    op->SetCallback_OnTempRangeChanged(OnRange);
    // The minimum rises from 0 to 3, too little to move the lower bound inward, so the range set
    // by hand survives with its 0. The callback was installed after SetMinMax, so an empty list
    // speaks for the frame alone.
    Fill(Tenths(3));
    Set(1, 1, Tenths(40));
    Frame();
    op->GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_TRUE(g_ranges.empty());
}

TEST_F(T2Cl, WidenedRangeStaysInsideTheLimits) {
    struct Case {
        float limitLo, limitHi;
        double scene;
        float lo, hi;
    };
    // A span of 4 about the scene would cross a limit, so it is moved, not cut: 10.5 would give
    // 8.5..12.5 and becomes 10..14, 49.5 would give 47.5..51.5 and becomes 46..50. Limits only 2
    // apart leave no room for 4, and the range becomes the limits.
    const Case cases[] = {{10, 1000, 10.5, 10, 14}, {0, 50, 49.5, 46, 50}, {20, 22, 21, 20, 22}};
    for (const Case& k : cases) {
        op->SetRangeLimits(k.limitLo, k.limitHi);
        op->SetAutoRangeMode(2);
        Fill(Tenths(k.scene));
        Frame();
        float lo = 0, hi = 0;
        op->GetMinMax(&lo, &hi);
        EXPECT_NEAR(lo, k.lo, 1e-4) << "scene " << k.scene;
        EXPECT_NEAR(hi, k.hi, 1e-4) << "scene " << k.scene;
    }
}

TEST_F(T2Cl, MeanAndSigmaRangesUseThePreviousMean) {
    struct Case {
        uint8_t mode;
        float lo, hi;
    };
    // Half the image is raw 1200 and half 1300, so the mean is 1250 and the deviation 50, or 25
    // and 5 degrees. Mode 3 takes one deviation to each side, 20..30, and mode 4 takes three,
    // 10..40.
    for (const Case& k : {Case{3, 20, 30}, Case{4, 10, 40}}) {
        TearDown();  // a fresh stage for each mode
        SetUp();
        op->SetAutoRangeMode(k.mode);
        EXPECT_TRUE(op->EnableMeanAndSigma);
        Fill(Tenths(20));
        Rect(0, 0, W, H / 2, Tenths(30));
        Frame();  // the deviation of the first frame is measured from 0
        Frame();
        EXPECT_NEAR(op->Mean, 1250, 1e-3);
        EXPECT_NEAR(op->Sigma, 50, 1e-3);
        float lo = 0, hi = 0;
        op->GetMinMax(&lo, &hi);
        EXPECT_NEAR(lo, k.lo, 1e-4) << "mode " << int(k.mode);
        EXPECT_NEAR(hi, k.hi, 1e-4) << "mode " << int(k.mode);
    }
}

TEST_F(T2Cl, FrameWithoutValidPixelsKeepsTheRange) {
    op->SetCallback_OnTempRangeChanged(OnRange);
    for (uint8_t mode : {2, 3, 4}) {
        op->SetAutoRangeMode(mode);
        Fill(Tenths(20));
        Rect(0, 0, W, 4, Tenths(40));
        Frame(2);
        g_ranges.clear();
        float lo0 = 0, hi0 = 0, lo = 0, hi = 0;
        op->GetMinMax(&lo0, &hi0);
        Fill(Invalid);
        Frame();
        op->GetMinMax(&lo, &hi);
        EXPECT_EQ(lo, lo0) << "mode " << int(mode);
        EXPECT_EQ(hi, hi0) << "mode " << int(mode);
        EXPECT_TRUE(g_ranges.empty());
        EXPECT_EQ(Class(7, 7), Invalid);
        // The mean modes reset both statistics to 0. The range must not be computed from them,
        // since raw 0 stands for -100 degrees here.
        if (mode != 2) {
            EXPECT_EQ(op->Mean, 0.0f);
            EXPECT_EQ(op->Sigma, 0.0f);
        }
    }
}

// Found by an independent check: with hot objects in the scene, Mean - k Sigma falls
// below code 0. Read as unsigned tenths it became about +6000 degrees, was held at the upper
// limit and left a 4-degree range there, in which every pixel had class 0.
TEST(T2ClHotScene, MeanAndThreeSigmaOfAHotSceneKeepsItsLowEndAtTheLimit) {
    constexpr int32_t w = 160, h = 120;
    GlobalVars global{};
    global.TempRangeDecimal = 1;
    OpDevice device(nullptr, opDevice, L"# Device", &global);
    OpTemp2Class op(&device, opT2Cl, L"# Temp -> Class", &global);
    FrameConfig fc{w, h, 16, 400000};
    BufferConfig bc(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&bc, ipdtTemp);
    auto* in = reinterpret_cast<int16_t*>(input->data);
    for (int32_t i = 0; i < w * h; ++i) in[i] = i % 10 == 0 ? 6000 : 1200;  // 500 and 20 degrees
    ASSERT_EQ(device.InitStart(&input), S_OK);
    ASSERT_EQ(op.SetAutoRangeMode(4), S_OK);
    for (int frame = 1; frame <= 4; ++frame) {
        ASSERT_EQ(device.Process(), S_OK);
        if (frame == 1) continue;  // the first deviation is measured from a mean of 0
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        float lo = 0, hi = 0;
        op.GetMinMax(&lo, &hi);
        // Mean 1680, Sigma 1440: the low candidate is -2640 (-364 degrees), held at the limit 0,
        // which is stored as 1.0; the high one is 6000.
        EXPECT_FLOAT_EQ(lo, 1.0f);
        EXPECT_NEAR(hi, 500.0f, 1e-3);
        // A frame's classes are those of the range its predecessor left.
        if (frame == 2) continue;
        const auto* cls = reinterpret_cast<const int16_t*>(op.Buffer->data);
        EXPECT_EQ(cls[0], 239);
        // Raw 1010..6000 over 240 classes: factor 3152, offset -48; 1200 gives 57 - 48.
        EXPECT_EQ(cls[1], 9);
    }
    OpBase::ReleaseBuffer(&input);
}

TEST_F(T2Cl, MeanAndSigmaRangeOfTheFirstFrameStaysInsideTheLimits) {
    op->SetCallback_OnTempRangeChanged(OnRange);
    op->SetAutoRangeMode(3);
    for (int32_t i = 0; i < W * H; ++i) In()[i] = i % 2 == 0 ? 1200 : 1400;
    Frame();
    // Mean 1300; measured from 0, Sigma is the root of 1700000: the candidates are -3 and 2603.
    ASSERT_EQ(g_ranges.size(), 1u);
    EXPECT_FLOAT_EQ(g_ranges[0].min, 1.0f);
    EXPECT_NEAR(g_ranges[0].max, 160.3f, 1e-3);
}

// The candidates are held within the mode's codes before they are read as temperatures: in
// whole degrees and hundredths a candidate beyond 16 bits is the lowest or highest temperature,
// never the invalid marker or a wrapped value.
TEST_F(T2Cl, CandidatesBeyondTheCodesAreHeldAtTheModesEnds) {
    struct Case {
        uint16_t mode;
        int16_t cold, hot;
        float lo, hi;
    };
    // Half the pixels at each value: Mean is their middle, Sigma half their distance (after the
    // first frame), so Mean +- 3 Sigma lies twice that distance beyond each of them.
    const Case cases[] = {{0, -20000, 20000, -32767.0f, 32767.0f}, {2, -20000, 20000, -327.6f, 327.6f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode);
        TearDown();
        SetUp();
        global.TempRangeDecimal = k.mode;
        ASSERT_EQ(op->SetRangeLimits(-40000, 40000), S_OK);
        op->SetAutoRangeMode(4);
        Fill(k.cold);
        Rect(0, 0, W, H / 2, k.hot);
        Frame(2);
        float lo = 0, hi = 0;
        op->GetMinMax(&lo, &hi);
        EXPECT_NEAR(lo, k.lo, 1e-3);
        EXPECT_NEAR(hi, k.hi, 1e-3);
    }
}

// A bound above what tenths hold is their highest code (32767, 3176.7 degrees): the window still
// takes in every pixel, where a wrapped code would have shut them all out.
TEST_F(T2Cl, WindowBoundsBeyondTheTenthsAreTheirEnds) {
    op->SetRelativeTemps(-500, 5000, urtPickerLow | urtPickerHigh);
    EXPECT_EQ(op->PickerTempLow, 0);
    EXPECT_EQ(op->PickerTempHigh, 32767);
    TempPickerInfoHeader h = Picker(0, 2, 0, 0, 4, 4);
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    Settle();
    Fill(Tenths(20));
    Frame();
    EXPECT_NEAR(Values(0).at(0), 20, 1e-4);
}

TEST_F(T2Cl, AutomaticRangeWindowFromRelativeTemperatures) {
    op->SetAutoRangeMode(2);
    // Only the flag for the upper end of the automatic range is given, so the 50 applies there and
    // the pickers' upper bound stays open, as the last check sees. Without the window the
    // 400-degree pixel would stretch the range to 20..400.
    op->SetRelativeTemps(0, 50, urtAutoRangeHigh);
    Fill(Tenths(20));
    Set(2, 2, Tenths(400));  // a hot spot above the window does not stretch the range
    Set(4, 2, Tenths(30));
    Frame();
    float lo = 0, hi = 0;
    op->GetMinMax(&lo, &hi);
    EXPECT_NEAR(lo, 20, 1e-4);
    EXPECT_NEAR(hi, 30, 1e-4);
    EXPECT_EQ(op->PickerTempHigh, std::numeric_limits<int32_t>::max());
}

// ---- Pickers ------------------------------------------------------------------------------------

TEST_F(T2Cl, MeanOverThreeFramesOfTenByTen) {
    TempPickerInfoHeader h = Picker(1, 1, 2, 2, 12, 12);
    h.AverageFrames = true;
    h.FrameCount = 3;
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    EXPECT_EQ(op->Pickers[1].PixelCount, 300);
    Settle();
    // Three frames make one value: (20 + 23 + 29) / 3 = 24, then 40 three times. The pixel count
    // of 300 above covers the same span, 10 * 10 pixels in 3 frames.
    const double temps[] = {20, 23, 29, 40, 40, 40};
    for (double t : temps) {
        Fill(Tenths(t));
        Frame();
    }
    const std::vector<float> v = Values(1);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0], 24.0, 1e-4);
    EXPECT_NEAR(v[1], 40.0, 1e-4);
    // A query restarts the measurement: the next value covers the three frames after it.
    Fill(Tenths(10));
    Frame();
    // Drops the 10 degrees already summed. Had the measurement gone on, its value would come one
    // frame earlier and be (10 + 31 + 31) / 3 = 24 instead of 31.
    ASSERT_EQ(op->QueryTempPicker(1), S_OK);
    Fill(Tenths(31));
    Frame(2);
    EXPECT_TRUE(Values(1).empty());
    Frame();
    EXPECT_EQ(Values(1), (std::vector<float>{31.0f}));
}

TEST_F(T2Cl, MinimumMeanAndMaximumOfAnArea) {
    Fill(Tenths(20));
    Set(5, 5, Tenths(-7.5));
    Set(6, 6, Tenths(88.8));
    // Lies inside the 5 by 5 pickers and leaves 24 pixels to count. Their raw sum is 22 * 1200 +
    // 925 + 1888 = 29213; the integer division by 24 gives 1217, so the mean is 21.7 degrees.
    Set(7, 7, Invalid);
    op->SetTempPickerCount(3);
    for (int32_t mode = 0; mode < 3; ++mode) {
        TempPickerInfoHeader h = Picker(mode, mode, 4, 4, 9, 9);
        ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    }
    Settle();
    Frame();
    EXPECT_NEAR(Values(0).at(0), -7.5, 1e-4);
    EXPECT_NEAR(Values(2).at(0), 88.8, 1e-4);
    // 22 pixels of 20, -7.5 and 88.8; the invalid one is left out, the mean in whole raw steps.
    EXPECT_NEAR(Values(1).at(0), (22 * 1200 + 925 + 1888) / 24 * 0.1 - 100, 1e-4);
}

TEST_F(T2Cl, OverlappingPickersShareTheMeasureMatrix) {
    op->SetTempPickerCount(6);
    TempPickerInfoHeader a = Picker(0, 1, 0, 0, 4, 4), b = Picker(5, 1, 0, 0, 4, 4), c = Picker(3, 1, 2, 2, 6, 6);
    ASSERT_EQ(op->ConfigTempPicker(&a), S_OK);
    ASSERT_EQ(op->ConfigTempPicker(&b), S_OK);
    EXPECT_EQ(Slots(1, 1), (std::vector<int16_t>{0, 5}));
    EXPECT_EQ(op->MeasureDepth, 2);
    ASSERT_EQ(op->ConfigTempPicker(&c), S_OK);
    EXPECT_EQ(op->MeasureDepth, 3);
    EXPECT_EQ(Slots(3, 3), (std::vector<int16_t>{0, 3, 5}));
    EXPECT_EQ(Slots(1, 1), (std::vector<int16_t>{0, 5, -1}));
    EXPECT_EQ(Slots(5, 5), (std::vector<int16_t>{3, -1, -1}));
    // Smaller: the picker leaves the pixels it no longer covers.
    TempPickerInfoHeader smaller = Picker(3, 1, 3, 3, 4, 4);
    ASSERT_EQ(op->ConfigTempPicker(&smaller), S_OK);
    EXPECT_EQ(Slots(2, 2), (std::vector<int16_t>{0, 5, -1}));
    EXPECT_EQ(Slots(5, 5), (std::vector<int16_t>{-1, -1, -1}));
    EXPECT_EQ(Slots(3, 3), (std::vector<int16_t>{0, 3, 5}));
    // Re-creating the pickers gives the matrix back, until a picker covers a pixel again: then at
    // depth 2.
    op->SetTempPickerCount(4);
    EXPECT_TRUE(op->MeasureMatrix.empty());
    TempPickerInfoHeader outside = Picker(1, 1, -9, -9, -1, -1);
    ASSERT_EQ(op->ConfigTempPicker(&outside), S_OK);
    EXPECT_TRUE(op->MeasureMatrix.empty());
    ASSERT_EQ(op->ConfigTempPicker(&smaller), S_OK);
    EXPECT_EQ(op->MeasureDepth, 2);
    EXPECT_EQ(Slots(3, 3), (std::vector<int16_t>{3, -1}));
    EXPECT_EQ(Slots(2, 2), (std::vector<int16_t>{-1, -1}));
}

// A table of pickers that are not configured holds neither their queues' room nor the matrix;
// an initialisation forgets where the configured ones are until they are configured again.
TEST_F(T2Cl, QueuesAndMatrixOnlyForConfiguredPickers) {
    ASSERT_EQ(op->SetTempPickerCount(8), S_OK);
    EXPECT_TRUE(op->MeasureMatrix.empty());
    for (const FloatQueue& q : op->PickerQueues) EXPECT_EQ(q.GetCapacity(), 1);
    TempPickerInfoHeader h = Picker(2, 1, 0, 0, 4, 4);
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    EXPECT_EQ(op->PickerQueues[2].GetCapacity(), OpTemp2Class::QueueLength);
    EXPECT_EQ(op->PickerQueues[1].GetCapacity(), 1);
    Settle();
    Frame(OpTemp2Class::QueueLength + 10);
    EXPECT_EQ(Values(2).size(), static_cast<size_t>(OpTemp2Class::QueueLength)) << "the latest values, a queue full";
    ASSERT_EQ(device->InitStart(&input), S_OK);
    EXPECT_TRUE(op->MeasureMatrix.empty());
    Frame(3);
    EXPECT_TRUE(Values(2).empty());
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    Frame();
    EXPECT_EQ(Values(2), (std::vector<float>{20.0f}));
}

TEST_F(T2Cl, MaskAndWindowLeaveOutPixels) {
    TempPickerInfoHeader h = MaskedMaximum(16);
    Set(1, 1, Tenths(30));
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    EXPECT_EQ(op->Pickers[0].PixelCount, 15);
    // A picker that sees only pixels outside its window reports nothing.
    op->SetRelativeTemps(50, 80, urtPickerLow | urtPickerHigh);
    TempPickerInfoHeader other = Picker(1, 1, 10, 10, 14, 14);
    ASSERT_EQ(op->ConfigTempPicker(&other), S_OK);
    Settle();
    Frame();
    EXPECT_TRUE(Values(0).empty()) << "only 20 and 30 degrees are left, below the window";
    op->SetRelativeTemps(0, 100, urtPickerLow | urtPickerHigh);
    Frame();
    EXPECT_NEAR(Values(0).at(0), 30, 1e-4) << "the masked 90 degrees are left out";
    EXPECT_NEAR(Values(1).at(0), 20, 1e-4);
}

// Found by an independent check: a caller that fills only the header's other fields leaves
// MaskSize 0, and its mask was refused. MaskSize 0 means a mask of the rectangle's size.
TEST_F(T2Cl, AMaskWithoutItsSizeCoversTheRectangle) {
    TempPickerInfoHeader h = MaskedMaximum(0);
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    EXPECT_EQ(op->Pickers[0].PixelCount, 15);
    Settle();
    Frame();
    EXPECT_NEAR(Values(0).at(0), 20, 1e-4) << "the masked 90 degrees are left out";
    // A rectangle no mask in memory can cover is refused without its size as with it.
    TempPickerInfoHeader huge = Picker(0, 1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    huge.Mask = mask.data();
    huge.MaskSize = 0;
    EXPECT_EQ(op->ConfigTempPicker(&huge), E_INVALIDARG);
    EXPECT_EQ(op->Pickers[0].PixelCount, 15);
}

TEST_F(T2Cl, PickersOfInvalidPixelsReportNothing) {
    Fill(Invalid);
    TempPickerInfoHeader h = Picker(0, 1, 0, 0, 4, 4);
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    Settle();
    // Frames without a valid pixel queue nothing, not even a placeholder, and do not block the
    // picker: the first valid frame after them reports at once.
    Frame(3);
    EXPECT_TRUE(Values(0).empty());
    Fill(Tenths(33));
    Frame();
    EXPECT_NEAR(Values(0).at(0), 33, 1e-4);
}

TEST_F(T2Cl, PickersPartlyAndWhollyOutsideTheImage) {
    Frame();
    TempPickerInfoHeader partly = Picker(0, 1, W - 2, H - 2, W + 5, H + 5);
    ASSERT_EQ(op->ConfigTempPicker(&partly), S_OK);
    EXPECT_EQ(op->Pickers[0].PixelCount, 4);
    TempPickerInfoHeader outside = Picker(1, 1, -50, -50, -10, -10);
    ASSERT_EQ(op->ConfigTempPicker(&outside), S_OK);
    // -100 is raw 0 in tenths with offset 1000. The configuration itself queues it, as no frame
    // has run since. Configuring the same rectangle again and running frames add nothing further.
    EXPECT_EQ(Values(1), (std::vector<float>{-100.0f}));
    ASSERT_EQ(op->ConfigTempPicker(&outside), S_OK);
    Settle();
    EXPECT_TRUE(Values(1).empty()) << "reported once, then silent";
    // Written back normalised.
    TempPickerInfoHeader swapped = Picker(1, 1, 8, 9, 4, 5);
    // The caller's header is rewritten: the edges are put in order, so 8, 9, 4, 5 becomes 4, 5, 8,
    // 9 and covers 4 by 4 pixels.
    ASSERT_EQ(op->ConfigTempPicker(&swapped), S_OK);
    EXPECT_EQ(swapped.Left, 4);
    EXPECT_EQ(swapped.Bottom, 9);
    EXPECT_EQ(op->Pickers[1].PixelCount, 16);
}

// Found by fuzz_pickers: a rectangle reaching from the lowest coordinate into the image overflowed
// the mask position of its pixels (the sanitizer run sees it).
TEST_F(T2Cl, PickerFromTheLowestCoordinateIntoTheImage) {
    Frame();
    // The width, 3 minus the lowest int32_t, is 2^31 + 3 and does not fit a signed 32-bit number,
    // so positions counted from the left edge need a wider type. Cut to the image, 3 by 2 pixels
    // remain.
    TempPickerInfoHeader wide = Picker(0, 2, INT32_MIN, 0, 3, 2);
    Fill(Tenths(31));
    ASSERT_EQ(op->ConfigTempPicker(&wide), S_OK);
    EXPECT_EQ(op->Pickers[0].PixelCount, 6);
    Settle();
    Frame();
    EXPECT_NEAR(Values(0).at(0), 31, 1e-4);
}

TEST_F(T2Cl, BadPickerConfigurationsChangeNothing) {
    // The good picker covers 4 by 4 pixels, and most bad ones ask for 8 by 8 at the same place. A
    // configuration applied in part before being refused would show up as a change in the matrix
    // or the mode.
    TempPickerInfoHeader good = Picker(0, 1, 0, 0, 4, 4);
    ASSERT_EQ(op->ConfigTempPicker(&good), S_OK);
    const std::vector<int16_t> matrix = op->MeasureMatrix;
    std::vector<uint8_t> shortMask(15, 1);
    struct Case {
        const char* what;
        TempPickerInfoHeader h;
        int32_t result;
    };
    std::vector<Case> cases;
    cases.push_back({"negative index", Picker(-1, 1, 0, 0, 8, 8), E_FAIL});
    cases.push_back({"index past the table", Picker(2, 1, 0, 0, 8, 8), E_FAIL});
    cases.push_back({"unknown mode", Picker(0, 9, 0, 0, 8, 8), E_INVALIDARG});
    Case nan{"NaN limit", Picker(0, 1, 0, 0, 8, 8), E_INVALIDARG};
    nan.h.AlarmHigh = NAN;
    cases.push_back(nan);
    Case zeroFrames{"zero frames", Picker(0, 1, 0, 0, 8, 8), E_INVALIDARG};
    zeroFrames.h.AverageFrames = true;
    cases.push_back(zeroFrames);
    Case hugeFrames{"frames past 32 bits", Picker(0, 1, 0, 0, 8, 8), E_INVALIDARG};
    hugeFrames.h.AverageFrames = true;
    // 64 pixels times this many frames exceed a 32-bit pixel count, so the configuration has to be
    // refused before the product is stored.
    hugeFrames.h.FrameCount = std::numeric_limits<int32_t>::max();
    cases.push_back(hugeFrames);
    Case shortened{"mask shorter than the rectangle", Picker(0, 1, 0, 0, 4, 4), E_INVALIDARG};
    shortened.h.Mask = shortMask.data();
    shortened.h.MaskSize = 15;
    cases.push_back(shortened);
    Case huge{"mask for a rectangle of 2^64 pixels", Picker(0, 1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
              E_INVALIDARG};
    huge.h.Mask = shortMask.data();
    huge.h.MaskSize = 15;
    cases.push_back(huge);
    for (Case& k : cases) {
        EXPECT_EQ(op->ConfigTempPicker(&k.h), k.result) << k.what;
        EXPECT_EQ(op->MeasureMatrix, matrix) << k.what;
        EXPECT_EQ(op->Pickers[0].Mode, 1) << k.what;
    }
    EXPECT_EQ(op->ConfigTempPicker(nullptr), E_POINTER);
    EXPECT_EQ(op->SetTempPickerCount(0), E_FAIL);
    EXPECT_EQ(op->SetTempPickerCount(OpTemp2Class::MaxPickerCount + 1), E_INVALIDARG);
    EXPECT_EQ(op->PickerCount, 2);
    int64_t time = 0;
    float value = 0;
    EXPECT_EQ(op->GetTempPicker(-1, &time, &value), E_FAIL);
    EXPECT_EQ(op->GetTempPicker(2, &time, &value), E_FAIL);
    EXPECT_EQ(op->GetTempPicker(0, &time, &value), E_INVALIDARG) << "empty queue";
    EXPECT_EQ(op->QueryTempPicker(-3), E_FAIL);
    EXPECT_EQ(op->ClearTempPicker(5), E_FAIL);
    EXPECT_EQ(op->CheckAlarm(2, 0), E_FAIL);
    EXPECT_EQ(op->DoAlarm(9, 0, asHigh), E_FAIL);
}

TEST_F(T2Cl, QueueCarriesTheFrameTime) {
    TempPickerInfoHeader h = Picker(0, 2, 0, 0, 2, 2);
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    Settle();
    input->metadata->Timestamp = 777000;
    input->metadata->TimestampMedia = 5;
    ASSERT_EQ(device->Process(), S_OK);
    int64_t time = 0;
    float value = 0;
    ASSERT_EQ(op->GetTempPicker(0, &time, &value), S_OK);
    EXPECT_EQ(time, 777000);
    global.IsLive = false;
    ASSERT_EQ(device->Process(), S_OK);
    ASSERT_EQ(op->GetTempPicker(0, &time, &value), S_OK);
    EXPECT_EQ(time, 5) << "played back: the media time";
}

TEST_F(T2Cl, ComputedPickerIsTheDifferenceOfItsSources) {
    op->SetTempPickerCount(3);
    TempPickerInfoHeader a = Picker(0, 2, 0, 0, 4, 4), b = Picker(1, 0, 10, 10, 14, 14), d = Picker(2, 3, 0, 0, 0, 0);
    int16_t sources[] = {0, 1};
    // Sources are picker indexes, not pixels: the computed picker takes the maximum 45.5 of picker
    // 0 minus the minimum 20 of picker 1. Its own rectangle is empty and takes no part.
    d.SourceCount = 2;
    d.Sources = sources;
    d.ComputeMode = 1;
    ASSERT_EQ(op->ConfigTempPicker(&a), S_OK);
    ASSERT_EQ(op->ConfigTempPicker(&b), S_OK);
    ASSERT_EQ(op->ConfigTempPicker(&d), S_OK);
    Fill(Tenths(20));
    Rect(0, 0, 4, 4, Tenths(45.5));
    Settle();
    Values(2);
    Frame();
    EXPECT_NEAR(Values(2).at(0), 25.5, 1e-4);
    int16_t bad[] = {0, 7};
    d.Sources = bad;
    // A bad source index is no error for the caller: the configuration succeeds, and ComputeMode
    // falls back to 0.
    ASSERT_EQ(op->ConfigTempPicker(&d), S_OK);
    EXPECT_EQ(op->Pickers[2].ComputeMode, 0) << "a source outside the table";
}

TEST_F(T2Cl, InputPickerShowsTheProcessInterfaceInput) {
    op->SetCallback_OnAlarm(OnAlarmCall);
    TempPickerInfoHeader h = Picker(1, 4, 0, 0, 0, 0);
    h.AlarmLow = 100.7f;
    h.AlarmHigh = 600.9f;
    h.AlarmEnable = true;
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    EXPECT_EQ(op->PifPickerIndex, 1);
    EXPECT_EQ(op->Pickers[1].AlarmLow, 100.0f);
    EXPECT_EQ(op->Pickers[1].AlarmHigh, 600.0f);
    input->metadata->PIFin = 0x1234;  // the low 10 bits: 564
    // No Settle() here: this kind of picker delivers from the first frame, so two frames give two
    // values. 564 lies between the limits 100 and 600 and raises no alarm; 1023 does.
    Frame(2);
    EXPECT_EQ(Values(1), (std::vector<float>{564, 564}));
    input->metadata->PIFin = 0x3FF;
    Frame();
    ASSERT_EQ(g_alarms.size(), 1u);
    EXPECT_EQ(g_alarms[0].value, 1023.0f);
    // Configured as another kind, it no longer takes the input.
    h.Mode = 1;
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    EXPECT_EQ(op->PifPickerIndex, -1);
}

// ---- Alarms -------------------------------------------------------------------------------------

TEST_F(T2Cl, AlarmFollowsEachValueWithoutHysteresis) {
    op->SetCallback_OnAlarm(OnAlarmCall);
    TempPickerInfoHeader h = Picker(1, 2, 0, 0, 4, 4);
    h.AlarmLow = 10;
    h.AlarmHigh = 50;
    h.AlarmEnable = true;
    h.AlarmSnapshot = true;
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    Settle();
    struct Step {
        double t;
        int32_t level;
    };
    // The limits themselves are still normal, so 50 and 10 give level 0 while 50.1 gives 2, the
    // high alarm; level 1 is the low one. The callback reports changes of level: 0 to 2, 2 to 0, 0
    // to 1 and 1 to 0 make four calls out of nine frames.
    const Step steps[] = {{50, 0}, {10, 0}, {50.1, 2}, {60, 2}, {70, 2}, {30, 0}, {5, 1}, {9.9, 1}, {20, 0}};
    for (const Step& s : steps) {
        Fill(Tenths(s.t));
        global.DoSnapshot = false;
        Frame();
        EXPECT_EQ(op->Pickers[1].AlarmLevel, s.level) << s.t;
    }
    ASSERT_EQ(g_alarms.size(), 4u);
    EXPECT_EQ(g_alarms[0].state, asHigh);
    EXPECT_NEAR(g_alarms[0].value, 50.1, 1e-4);
    EXPECT_EQ(g_alarms[1].state, asNone);
    EXPECT_EQ(g_alarms[2].state, asLow);
    EXPECT_EQ(g_alarms[3].state, asNone);
    EXPECT_EQ(g_alarms[3].picker, 1);
}

TEST_F(T2Cl, AlarmRequestsASnapshotWhenItBegins) {
    op->SetCallback_OnAlarm(OnAlarmCall);
    TempPickerInfoHeader h = Picker(0, 2, 0, 0, 4, 4);
    h.AlarmHigh = 50;
    h.AlarmEnable = true;
    h.AlarmSnapshot = true;
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    Settle();
    Fill(Tenths(60));
    Frame();
    EXPECT_TRUE(global.DoSnapshot);
    global.DoSnapshot = false;
    Frame();
    EXPECT_FALSE(global.DoSnapshot) << "an alarm that goes on asks once";
    h.AlarmEnable = false;
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    // Falls below the limit first: at a steady 60 degrees no alarm would begin, and the missing
    // snapshot would say nothing about the disabled alarm.
    Fill(Tenths(20));
    Frame();
    Fill(Tenths(60));
    Frame();
    EXPECT_FALSE(global.DoSnapshot) << "a disabled alarm asks nothing";
}

// ---- Point pickers --------------------------------------------------------------------------------

TEST_F(T2Cl, PointPickersWeighAndInterpolate) {
    const tagFCOORD points[] = {{10.5f, 20.25f}, {W - 1 + 0.5f, 3.5f}, {-1, 2}, {NAN, 1}, {W + 0.5f, 1}, {2, 2}};
    ASSERT_EQ(op->ConfigTempPickerEx(6, points, false), S_OK);
    const TempPickerPoint& p = op->ExPoints[0];
    EXPECT_EQ(p.X, 10);
    EXPECT_EQ(p.Y, 20);
    // The weights split 10000 by the fractions 0.5 in x and 0.25 in y: each pixel of the upper row
    // gets 0.5 * 0.75, or 3750, and each of the lower row 0.5 * 0.25, or 1250. The order is upper
    // left, upper right, lower left, lower right.
    EXPECT_EQ(p.Weights[0], 3750);
    EXPECT_EQ(p.Weights[1], 3750);
    EXPECT_EQ(p.Weights[2], 1250);
    EXPECT_EQ(p.Weights[3], 1250);
    const TempPickerPoint& edge = op->ExPoints[1];
    EXPECT_EQ(edge.Weights[1], 0);
    EXPECT_EQ(edge.Weights[3], 0);
    // The two neighbours in column 32 do not exist, so the weights add up to less than 10000. The
    // value has to be divided by their own sum to come out at 20 degrees.
    EXPECT_EQ(edge.WeightSum, edge.Weights[0] + edge.Weights[2]);

    op->SetCallback_OnTempPickerEx(OnPoints);
    Fill(Tenths(20));
    Set(11, 20, Tenths(40));
    Set(11, 21, Tenths(40));
    Set(2, 2, Invalid);
    ASSERT_EQ(op->QueryTempPickerEx(), S_OK);
    EXPECT_EQ(op->ConfigTempPickerEx(1, points, false), E_ABORT) << "a query is pending";
    Frame();
    ASSERT_EQ(g_points.size(), 6u);
    EXPECT_NEAR(g_points[0], 30, 1e-4);
    EXPECT_NEAR(g_points[1], 20, 1e-4);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(g_points[i], -100.0f) << "point " << i;
    g_points.clear();
    Frame();
    EXPECT_TRUE(g_points.empty()) << "answered once";
    EXPECT_EQ(op->ConfigTempPickerEx(1, nullptr, false), E_POINTER);
    EXPECT_EQ(op->ConfigTempPickerEx(-1, points, false), E_INVALIDARG);
}

// Found by fuzz_pickers: points placed in a larger image were read outside a smaller one.
TEST_F(T2Cl, PointPickersFollowAChangeOfGeometry) {
    // The first point is inside 32 by 24 pixels but outside 8 by 6, the second inside both. The
    // points are not configured again after the change, so the stage itself has to test them
    // against the new size.
    const tagFCOORD points[] = {{20.5f, 10.0f}, {3.0f, 2.0f}};
    ASSERT_EQ(op->ConfigTempPickerEx(2, points, false), S_OK);
    op->SetCallback_OnTempPickerEx(OnPoints);
    OpBase::ReleaseBuffer(&input);
    FrameConfig fc{8, 6, 16, 400000};
    BufferConfig bc(&fc);
    input = OpBase::InitProcessingBuffer(&bc, ipdtTemp);
    std::fill(In(), In() + 8 * 6, Tenths(25));
    ASSERT_EQ(device->InitStart(&input), S_OK);
    ASSERT_EQ(op->QueryTempPickerEx(), S_OK);
    ASSERT_EQ(device->Process(), S_OK);
    ASSERT_EQ(g_points.size(), 2u);
    EXPECT_EQ(g_points[0], -100.0f) << "now outside the image";
    EXPECT_NEAR(g_points[1], 25, 1e-4);
}

// ---- Histogram ----------------------------------------------------------------------------------

TEST_F(T2Cl, HistogramClassesOfTheLatestFrame) {
    ASSERT_EQ(op->SetRangeLimits(0, 100), S_OK);
    ASSERT_EQ(op->SetMinMax(20, 30), S_OK);
    uint16_t count = 0;
    {
        float lo = 0, hi = 0;
        int32_t least = 0, most = 0, none = 0;
        EXPECT_EQ(op->GetHistogramClasses(&lo, &hi, &least, &most, &none), E_FAIL)
            << "before the caller has asked how many classes there are";
    }
    // -1 counts the whole image; a picker index, as in the next test, counts that picker's pixels.
    // The classes divide the current range 20..30, not the limits 0..100. The returned count is
    // the size the caller's array needs later.
    ASSERT_EQ(op->ConfigHistogramClasses(10, &count, -1), S_OK);
    EXPECT_EQ(count, 10) << "100 raw steps in classes of 10";
    Settle();
    Fill(Tenths(21));
    Frame();
    Fill(Tenths(25));
    Rect(0, 0, 8, 1, Tenths(29.5));
    Frame();
    Fill(Tenths(28));  // not filled: both arrays wait for a reader
    Frame();
    std::vector<int32_t> classes(count);
    float lo = 0, hi = 0;
    int32_t least = 0, most = 0;
    ASSERT_EQ(op->GetHistogramClasses(&lo, &hi, &least, &most, classes.data()), S_OK);
    EXPECT_NEAR(lo, 20, 1e-4);
    EXPECT_NEAR(hi, 30, 1e-4);
    // A class is 1 degree wide from 20 up, so 25 lands in class 5 and 29.5 in class 9. The image
    // has 768 pixels, 760 without the strip of 8. Class 1 stays at 0 because the earlier 21-degree
    // frame is not added in.
    EXPECT_EQ(classes[5], W * H - 8) << "the frame filled last";
    EXPECT_EQ(classes[9], 8);
    EXPECT_EQ(classes[1], 0);
    EXPECT_EQ(least, 0);
    EXPECT_EQ(most, W * H - 8);
    Frame();  // the array that was read is filled again
    ASSERT_EQ(op->GetHistogramClasses(&lo, &hi, &least, &most, classes.data()), S_OK);
    EXPECT_EQ(classes[8], W * H);
}

// Class boundaries lie at multiples of ClassWidth counted from Min, and the first class
// starts at ClassLow, which need not lie on one: from 20.3 degrees in classes of 1 degree, class
// 0 is 20.3 to 20.9 and 21.0 degrees is the first value of class 1.
TEST_F(T2Cl, HistogramClassesCountFromTheHistogramsLowEnd) {
    ASSERT_EQ(op->SetRangeLimits(0, 100), S_OK);
    ASSERT_EQ(op->SetMinMax(20.3f, 30), S_OK);
    uint16_t count = 0;
    ASSERT_EQ(op->ConfigHistogramClasses(10, &count, -1), S_OK);
    EXPECT_EQ(count, 9) << "97 raw steps in classes of 10";
    Settle();
    Fill(Tenths(21.0));
    Rect(0, 0, 4, 1, Tenths(20.9));
    Frame();
    std::vector<int32_t> classes(count);
    float lo = 0, hi = 0;
    int32_t least = 0, most = 0;
    ASSERT_EQ(op->GetHistogramClasses(&lo, &hi, &least, &most, classes.data()), S_OK);
    EXPECT_NEAR(lo, 20.3, 1e-4);
    EXPECT_EQ(classes[0], 4) << "20.9 degrees";
    EXPECT_EQ(classes[1], W * H - 4) << "21.0 degrees";
    EXPECT_EQ(classes[2], 0);
}

TEST_F(T2Cl, HistogramOfOnePicker) {
    ASSERT_EQ(op->SetRangeLimits(0, 100), S_OK);
    ASSERT_EQ(op->SetMinMax(20, 30), S_OK);
    TempPickerInfoHeader h = Picker(1, 1, 0, 0, 2, 3);
    ASSERT_EQ(op->ConfigTempPicker(&h), S_OK);
    uint16_t count = 0;
    // The range is 100 raw steps, so classes of 5 make 20. 26 degrees is 60 steps above its start
    // and falls into class 12, and the picker's 2 by 3 pixels make the 6.
    ASSERT_EQ(op->ConfigHistogramClasses(5, &count, 1), S_OK);
    EXPECT_EQ(count, 20);
    Settle();
    Fill(Tenths(26));
    Frame();
    std::vector<int32_t> classes(count);
    float lo = 0, hi = 0;
    int32_t least = 0, most = 0;
    ASSERT_EQ(op->GetHistogramClasses(&lo, &hi, &least, &most, classes.data()), S_OK);
    EXPECT_EQ(classes[12], 6);
    EXPECT_EQ(most, 6);
    EXPECT_EQ(op->GetHistogramClasses(&lo, &hi, &least, nullptr, classes.data()), E_POINTER);
    EXPECT_EQ(op->ConfigHistogramClasses(0, &count, 1), E_INVALIDARG);
    // Reversed limits take the histogram away, so a valid class width now fails as well, with
    // another result than the width of 0 above.
    op->SetRangeLimits(100, 0);
    EXPECT_EQ(op->ConfigHistogramClasses(5, &count, 1), E_POINTER) << "no histogram";
}

}  // namespace
