// The class stage's fast per-pixel loops against plain loops kept here as the reference: the
// class image for every raw value under many factors and offsets, and over streams of synthetic
// frames at the three camera sizes the class image, the statistics (also sums that need more than
// 32 bits), the extremes that the automatic range takes and the histogram's bins, with invalid
// pixels, pixels outside the limits and outside the automatic-range window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "OpDev.h"
#include "OpT2Cl.h"

namespace {

constexpr int16_t Invalid = static_cast<int16_t>(0x8000);
constexpr int32_t Top = 239;

// ---- Reference loops ----------------------------------------------------------------------

void RefClasses(const int16_t* in, size_t n, int32_t factor, int32_t offset, int16_t* out) {
    for (size_t i = 0; i < n; ++i) {
        const int64_t c = ((static_cast<int64_t>(in[i]) * factor) >> 16) + offset;
        out[i] = in[i] == Invalid ? Invalid : static_cast<int16_t>(std::clamp<int64_t>(c, 0, Top));
    }
}

struct RefTally {
    uint32_t count = 0;
    int64_t sum = 0;
    uint64_t sumSq = 0;
    int32_t runMin = std::numeric_limits<int32_t>::max();
    int32_t runMax = std::numeric_limits<int32_t>::min();
};

RefTally Tally(const int16_t* in, size_t n, int32_t b, int32_t top, int32_t m0, int32_t lo, int32_t hi) {
    RefTally t;
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = in[i];
        if (v == Invalid || v < b || v > top) continue;
        ++t.count;
        t.sum += v;
        t.sumSq += static_cast<uint64_t>(static_cast<int64_t>(m0 - v) * (m0 - v));
        if (v >= lo && v <= hi) {
            t.runMin = std::min(t.runMin, v);
            t.runMax = std::max(t.runMax, v);
        }
    }
    return t;
}

std::vector<int32_t> Bins(const int16_t* in, size_t n, int32_t min, int32_t count) {
    std::vector<int32_t> bins(static_cast<size_t>(count));
    for (size_t i = 0; i < n; ++i)
        if (in[i] != Invalid && in[i] >= min && in[i] < min + count) ++bins[static_cast<size_t>(in[i] - min)];
    return bins;
}

// The range the minimum-and-maximum mode installs for a raw extreme in tenths with offset 1000,
// with no tolerance and no minimum width: the temperature clamped to the limits and truncated to
// tenths.
float RangeOf(int32_t raw, float limitMin, float limitMax) {
    const auto t = std::clamp(static_cast<float>((raw - 1000) * 0.1), limitMin, limitMax);
    return static_cast<float>(static_cast<int32_t>(t * 10.0f)) * 0.1f;
}

uint32_t Next(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// ---- The stage under a device root --------------------------------------------------------------

struct Stage {
    Stage(int32_t width, int32_t height, uint16_t decimal) : global{} {
        global.TempRangeDecimal = decimal;
        global.IsLive = true;
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        op = std::make_unique<OpTemp2Class>(device.get(), opT2Cl, L"# Temp -> Class", &global);
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig bc(&fc);
        input = OpBase::InitProcessingBuffer(&bc, ipdtTemp);
        size = static_cast<size_t>(width) * static_cast<size_t>(height);
    }
    ~Stage() {
        op.reset();
        device.reset();
        OpBase::ReleaseBuffer(&input);
    }
    int16_t* In() { return reinterpret_cast<int16_t*>(input->data); }
    const int16_t* Out() const { return reinterpret_cast<const int16_t*>(op->Buffer->data); }

    GlobalVars global;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<OpTemp2Class> op;
    ProcessingBuffer* input = nullptr;
    size_t size = 0;
};

// ---- Classes of every raw value -------------------------------------------------------------------

// Every 16-bit value once, on a 256 x 256 image, under the factors and offsets of ranges from one
// raw step to the whole span at many places, and under factors the stage never computes itself.
TEST(T2ClReference, ClassOfEveryRawValueUnderManyFactors) {
    Stage s(256, 256, 2);
    ASSERT_EQ(s.device->InitStart(&s.input), S_OK);
    ASSERT_EQ(s.op->SetAutoRangeMode(1), S_OK);
    for (size_t i = 0; i < s.size; ++i) s.In()[i] = static_cast<int16_t>(static_cast<uint16_t>(i * 40503u));

    struct Factor {
        int32_t factor, offset;
    };
    std::vector<Factor> factors = {{1, 0}, {1, 5}, {-7000, 3}, {0, 17}, {300 << 16, -4}, {2000000000, 1 << 29},
                                   {15728640, 1 << 30}, {65536, -(1 << 30)}, {15728, -239}, {65535, 1}};
    uint32_t seed = 7;
    for (int32_t width : {1, 2, 3, 7, 239, 240, 241, 1000, 4099, 65535}) {
        for (int k = 0; k < 6; ++k) {
            const int32_t lo = -32768 + static_cast<int32_t>(Next(seed) % static_cast<uint32_t>(65536 - width));
            const int32_t factor = (Top + 1) * 65536 / width;
            factors.push_back({factor, static_cast<int32_t>(-((static_cast<int64_t>(lo) * factor) >> 16))});
        }
    }
    std::vector<int16_t> expected(s.size);
    for (const Factor& f : factors) {
        s.op->ColorFactor = f.factor;
        s.op->ColorOffset = f.offset;
        ASSERT_EQ(s.device->Process(), S_OK);
        RefClasses(s.In(), s.size, f.factor, f.offset, expected.data());
        for (size_t i = 0; i < s.size; ++i)
            ASSERT_EQ(expected[i], s.Out()[i])
                << "raw " << s.In()[i] << ", factor " << f.factor << ", offset " << f.offset;
    }
}

// ---- Streams of frames ----------------------------------------------------------------------------

struct StreamCase {
    const char* what;
    uint16_t decimal;
    float limitMin, limitMax;  // the range limits, and their raw values written out by hand
    int32_t rawMin, rawMax;
    uint8_t autoRange;
    bool meanAndSigma;
    int32_t windowLow, windowHigh;  // raw automatic-range window
    int32_t valueLow, valueHigh;    // the span the frames' values are drawn from
};

// Shown by its name, not as bytes, where a test's parameter is printed.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.what; }

void Draw(Stage& s, const StreamCase& c, int frame) {
    uint32_t seed = 12345u + static_cast<uint32_t>(frame) * 977u;
    const auto span = static_cast<uint32_t>(c.valueHigh - c.valueLow + 1);
    int16_t* in = s.In();
    for (size_t i = 0; i < s.size; ++i) {
        const uint32_t r = Next(seed);
        if (r % 53 == 0)
            in[i] = Invalid;
        else if (r % 97 == 1)
            in[i] = static_cast<int16_t>(Next(seed));  // anywhere, mostly outside the limits
        else
            in[i] = static_cast<int16_t>(c.valueLow + static_cast<int32_t>(Next(seed) % span));
    }
    // Known extremes at the frame's edges, a pixel each just outside the limits and the window.
    in[0] = static_cast<int16_t>(std::clamp(c.rawMin - 1, -32767, 32767));
    in[s.size - 1] = static_cast<int16_t>(std::clamp(c.rawMax + 1, -32768, 32767));
    in[s.size / 2] = static_cast<int16_t>(std::clamp(std::max(c.rawMin, c.windowLow) + frame, -32767, 32767));
    in[s.size / 3] = static_cast<int16_t>(std::clamp(std::min(c.rawMax, c.windowHigh) - frame, -32767, 32767));
}

class T2ClStream : public ::testing::TestWithParam<std::tuple<StreamCase, int32_t>> {};

TEST_P(T2ClStream, FastLoopsGiveTheReferenceClassesAndStatistics) {
    const StreamCase c = std::get<0>(GetParam());
    const int32_t width = std::get<1>(GetParam());
    Stage s(width, width * 3 / 4, c.decimal);
    ASSERT_EQ(s.device->InitStart(&s.input), S_OK);
    ASSERT_EQ(s.op->SetRangeLimits(c.limitMin, c.limitMax), S_OK);
    ASSERT_EQ(s.op->SetAutoRangeMode(c.autoRange), S_OK);
    ASSERT_EQ(s.op->SetEnableMeanAndSigma(c.meanAndSigma), S_OK);
    ASSERT_EQ(s.op->SetMinRangeDiff(0), S_OK);
    ASSERT_EQ(s.op->SetTempRangeTolerance(0), S_OK);
    s.op->AutoRangeTempLow = c.windowLow;
    s.op->AutoRangeTempHigh = c.windowHigh;
    uint16_t classes = 0;
    ASSERT_EQ(s.op->ConfigHistogramClasses(10, &classes, -1), S_OK);
    const THistogramData& histogram = *s.op->Histogram;
    std::vector<int32_t> readout(classes + 1u);

    std::vector<int16_t> expected(s.size);
    int extremes = 0;
    bool wide = false;
    for (int frame = 0; frame < 7; ++frame) {
        Draw(s, c, frame);
        const int32_t factor = s.op->ColorFactor, offset = s.op->ColorOffset;
        const auto m0 = static_cast<int16_t>(std::trunc(s.op->Mean));
        ASSERT_EQ(s.device->Process(), S_OK);
        RefClasses(s.In(), s.size, factor, offset, expected.data());
        ASSERT_EQ(0, std::memcmp(expected.data(), s.Out(), s.size * 2)) << c.what << ", frame " << frame;

        const RefTally t = Tally(s.In(), s.size, c.rawMin, c.rawMax, m0, c.windowLow, c.windowHigh);
        ASSERT_EQ(s.op->StatCount, c.meanAndSigma ? t.count : 0) << c.what << ", frame " << frame;
        ASSERT_EQ(s.op->StatSum, c.meanAndSigma ? t.sum : 0) << c.what << ", frame " << frame;
        ASSERT_EQ(s.op->StatSumSq, c.meanAndSigma ? t.sumSq : 0) << c.what << ", frame " << frame;
        wide = wide || t.sumSq > std::numeric_limits<uint32_t>::max();
        // The histogram counts from the fourth frame on.
        if (frame >= 3) {
            const std::vector<int32_t> bins = Bins(s.In(), s.size, histogram.Min, histogram.BinCount);
            ASSERT_EQ(bins, histogram.Selector ? histogram.BinsB : histogram.BinsA) << c.what << ", frame " << frame;
            float low = 0, high = 0;
            int32_t least = 0, most = 0;
            ASSERT_EQ(s.op->GetHistogramClasses(&low, &high, &least, &most, readout.data()), S_OK);
        }
        if (c.autoRange == 2 && t.runMin <= t.runMax) {
            ++extremes;
            EXPECT_EQ(s.op->TempMin, RangeOf(t.runMin, c.limitMin, c.limitMax)) << c.what << ", frame " << frame;
            EXPECT_EQ(s.op->TempMax, RangeOf(t.runMax, c.limitMin, c.limitMax)) << c.what << ", frame " << frame;
        }
    }
    // The stream is what it claims to be: extremes seen where the window holds pixels, squares
    // beyond 32 bits in the hundredths.
    EXPECT_EQ(extremes > 0, c.autoRange == 2 && c.windowLow <= c.windowHigh) << c.what;
    if (c.decimal == 2) {
        EXPECT_TRUE(wide) << c.what;
    }
}

constexpr int32_t Open = std::numeric_limits<int32_t>::max();

// Tenths with offset 1000 (limits -20 to 120 degrees are raw 800 to 2200) and hundredths, whose
// limits take in every raw value, so that the sums and squares need more than 32 bits.
const StreamCase kStreams[] = {
    {"min and max, open window", 1, -20, 120, 800, 2200, 2, false, -Open - 1, Open, 700, 2300},
    {"min and max, window inside the limits", 1, -20, 120, 800, 2200, 2, false, 1100, 1900, 700, 2300},
    {"min and max, window wider than the limits", 1, -20, 120, 800, 2200, 2, true, -40000, 40000, 1000, 1400},
    {"min and max, empty window", 1, -20, 120, 800, 2200, 2, true, 1500, 1400, 700, 2300},
    {"mean and sigma", 1, -20, 120, 800, 2200, 3, true, -Open - 1, Open, 700, 2300},
    {"three sigma", 1, -20, 120, 800, 2200, 4, true, -Open - 1, Open, 1200, 1300},
    {"statistics without automatic range", 1, -20, 120, 800, 2200, 1, true, -Open - 1, Open, 700, 2300},
    {"min and max, window of one value", 1, -20, 120, 800, 2200, 2, false, 1234, 1234, 700, 2300},
    // The hottest tenths, up to the highest code a temperature is given (32767, 3176.7 degrees).
    {"hottest tenths", 1, 3076.8f, 3176.7f, 31768, 32767, 2, true, -Open - 1, Open, 31700, 32767},
    {"hot frames over the whole span", 2, -327.68f, 327.67f, -32768, 32767, 3, true, -Open - 1, Open, 30000, 32767},
    {"cold frames over the whole span", 2, -327.68f, 327.67f, -32768, 32767, 1, true, -Open - 1, Open, -32767, -30000},
    {"every value over the whole span", 2, -327.68f, 327.67f, -32768, 32767, 4, true, -Open - 1, Open, -32767, 32767},
};

// Sums over a row longer than the blocks in which the loops count, of the hottest values: the
// squares of a block of them leave 32 bits.
TEST(T2ClReference, SumsOverALongRow) {
    Stage s(70000, 2, 2);
    ASSERT_EQ(s.device->InitStart(&s.input), S_OK);
    ASSERT_EQ(s.op->SetRangeLimits(-327.68f, 327.67f), S_OK);
    ASSERT_EQ(s.op->SetEnableMeanAndSigma(true), S_OK);
    uint32_t seed = 3;
    for (size_t i = 0; i < s.size; ++i)
        s.In()[i] = i % 1000 == 7 ? Invalid : static_cast<int16_t>(32767 - static_cast<int32_t>(Next(seed) % 300));
    for (int frame = 0; frame < 2; ++frame) {
        const auto m0 = static_cast<int16_t>(std::trunc(s.op->Mean));
        ASSERT_EQ(s.device->Process(), S_OK);
        const RefTally t = Tally(s.In(), s.size, -32767, 32767, m0, -32768, 32767);
        EXPECT_EQ(s.op->StatCount, t.count);
        EXPECT_EQ(s.op->StatSum, t.sum);
        EXPECT_EQ(s.op->StatSumSq, t.sumSq);
    }
}

std::string StreamName(const ::testing::TestParamInfo<T2ClStream::ParamType>& info) {
    std::string name = std::get<0>(info.param).what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(ModesAndSizes, T2ClStream,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::Values(160, 382, 640)),
                         StreamName);

}  // namespace
