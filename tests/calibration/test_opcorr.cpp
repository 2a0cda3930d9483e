/*
 * Feeds OpCorr small hand-made images one frame at a time and holds its gains, offsets, averages,
 * dead-pixel replacement and output to figures worked out by hand. A test writes a CaliDataFile,
 * which Init or ReadCali loads; Frame then copies pixels and the three temperatures into the input
 * and runs the device, and Out copies the result. The file must be in place before Init or
 * ReadCali, and a table before the frames whose flag and housing energies matter. Time comes from
 * the global g_now, which the tests move by hand, so that the gates on recomputation open at exact
 * milliseconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "OpCorr.h"
#include "OpDev.h"
#include "TempTable.h"
#include "support/CaliDataFile.h"
#include "support/CorrectionChain.h"
#include <sys/stat.h>
#include "support/InChild.h"
#include "support/TempDir.h"

namespace {

// Milliseconds in 32 unsigned bits, wrapping past 0xFFFFFFFF. The value carries over from one test
// to the next within a process, so a test that needs a certain absolute time sets it before Init.
uint32_t g_now = 1000;
uint32_t FakeClock() { return g_now; }

// 25 degrees C at energy 5000, 100 degrees C at 9000.
const TempTableParams Example{25, 100, 5000, 9000, 10.0};
// Same temperatures as Example but 6000 counts between them instead of 4000, so one flag
// temperature gives two different energies under the two tables.
const TempTableParams Steeper{25, 100, 6000, 12000, 10.0};

// The output limits of the correction: -3000 below and 16383, the largest 14-bit value, above. It
// takes 32 bits so that a sum is limited before it is narrowed: 40000 becomes 16383, where
// narrowing first would give -25536.
int16_t Clamp(int32_t v) { return static_cast<int16_t>(std::clamp(v, -3000, 16383)); }

// The correction under a device root on a clock of the test's own, with what the tests feed it
// and read from it.
struct CorrChain : CorrectionChain {
    // An interval of 0 makes the averaging window a single frame, so by default the temperatures
    // of each frame count at once.
    CorrChain(int32_t w, int32_t h, REFERENCE_TIME interval = 0) : CorrectionChain(w, h, 12345, interval) {
        std::memset(input->data, 0, static_cast<size_t>(input->config->ImageSize));
        // Replaced before Init, so that the gates count from g_now and not from real time.
        corr->Clock = FakeClock;
    }

    void Write(const CaliDataFile& file) const { file.WriteTo(CaliPath()); }
    int32_t Init() { return device->InitStart(&input); }

    // Returns void because ASSERT_EQ needs a function without a result. The chain reads the raw
    // pointer table, while owned keeps the object alive. Swapping the table tells corr nothing; a
    // test that wants the energies to follow must call ActionAfterNewPrimaryTable itself.
    void UseTable(const TempTableParams& params) {
        owned = std::make_unique<TempTable>(19384);
        ASSERT_EQ(owned->CreatePrimaryTable(&params, -20, 100, false), S_OK);
        table = owned.get();
    }

    // The vector must hold exactly one image, width x height values, since its own size sets how
    // much is copied. The defaults of 35 degrees match the chip temperature in an unchanged
    // CaliDataFile and make flag and housing equal, so neither difference contributes. The counter
    // moves on with each frame because ReadCali records it.
    int32_t Frame(const std::vector<int16_t>& pixels, float chip = 35.0f, float flag = 35.0f, float box = 35.0f) {
        std::memcpy(input->data, pixels.data(), pixels.size() * sizeof(int16_t));
        input->metadata->TempChip = chip;
        input->metadata->TempFlag = flag;
        input->metadata->TempBox = box;
        ++input->metadata->Counter;
        return device->Process();
    }
    // A black image: with input 0 the output shows just the offset plus the flag's energy.
    int32_t Frame(float chip = 35.0f, float flag = 35.0f, float box = 35.0f) {
        return Frame(std::vector<int16_t>(static_cast<size_t>(width * height), 0), chip, flag, box);
    }

    // Returns a copy, so an image can be kept and compared with that of a later frame.
    std::vector<int16_t> Out() const {
        const auto* p = reinterpret_cast<const int16_t*>(corr->Buffer->data);
        return std::vector<int16_t>(p, p + width * height);
    }
    int16_t Out(int32_t col, int32_t row) const { return Out()[static_cast<size_t>(row * width + col)]; }
    int32_t Pos(int32_t col, int32_t row) const { return row * width + col; }

    std::unique_ptr<TempTable> owned;
};

// Null turns into a visible text, so a name that was not recorded fails the comparison instead of
// crashing it.
std::string Narrow(const wchar_t* w) { return w == nullptr ? std::string("(null)") : WideToPath(w); }

// True for the coefficients that stand in when no file could be used: shifts and bases 0, the
// first plane all 1 and the other planes 0, which means gain 1 and offset 0. The planes lie one
// after another, so n must be the pixel count of one plane for the first n entries to be plane 0.
bool IsNeutral(const OpCorr& c, size_t n) {
    for (int k = 0; k < OpCorr::kPlanes; ++k)
        if (c.CaliShifts[k] != 0 || c.CaliBases[k] != 0) return false;
    for (size_t i = 0; i < c.CaliPlanes.size(); ++i)
        if (c.CaliPlanes[i] != (i < n ? 1 : 0)) return false;
    return true;
}

}  // namespace

// Init succeeds without a data file. It records the name it looked for and leaves neutral
// coefficients, so the output is the clamped input whether the correction is on or off.
TEST(OpCorr, WithoutCalibrationOnlyClampsAndNamesTheMissingFile) {
    CorrChain c(8, 2);
    ASSERT_EQ(c.Init(), S_OK);
    EXPECT_EQ(Narrow(c.global.MissingCaliFilename), c.CaliPath());
    EXPECT_EQ(c.corr->ReadCali(), E_ACCESSDENIED);

    // The values lie on both limits, one step to either side of them and at the ends of 16 bits,
    // so an off-by-one limit or a wrapped value shows.
    const std::vector<int16_t> in{0, 1, -1, 16383, 16384, 20000, -3000, -5000,
                                  32767, -32768, 100, -100, 5000, -2999, -3001, 12};
    for (bool correction : {true, false}) {
        ASSERT_EQ(c.corr->SetCorrection(correction), S_OK);
        ASSERT_EQ(c.Frame(in), S_OK);
        const std::vector<int16_t> out = c.Out();
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], Clamp(in[i])) << i << " correction " << correction;
    }
    bool value = true;
    EXPECT_EQ(c.corr->GetCorrection(nullptr), E_POINTER);
    EXPECT_EQ(c.corr->GetCorrection(&value), S_OK);
    // The loop above ended with the correction switched off.
    EXPECT_FALSE(value);
}

// Calls Processing directly, past the device, because the output buffer does not exist until Init
// has run.
TEST(OpCorr, ProcessingBeforeInitFailsAndWritesNothing) {
    CorrChain c(4, 2);
    EXPECT_EQ(c.corr->Processing(), E_FAIL);
    EXPECT_EQ(c.corr->Buffer, nullptr);
}

// Each case spoils one thing in a good file. A field that must not be 0 is tested over its full
// width, so 0x10000 passes although its low half is 0. Extra bytes at the end do no harm, while a
// single missing byte refuses the whole file.
TEST(OpCorr, ReadCaliAcceptsOnlyACompleteVersion2File) {
    struct Case {
        const char* why;
        void (*change)(CaliDataFile&);
        int trim;  // bytes removed from the end (negative: appended)
        int32_t expected;
    };
    // The trims follow from the layout of a 4 x 4 file: six planes of 16 two-byte values take 192
    // bytes, the shifts and bases before them 24. Removing 216 bytes leaves just the header, and 6
    // more cut into it.
    const Case cases[] = {
        {"good", [](CaliDataFile&) {}, 0, S_OK},
        {"trailing bytes", [](CaliDataFile&) {}, -7, S_OK},
        {"version 1", [](CaliDataFile& f) { f.version = 1; }, 0, E_FAIL},
        {"field at 2 is 0", [](CaliDataFile& f) { f.field2 = 0; }, 0, E_FAIL},
        {"field at 4 is 0", [](CaliDataFile& f) { f.field4 = 0; }, 0, E_FAIL},
        {"field at 8 is 0", [](CaliDataFile& f) { f.field8 = 0; }, 0, E_FAIL},
        {"high half of field 8 alone", [](CaliDataFile& f) { f.field8 = 0x10000; }, 0, S_OK},
        {"last plane short by one byte", [](CaliDataFile&) {}, 1, E_FAIL},
        {"header only", [](CaliDataFile&) {}, 16 * 6 * 2 + 24, E_FAIL},
        {"header cut", [](CaliDataFile&) {}, 16 * 6 * 2 + 24 + 6, E_FAIL},
    };
    for (const Case& k : cases) {
        // A new chain for each case, so no coefficients of an accepted file can linger into the
        // next one.
        CorrChain c(4, 4);
        ASSERT_EQ(c.Init(), S_OK);
        CaliDataFile f(4, 4);
        // Temperatures are stored as tenths of a degree raised by 1000, so 1250 reads as 25.0. The
        // offset coefficient is in signed hundredths, so -150 reads as -1.5.
        f.chipTemp = 1250;
        f.offsetCoef = -150;
        for (int p = 0; p < 6; ++p) {
            f.shifts[p] = static_cast<uint16_t>(p + 1);
            f.bases[p] = static_cast<uint16_t>(10 * p);
            // Each value names its plane and position, so a plane read from the wrong place shows:
            // plane 1, pixel 15 holds 1000 + 15 + 1 = 1016.
            for (size_t i = 0; i < 16; ++i) f.planes[p][i] = static_cast<uint16_t>(1000 * p + i + 1);
        }
        k.change(f);
        std::string bytes = f.Bytes();
        if (k.trim >= 0)
            bytes.resize(bytes.size() - static_cast<size_t>(k.trim));
        else
            bytes.append(static_cast<size_t>(-k.trim), '\x55');
        CaliDataFile::WriteBytes(c.CaliPath(), bytes);

        EXPECT_EQ(c.corr->ReadCali(), k.expected) << k.why;
        // Set after a refused file too, since the neutral coefficients have other dead pixels than
        // the ones they replace.
        EXPECT_TRUE(c.corr->DeadPixelRebuild) << k.why;
        if (k.expected == S_OK) {
            EXPECT_FLOAT_EQ(c.corr->CaliTempChip, 25.0f) << k.why;
            EXPECT_FLOAT_EQ(c.corr->CaliOffsetCoef, -1.5f) << k.why;
            EXPECT_EQ(c.corr->CaliShifts[5], 6) << k.why;
            EXPECT_EQ(c.corr->CaliBases[4], 40) << k.why;
            EXPECT_EQ(c.corr->Plane(0)[0], 1) << k.why;
            EXPECT_EQ(c.corr->Plane(1)[15], 1016) << k.why;
            EXPECT_EQ(c.corr->Plane(4)[3], 4004) << k.why;
            EXPECT_EQ(c.corr->Plane(5)[15], 5016) << k.why;
        } else {
            // Nothing of a refused file may stay behind, not even the planes that were complete.
            EXPECT_TRUE(IsNeutral(*c.corr, 16)) << k.why;
        }
    }
}

// Unlike a missing or refused file, a path too long to form leaves the loaded coefficients in
// place and records no missing name. The averaging restarts all the same, which is why
// ChipTempAveraged is set by hand first.
TEST(OpCorr, PathThatCannotBeFormedKeepsTheCoefficients) {
    CorrChain c(4, 4);
    CaliDataFile f(4, 4);
    f.planes[5].assign(16, 77);
    c.Write(f);
    ASSERT_EQ(c.Init(), S_OK);
    ASSERT_EQ(c.corr->Plane(5)[0], 77);

    std::wstring tooLong = c.dirWide + L"/" + std::wstring(400, L'x');
    c.global.CaliDirectory = &tooLong[0];
    c.corr->ChipTempAveraged = true;
    EXPECT_EQ(c.corr->ReadCali(), E_INVALIDARG);
    EXPECT_EQ(c.corr->Plane(5)[0], 77);
    EXPECT_FALSE(c.corr->ChipTempAveraged);
    EXPECT_EQ(c.global.MissingCaliFilename, nullptr);
}

TEST(OpCorr, GoodReadClearsTheMissingNameItRecordedButNoOther) {
    CorrChain c(4, 4);
    c.global.FOV = 0;
    c.global.TempRangeMin = c.global.TempRangeMax = 0;
    ASSERT_EQ(c.Init(), S_OK);
    ASSERT_EQ(Narrow(c.global.MissingCaliFilename), c.dir.File("Cali-12345-0-0-0.dat"));

    // The range is selected and the file is there, but not readable as calibration yet.
    c.global.FOV = 30;
    c.global.TempRangeMin = -20;
    c.global.TempRangeMax = 100;
    CaliDataFile f(4, 4);
    f.version = 1;
    c.Write(f);
    EXPECT_EQ(c.corr->ReadCali(), E_FAIL);
    // A file that exists but is refused leaves the recorded name standing; only a successful read
    // removes it.
    EXPECT_NE(c.global.MissingCaliFilename, nullptr);

    f.version = 2;
    c.Write(f);
    EXPECT_EQ(c.corr->ReadCali(), S_OK);
    EXPECT_EQ(c.global.MissingCaliFilename, nullptr);

    // A name recorded by someone else (a missing primary table, say) is not this read's to clear.
    std::remove(c.CaliPath().c_str());
    EXPECT_EQ(c.corr->ReadCali(), E_ACCESSDENIED);
    delete[] c.global.MissingCaliFilename;
    // The name is held as an array from new[], so the test frees the old one with delete[] and
    // allocates its own the same way. Six characters hold "other" and its terminator.
    c.global.MissingCaliFilename = new wchar_t[6];
    std::wcscpy(c.global.MissingCaliFilename, L"other");
    c.Write(f);
    EXPECT_EQ(c.corr->ReadCali(), S_OK);
    EXPECT_EQ(Narrow(c.global.MissingCaliFilename), "other");
}

// A gain is P0 / 2^shift0 divided by 1 + d x P1 / 2^shift1, kept in 16.16 with the rest cut off.
// For the first pixel that is 2.0 / 1.0625 = 1.88235, times 65536 is 123361.9, kept as 123361, and
// an input of 1000 comes out as 1882. No table is in use, so no flag energy is added to the
// products.
TEST(OpCorr, GainsFollowTheChipTemperatureInFixedPoint) {
    CorrChain c(4, 2);
    CaliDataFile f(4, 2);
    f.chipTemp = 1310;  // 31.0 degrees C: d = 4 at a chip of 35
    f.shifts[0] = 14;   // P0 / 16384
    f.shifts[1] = 6;    // P1 / 64 per degree C
    f.planes[0] = {32768, 16384, 16384, 65535, 16384, 16384, 16384, 16384};
    f.planes[1] = {1, 0, 65535, 0, 0, 0, 0, 0};
    c.Write(f);
    ASSERT_EQ(c.Init(), S_OK);
    EXPECT_EQ(c.global.CorrTempDiff, 0.0f) << "published before a chip temperature was averaged";
    g_now = 5000;
    ASSERT_EQ(c.Frame({1000, -1234, 20000, 32767, -32768, 0, 0, 0}, 35.0f), S_OK);

    // 2.0 / (1 + 4/64), 1.0, 1.0 / (1 + 4 x 1023.98), 3.99994: truncated 16.16 values.
    const int32_t gains[] = {123361, 65536, 15, 262140, 65536};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.corr->PixelCorrs.Gain[static_cast<size_t>(i)], gains[i]) << i;
    // The products are taken in 64 bits: a gain near 4 on full-scale input clamps instead of wrapping.
    const std::vector<int16_t> expected{1882, -1234, 4, 16383, -3000, 0, 0, 0};
    EXPECT_EQ(c.Out(), expected);
    EXPECT_TRUE(c.corr->GainChanged);
    EXPECT_FLOAT_EQ(c.global.CorrTempDiff, 4.0f);
}

// Three conditions act together. An average is taken once it is more than 0.1 degrees from the
// last one taken; the gains need d to have moved by 0.2 since they were last computed; and 100 ms
// must have passed since then. The references differ: 35.3 is just 0.15 above the average before
// it, yet d has moved 0.3 since the gains of 35.0.
TEST(OpCorr, GainRecomputationObeysThresholdsAndTheGateAcrossTheClockWrap) {
    CorrChain c(2, 2);  // interval 0: a window of one frame
    CaliDataFile f(2, 2);
    f.shifts[0] = 14;
    f.shifts[1] = 6;
    f.planes[0].assign(4, 16384);
    f.planes[1].assign(4, 1);
    c.Write(f);
    // 256 ms before the wrap. The first gate falls at 0xFFFFFF64, so a plain comparison would take
    // the time 0x10 after the wrap for earlier than the gate.
    g_now = 0xFFFFFF00u;
    ASSERT_EQ(c.Init(), S_OK);
    ASSERT_EQ(c.corr->AvgFrames, 1);

    struct Step {
        uint32_t now;
        float chip;
        bool recomputed;
        float chipAvg;
        int32_t gain;
    };
    const Step steps[] = {
        {0xFFFFFF00u, 35.0f, true, 35.0f, 65536},    // first average: forced
        {0xFFFFFF08u, 35.05f, false, 35.0f, 65536},  // within 0.1: not taken
        {0xFFFFFF10u, 35.15f, false, 35.15f, 65536}, // taken, but d moved less than 0.2
        {0xFFFFFF20u, 35.3f, false, 35.3f, 65536},   // d moved 0.3, gate (start + 100 ms) not due
        {0x00000010u, 35.45f, true, 35.45f, 65078},  // after the wrap the gate is past
        {0x00000020u, 35.7f, false, 35.7f, 65078},   // new gate 0x74 not due
        {0x00000073u, 35.85f, false, 35.85f, 65078}, // a millisecond before it
        {0x00000074u, 36.0f, true, 36.0f, 64527},
        {0x000000E0u, 36.25f, true, 36.25f, 64280},  // d moved 0.25
        {0x00000200u, 36.4f, false, 36.4f, 64280},   // d moved 0.15
    };
    for (const Step& s : steps) {
        g_now = s.now;
        // Cleared by hand before each frame, so that a true afterwards can come from this frame
        // alone.
        c.corr->GainChanged = false;
        ASSERT_EQ(c.Frame(s.chip), S_OK);
        EXPECT_EQ(c.corr->GainChanged, s.recomputed) << std::hex << s.now;
        EXPECT_FLOAT_EQ(c.corr->TempChipAvg, s.chipAvg) << std::hex << s.now;
        // P1 is 1 and its shift 6, so a degree adds 1/64 to the divisor: at 36.0 degrees d = 1 and
        // 65536 / 1.015625 = 64527.75, cut to 64527.
        EXPECT_EQ(c.corr->PixelCorrs.Gain[0], s.gain) << std::hex << s.now;
        // The published difference follows each average taken, even while the gains still belong
        // to an older one: at 35.3 degrees it is 0.3 with the gain still at 65536.
        EXPECT_FLOAT_EQ(c.global.CorrTempDiff, s.chipAvg - 35.0f) << std::hex << s.now;
    }
}

// The interval counts units of 100 ns, so half a second is 5000000 of them and 5000000 / 200000
// gives 25 frames. The quotient is rounded and never goes below 1: an interval of ten seconds
// gives 0.05, which would round to 0, and intervals of 0 or less have no usable quotient.
TEST(OpCorr, AveragingWindowIsHalfASecondOfFrames) {
    struct Interval {
        REFERENCE_TIME interval;
        int32_t frames;
    };
    // 333334 gives 14.99997 frames and 3000000 gives 1.67: both round.
    const Interval intervals[] = {{200000, 25}, {333333, 15}, {333334, 15}, {3000000, 2},
                                  {100000, 50}, {0, 1},       {-5, 1},      {100000000, 1}};
    for (const Interval& k : intervals) {
        CorrChain c(2, 2, k.interval);
        ASSERT_EQ(c.Init(), S_OK);
        EXPECT_EQ(c.corr->AvgFrames, k.frames) << k.interval;
    }

    // 50 frames per second: every frame for the first 25, then every 25 frames.
    CorrChain c(2, 2, 200000);
    ASSERT_EQ(c.Init(), S_OK);
    for (int k = 1; k <= 75; ++k) {
        ASSERT_EQ(c.Frame(20.0f + static_cast<float>(k)), S_OK);
        // Frame k brings 20 + k degrees. During the first window each frame's own value is taken;
        // from frame 26 to 49 the average stays at the 45 degrees of frame 25 while the next
        // window fills.
        float expected = 20.0f + static_cast<float>(std::min(k, 25));
        if (k >= 50) expected = 58.0f;  // mean of 46 .. 70
        if (k == 75) expected = 83.0f;  // mean of 71 .. 95
        EXPECT_FLOAT_EQ(c.corr->TempChipAvg, expected) << k;
    }
}

// An offset is slope x (coefficient + flag energy - housing energy) + constant, cut to a whole
// number. Plane 4 carries the slope and plane 5 the constant, each divided by 2^shift less its
// base. The fourth pixel has 256 / 256 - 2 = -1, so its offset falls where the others rise.
TEST(OpCorr, OffsetsFollowTheFlagHousingDifferenceWithGateAndThreshold) {
    CorrChain c(2, 2);
    c.UseTable(Example);
    CaliDataFile f(2, 2);
    f.offsetCoef = 50;  // 0.5
    f.shifts[0] = 14;
    f.planes[0].assign(4, 16384);
    f.shifts[4] = 8;  // slope 768 / 256 - 2 = 1.0
    f.bases[4] = 2;
    f.planes[4] = {768, 768, 1024, 256};  // slopes 1, 1, 2, -1
    f.shifts[5] = 1;  // constant 300 / 2 - 100 = 50
    f.bases[5] = 100;
    f.planes[5].assign(4, 300);
    c.Write(f);
    g_now = 0x90000000u;
    ASSERT_EQ(c.Init(), S_OK);

    // After a reload the offset gate is 0: due at once, although the clock reads more than half
    // the 32-bit range "before" 0.
    ASSERT_EQ(c.corr->ReadCali(), S_OK);
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 25.0f), S_OK);  // energies taken
    ASSERT_TRUE(c.corr->EnergyFlagValid && c.corr->EnergyBoxValid);
    const float eFlag = static_cast<float>(c.table->RawTempToEnergy(30.0f));
    const float eBox = static_cast<float>(c.table->RawTempToEnergy(25.0f));
    EXPECT_FLOAT_EQ(c.corr->EnergyFlag, eFlag);
    // Within a frame the offsets are worked out before the new energies are taken, so the first
    // frame after a reload still shows 0 and the second one uses them.
    EXPECT_EQ(c.corr->PixelCorrs.Offset[0], 0);

    const std::vector<int16_t> in{100, -100, 0, 0};
    ASSERT_EQ(c.Frame(in, 35.0f, 30.0f, 25.0f), S_OK);
    const double x = eFlag - eBox;
    // With nearly equal energies an offset that ignored the difference would pass as well.
    ASSERT_GT(x, 50.0);
    const int32_t offsets[] = {static_cast<int32_t>(0.5 + x + 50), static_cast<int32_t>(0.5 + x + 50),
                               static_cast<int32_t>(2 * (0.5 + x) + 50), static_cast<int32_t>(-(0.5 + x) + 50)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.corr->PixelCorrs.Offset[static_cast<size_t>(i)], offsets[i]) << i;
    // The flag's energy loses its fraction before it is added, so the expected sums are made of
    // whole numbers.
    const int32_t e = static_cast<int32_t>(eFlag);
    EXPECT_EQ(c.Out(), (std::vector<int16_t>{Clamp(100 + offsets[0] + e), Clamp(-100 + offsets[1] + e),
                                             Clamp(offsets[2] + e), Clamp(offsets[3] + e)}));

    // The housing warms by one degree: the smoothed difference creeps by 1/500 of the step per
    // frame. With the clock standing still the offsets wait for their gate.
    const int32_t before = c.corr->PixelCorrs.Offset[0];
    for (int k = 0; k < 40; ++k) ASSERT_EQ(c.Frame(35.0f, 30.0f, 26.0f), S_OK);
    // The difference has passed the one-count threshold, so the gate alone is holding the offsets
    // back.
    ASSERT_GE(std::fabs(c.corr->BoxFlagDiffAvg - c.corr->LastBoxFlagDiffAvg), 1.0f);
    EXPECT_EQ(c.corr->PixelCorrs.Offset[0], before);

    g_now += 499;
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 26.0f), S_OK);
    EXPECT_EQ(c.corr->PixelCorrs.Offset[0], before) << "a millisecond before the gate";
    g_now += 1;
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 26.0f), S_OK);
    EXPECT_FLOAT_EQ(c.corr->LastBoxFlagDiffAvg, c.corr->BoxFlagDiffAvg);
    EXPECT_EQ(c.corr->PixelCorrs.Offset[0], static_cast<int32_t>(0.5 + c.corr->BoxFlagDiffAvg + 50));
    // A warmer housing makes flag minus housing smaller and, at slope 1, the offset with it.
    EXPECT_LT(c.corr->PixelCorrs.Offset[0], before);

    // Below the 1-count threshold nothing is recomputed, even with the gate open.
    g_now += 10000;
    const int32_t now = c.corr->PixelCorrs.Offset[0];
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 26.0f), S_OK);
    EXPECT_EQ(c.corr->PixelCorrs.Offset[0], now);
}

TEST(OpCorr, TheFlagHousingDifferenceIsSmoothedOverFiveHundredFrames) {
    CorrChain c(2, 2);
    c.UseTable(Example);
    CaliDataFile f(2, 2);
    f.offsetCoef = 50;  // 0.5
    f.shifts[4] = 8;    // slope 768 / 256 - 2 = 1.0
    f.bases[4] = 2;
    f.planes[4].assign(4, 768);
    f.shifts[5] = 1;  // constant 300 / 2 - 100 = 50
    f.bases[5] = 100;
    f.planes[5].assign(4, 300);
    c.Write(f);
    ASSERT_EQ(c.Init(), S_OK);
    ASSERT_EQ(c.corr->ReadCali(), S_OK);
    // The difference of the flag's and the housing's energy before and after the housing warms
    // from 25 to 26 degrees; the flag stays at 30.
    const double flag = c.table->RawTempToEnergy(30.0f);
    const double before = flag - c.table->RawTempToEnergy(25.0f);
    const double after = flag - c.table->RawTempToEnergy(26.0f);
    ASSERT_GT(before - after, 30.0);
    // The expected offset of a pixel at slope 1, coefficient 0.5 and constant 50, cut toward zero
    // as the conversion to an integer does.
    auto offset = [](double difference) { return std::trunc(1.0 * (0.5 + difference) + 50); };

    ASSERT_EQ(c.Frame(35.0f, 30.0f, 25.0f), S_OK);  // energies taken
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 25.0f), S_OK);  // the first offsets
    EXPECT_EQ(c.corr->PixelCorrs.Offset[0], offset(before));

    // Each frame moves the smoothed difference by 1/500 of the way to the new one; the offsets
    // follow it at every open gate. The first warm frame still sees the old housing energy.
    int updates = 0;
    // The counter runs on through both rounds and ends them at 41 and 501 frames. The exponent is
    // one less, for the frame that still saw the old energy: 0.998^40 leaves 92 % of the step to
    // go, 0.998^500 about 37 %.
    for (int frames : {40, 500}) {
        for (; updates < frames; ++updates) {
            g_now += 10;
            ASSERT_EQ(c.Frame(35.0f, 30.0f, 26.0f), S_OK);
        }
        // At 10 ms a frame the gate opens roughly every 50 frames; this jump makes sure it is open
        // for the frame that is checked.
        g_now += 500;
        ASSERT_EQ(c.Frame(35.0f, 30.0f, 26.0f), S_OK);
        ++updates;
        const double smoothed = after + (before - after) * std::pow(499.0 / 500.0, updates - 1);
        // One count of tolerance, because a difference that has moved by less than a count leaves
        // the previous offset standing.
        EXPECT_NEAR(c.corr->PixelCorrs.Offset[0], offset(smoothed), 1.0) << updates << " frames";
        EXPECT_EQ(c.Out()[0], Clamp(c.corr->PixelCorrs.Offset[0] + static_cast<int32_t>(flag)));
    }

    // With the gate open at every frame, the offsets follow as soon as the smoothed difference has
    // moved a whole count from the one they were computed with: from one change to the next.
    double smoothed = after + (before - after) * std::pow(499.0 / 500.0, updates - 1);
    // Runs frames with the gate open until the offset changes and returns how many it took, moving
    // the model value smoothed along with the chain. At slope 1 a move of a whole count must
    // change the truncated offset, so a change marks a recomputation. The limit of 1000 ends the
    // loop if the offset never moves.
    auto nextChange = [&]() {
        const int32_t last = c.corr->PixelCorrs.Offset[0];
        int frames = 0;
        while (c.corr->PixelCorrs.Offset[0] == last && frames < 1000) {
            g_now += 500;
            // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a
            // value.
            EXPECT_EQ(c.Frame(35.0f, 30.0f, 26.0f), S_OK);
            smoothed = (499.0 * smoothed + after) / 500.0;
            ++frames;
        }
        return frames;
    };
    // This call lines things up: it stops on the frame of a recomputation, so the model value then
    // is the difference the current offsets were made from.
    nextChange();
    const double used = smoothed;
    int expected = 0;
    // Counted frame by frame because the steps shrink as the difference nears its final value.
    for (double s = used; std::fabs(s - used) < 1.0; ++expected) s = (499.0 * s + after) / 500.0;
    EXPECT_NEAR(nextChange(), expected, 1);
}

// Each temperature is compared with the last one taken, not with the last one seen: 30.04 is
// within 0.05 of 30.0 and ignored, 30.07 is taken, and 30.03 is then within 0.05 of 30.07. No data
// file exists, so gain 1 and offset 0 leave the flag's energy alone in the output.
TEST(OpCorr, FlagAndHousingAveragesAreTakenPastFiveHundredthsOfADegree) {
    CorrChain c(2, 2);
    c.UseTable(Example);
    ASSERT_EQ(c.Init(), S_OK);
    struct Step {
        float flag;
        float box;
        float energyFlagOf;
        float energyBoxOf;
    };
    const Step steps[] = {{30.0f, 25.0f, 30.0f, 25.0f},
                          {30.04f, 25.04f, 30.0f, 25.0f},
                          {30.07f, 25.07f, 30.07f, 25.07f},
                          {30.03f, 25.03f, 30.07f, 25.07f}};
    for (const Step& s : steps) {
        ASSERT_EQ(c.Frame(35.0f, s.flag, s.box), S_OK);
        // The flag's energy is added to every pixel; the housing's waits for the offsets.
        const int32_t e = static_cast<int32_t>(c.table->RawTempToEnergy(s.energyFlagOf));
        EXPECT_EQ(c.Out(), std::vector<int16_t>(4, Clamp(e))) << s.flag;
        EXPECT_FLOAT_EQ(c.corr->EnergyBox, static_cast<float>(c.table->RawTempToEnergy(s.energyBoxOf))) << s.box;
    }
}

TEST(OpCorr, TableNotificationsRefreshEnergiesAndPublishTheTableOffset) {
    CorrChain c(2, 2);
    c.UseTable(Example);
    ASSERT_EQ(c.Init(), S_OK);
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 25.0f), S_OK);
    const float first = c.corr->EnergyFlag;
    EXPECT_FLOAT_EQ(first, static_cast<float>(c.table->RawTempToEnergy(30.0f)));

    // A new table with the same temperatures: only the notification makes the energies follow it.
    c.UseTable(Steeper);
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 25.0f), S_OK);
    EXPECT_FLOAT_EQ(c.corr->EnergyFlag, first);
    c.corr->ActionAfterNewPrimaryTable();
    // Both energies and the offsets come from the old table, so all three have to be made again.
    EXPECT_FALSE(c.corr->EnergyFlagValid || c.corr->EnergyBoxValid || c.corr->OffsetInit);
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 25.0f), S_OK);
    EXPECT_FLOAT_EQ(c.corr->EnergyFlag, static_cast<float>(c.table->RawTempToEnergy(30.0f)));
    EXPECT_NE(c.corr->EnergyFlag, first);

    c.corr->GainChanged = false;
    c.corr->ActionAfterNewTempTable();
    EXPECT_TRUE(c.corr->GainChanged);
    // The table gives tenths of a degree raised by 1000. The published offset is the flag's
    // temperature, 30 degrees, less the temperature that the table gives for energy 0.
    const float t0 = (static_cast<int16_t>(c.table->RawEnergyToTemp(0)) - 1000) * 0.1f;
    EXPECT_NEAR(c.global.CorrTempOffset, 30.0f - t0, 1e-4);
    EXPECT_GT(c.global.CorrTempOffset, 0.0f);
}

TEST(OpCorr, CorrectionOffPassesTheInputClampedWhateverTheCoefficients) {
    CorrChain c(2, 2);
    c.UseTable(Example);
    CaliDataFile f(2, 2);
    f.planes[0].assign(4, 3);  // gain 3.0
    f.planes[5].assign(4, 400);
    c.Write(f);
    ASSERT_EQ(c.Init(), S_OK);
    ASSERT_EQ(c.Frame(35.0f, 30.0f, 25.0f), S_OK);
    // Makes sure there is a flag energy to leave out; together with gain 3 and constant 400 it
    // would change each of the pixels below.
    ASSERT_NE(c.corr->EnergyFlag, 0.0f);
    ASSERT_EQ(c.corr->SetCorrection(false), S_OK);
    const std::vector<int16_t> in{10, -4000, 17000, -7};
    ASSERT_EQ(c.Frame(in, 35.0f, 30.0f, 25.0f), S_OK);
    EXPECT_EQ(c.Out(), (std::vector<int16_t>{10, -3000, 16383, -7}));
}

// Dead pixels of a 6 x 5 image with gain 1 and offset 0, so that output = input.
class DeadPixelsTest : public ::testing::Test {
protected:
    static constexpr int32_t W = 6, H = 5;
    // A 0 in plane 0 is what marks a pixel as dead; the other planes stay as CaliDataFile makes
    // them. The file is written before Init, which loads it.
    void SetUp() override {
        CaliDataFile f(W, H);
        for (auto [col, row] : dead) f.planes[0][static_cast<size_t>(row * W + col)] = 0;
        c.Write(f);
        ASSERT_EQ(c.Init(), S_OK);
        // Each pixel gets a value of its own, so a pixel taken from the wrong position shows.
        for (int32_t i = 0; i < W * H; ++i) in[static_cast<size_t>(i)] = static_cast<int16_t>(100 + 7 * i);
        // Neighbours of (2, 2) with a negative sum: the mean truncates toward zero.
        in[static_cast<size_t>(c.Pos(1, 2))] = -1;
        in[static_cast<size_t>(c.Pos(3, 2))] = -2;
        in[static_cast<size_t>(c.Pos(2, 1))] = -2;
        in[static_cast<size_t>(c.Pos(2, 3))] = -2;
    }
    // Two pointers in the braces select the vector's range constructor, so this copies the
    // NeighbourCount entries in use and not the rest of the array.
    std::vector<int32_t> Neighbours(const DeadPixel& d) { return {d.Neighbours, d.Neighbours + d.NeighbourCount}; }
    // Integer division cuts toward zero, so -7 / 4 gives -1 and not -2. The list must not be
    // empty.
    int16_t Mean(const std::vector<int32_t>& positions, const std::vector<int16_t>& image) {
        int32_t sum = 0;
        for (int32_t p : positions) sum += image[static_cast<size_t>(p)];
        return static_cast<int16_t>(sum / static_cast<int32_t>(positions.size()));
    }

    CorrChain c{W, H};
    // Not in raster order, unlike the list that OpCorr builds: by position (4, 1) is 10, (2, 2) is
    // 14, (5, 3) is 23 and (0, 4) is 24.
    const std::vector<std::pair<int, int>> dead{{2, 2}, {4, 1}, {5, 3}, {0, 4}};
    std::vector<int16_t> in = std::vector<int16_t>(W * H);
};

TEST_F(DeadPixelsTest, ListIsSortedAndNeighboursFollowTheSearchOrder) {
    ASSERT_EQ(c.Frame(in), S_OK);
    ASSERT_EQ(c.corr->DeadPixelCount, 4);
    ASSERT_EQ(c.corr->DeadPixels.size(), 4u);
    const auto& d = c.corr->DeadPixels;
    const int32_t order[][2] = {{4, 1}, {2, 2}, {5, 3}, {0, 4}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(d[static_cast<size_t>(k)].X, order[k][0]);
        EXPECT_EQ(d[static_cast<size_t>(k)].Y, order[k][1]);
        EXPECT_EQ(d[static_cast<size_t>(k)].Index, c.Pos(order[k][0], order[k][1]));
    }
    // (4, 1): the last column is refused, so the first diagonal completes the four.
    EXPECT_EQ(Neighbours(d[0]), (std::vector<int32_t>{c.Pos(3, 1), c.Pos(4, 0), c.Pos(4, 2), c.Pos(3, 0)}));
    EXPECT_EQ(Neighbours(d[1]), (std::vector<int32_t>{c.Pos(1, 2), c.Pos(3, 2), c.Pos(2, 1), c.Pos(2, 3)}));
    // (5, 3) in the last column: (4, 1) of the radius-2 ring is dead and skipped.
    EXPECT_EQ(Neighbours(d[2]), (std::vector<int32_t>{c.Pos(4, 3), c.Pos(4, 2), c.Pos(3, 1), c.Pos(3, 2)}));
    // (0, 4) in the last row.
    EXPECT_EQ(Neighbours(d[3]), (std::vector<int32_t>{c.Pos(0, 3), c.Pos(1, 3), c.Pos(0, 2), c.Pos(1, 2)}));

    const std::vector<int16_t> out = c.Out();
    EXPECT_EQ(c.Out(2, 2), -1);  // -7 / 4
    for (const DeadPixel& p : d) EXPECT_EQ(out[static_cast<size_t>(p.Index)], Mean(Neighbours(p), in));
    for (int32_t i = 0; i < W * H; ++i) {
        const bool isDead = std::any_of(d.begin(), d.end(), [i](const DeadPixel& p) { return p.Index == i; });
        if (!isDead) {
            EXPECT_EQ(out[static_cast<size_t>(i)], in[static_cast<size_t>(i)]) << i;
        }
    }

    // Without replacement a dead pixel shows its corrected value: gain 0.
    ASSERT_EQ(c.corr->SetBool(false, &c.corr->DeadPixelCorrection), S_OK);
    ASSERT_EQ(c.Frame(in), S_OK);
    std::vector<int16_t> unreplaced = in;
    for (const DeadPixel& p : d) unreplaced[static_cast<size_t>(p.Index)] = 0;
    EXPECT_EQ(c.Out(), unreplaced);
}

TEST_F(DeadPixelsTest, MirroringRebuildsTheListAndReplacementFollowsTheImage) {
    ASSERT_EQ(c.Frame(in), S_OK);
    const std::vector<int16_t> straight = c.Out();

    EXPECT_EQ(c.corr->SetMirror(true, nullptr), E_INVALIDARG);
    ASSERT_EQ(c.corr->SetMirror(true, &c.corr->MirrorColumns), S_OK);
    EXPECT_TRUE(c.corr->DeadPixelRebuild);
    // The old list is dropped at once, and the next frame builds the new one from the mirrored
    // positions.
    EXPECT_EQ(c.corr->DeadPixelCount, 0);
    ASSERT_EQ(c.Frame(in), S_OK);
    ASSERT_EQ(c.corr->DeadPixelCount, 4);
    const auto& d = c.corr->DeadPixels;
    // The list is sorted by place in the mirrored image: sensor pixel (4, 1) now lies in column 6
    // - 1 - 4 = 1 and (2, 2) in column 3.
    EXPECT_EQ(d[0].X, W - 1 - 4);
    EXPECT_EQ(d[0].Y, 1);
    EXPECT_EQ(d[1].X, W - 1 - 2);
    const std::vector<int16_t> mirrored = c.Out();
    EXPECT_EQ(mirrored[static_cast<size_t>(c.Pos(W - 1 - 2, 2))], -1);
    // Dead pixels are left out because their neighbours are searched in the mirrored image, where
    // the refused last column is another column of the sensor. Pixel (4, 1) could not use (5, 1)
    // before, but can now that it lies in column 0.
    for (int32_t row = 0; row < H; ++row)
        for (int32_t col = 0; col < W; ++col)
            if (std::find(dead.begin(), dead.end(), std::make_pair(col, row)) == dead.end()) {
                EXPECT_EQ(mirrored[static_cast<size_t>(c.Pos(W - 1 - col, row))],
                          straight[static_cast<size_t>(c.Pos(col, row))])
                    << col << "," << row;
            }
    // The mean can be taken from the output itself, since the neighbours are good pixels that
    // replacement does not touch.
    for (const DeadPixel& p : d) EXPECT_EQ(mirrored[static_cast<size_t>(p.Index)], Mean(Neighbours(p), mirrored));

    // Both flags: the image turned by half a turn, the interior dead pixel replaced as before.
    ASSERT_EQ(c.corr->SetMirror(true, &c.corr->MirrorRows), S_OK);
    ASSERT_EQ(c.Frame(in), S_OK);
    const std::vector<int16_t> turned = c.Out();
    EXPECT_EQ(turned[static_cast<size_t>(c.Pos(W - 1 - 2, H - 1 - 2))], -1);
    EXPECT_EQ(turned[static_cast<size_t>(c.Pos(W - 1 - 1, H - 1 - 0))], in[static_cast<size_t>(c.Pos(1, 0))]);
    for (const DeadPixel& p : c.corr->DeadPixels) {
        // With the rows mirrored, Index points into the turned image while Y keeps the unmirrored
        // row; code that uses both has to convert between them.
        EXPECT_EQ(p.Index, c.Pos(p.X, H - 1 - p.Y));
        EXPECT_EQ(turned[static_cast<size_t>(p.Index)], Mean(Neighbours(p), turned));
    }
}

TEST(OpCorr, DeadPixelsAtTheEdgeAverageTheNeighboursTheyHave) {
    // A 3 x 3 image with gain 1 and offset 0: the last row and column never serve, so a dead
    // pixel finds at most three neighbours, fewer when one of them is dead too.
    struct Case {
        const char* why;
        std::vector<int> dead;
        std::vector<int16_t> expected;
    };
    // The -77 makes some sums negative, where cutting toward zero and rounding down differ: -16 /
    // 3 gives -5, not -6.
    const std::vector<int16_t> in{12, 20, 30, 41, -77, 60, 70, 80, 90};
    const Case cases[] = {
        {"corner: right, below, diagonal", {0}, {-5, 20, 30, 41, -77, 60, 70, 80, 90}},  // -16 / 3
        {"top edge: left, below, diagonal", {1}, {12, -8, 30, 41, -77, 60, 70, 80, 90}},  // -24 / 3
        {"a dead diagonal", {0, 4}, {30, 20, 30, 41, 30, 60, 70, 80, 90}},                // 61 / 2 each
        {"dead on both sides", {1, 3}, {12, -32, 30, -32, -77, 60, 70, 80, 90}},          // -65 / 2 each
        {"corner and edge", {0, 1}, {-18, -18, 30, 41, -77, 60, 70, 80, 90}},             // -36 / 2 each
    };
    for (const Case& k : cases) {
        CorrChain c(3, 3);
        CaliDataFile f(3, 3);
        for (int i : k.dead) f.planes[0][static_cast<size_t>(i)] = 0;
        c.Write(f);
        ASSERT_EQ(c.Init(), S_OK);
        ASSERT_EQ(c.Frame(in), S_OK);
        EXPECT_EQ(c.Out(), k.expected) << k.why;
    }
}

TEST(OpCorr, DeadBlocksTakeNeighboursFromFartherRingsOrKeepTheirValue) {
    {
        // 5 x 5 block in an 11 x 11 image: the centre finds its neighbours on the radius-3 ring.
        CorrChain c(11, 11);
        CaliDataFile f(11, 11);
        for (int r = 3; r <= 7; ++r)
            for (int col = 3; col <= 7; ++col) f.planes[0][static_cast<size_t>(r * 11 + col)] = 0;
        c.Write(f);
        ASSERT_EQ(c.Init(), S_OK);
        std::vector<int16_t> in(121);
        for (int i = 0; i < 121; ++i) in[static_cast<size_t>(i)] = static_cast<int16_t>(i * 3);
        ASSERT_EQ(c.Frame(in), S_OK);
        ASSERT_EQ(c.corr->DeadPixelCount, 25);
        // The 25 dead pixels are listed row by row, so number 12 is the middle of the block. The
        // block spans 3 to 7 both ways, which covers the centre's direct neighbours, its diagonals
        // and the whole radius-2 ring.
        const DeadPixel& centre = c.corr->DeadPixels[12];
        ASSERT_EQ(centre.Index, c.Pos(5, 5));
        ASSERT_EQ(centre.NeighbourCount, 4);
        const int32_t expected[] = {c.Pos(2, 2), c.Pos(3, 2), c.Pos(4, 2), c.Pos(5, 2)};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(centre.Neighbours[k], expected[k]);
        // The first four pixels of the ring's top edge hold 72, 75, 78 and 81, and 306 / 4 gives
        // 76.
        EXPECT_EQ(c.Out(5, 5), (in[24] + in[25] + in[26] + in[27]) / 4);
    }
    {
        // Every usable candidate is dead (the last row and column never count): own value kept.
        CorrChain c(3, 3);
        CaliDataFile f(3, 3);
        for (int i : {0, 1, 3, 4}) f.planes[0][static_cast<size_t>(i)] = 0;
        c.Write(f);
        ASSERT_EQ(c.Init(), S_OK);
        ASSERT_EQ(c.Frame({11, 12, 13, 14, 15, 16, 17, 18, 19}), S_OK);
        ASSERT_EQ(c.corr->DeadPixelCount, 4);
        for (const DeadPixel& p : c.corr->DeadPixels) {
            // A pixel without any usable neighbour is entered as its own single neighbour, so the
            // mean never divides by zero and returns the pixel's own value.
            EXPECT_EQ(p.NeighbourCount, 1);
            EXPECT_EQ(p.Neighbours[0], p.Index);
        }
        // Gain 0: the corrected value of a dead pixel is its offset, here 0.
        EXPECT_EQ(c.Out(), (std::vector<int16_t>{0, 0, 13, 0, 0, 16, 17, 18, 19}));
    }
}

TEST(OpCorr, ReadCaliRestartsWindowsAndRecordsTheFrameCounter) {
    CorrChain c(2, 2, 200000);
    c.UseTable(Example);
    CaliDataFile f(2, 2);
    c.Write(f);
    ASSERT_EQ(c.Init(), S_OK);
    // Thirty frames go past the first window of 25, so the read below interrupts a second window
    // that is partly filled.
    for (int k = 0; k < 30; ++k) ASSERT_EQ(c.Frame(36.0f, 30.0f, 25.0f), S_OK);
    ASSERT_EQ(c.corr->FrameCount, 30u);
    ASSERT_TRUE(c.corr->ChipTempAveraged);

    ASSERT_EQ(c.corr->ReadCali(), S_OK);
    EXPECT_EQ(c.corr->CaliFrameCounter, 30u);
    EXPECT_EQ(c.corr->FrameCount, 0u);
    EXPECT_EQ(c.corr->AvgCount, 0u);
    EXPECT_FALSE(c.corr->ChipTempAveraged || c.corr->EnergyFlagValid || c.corr->OffsetInit);
    EXPECT_EQ(c.corr->NextGainTime, 0u);
    EXPECT_EQ(c.corr->NextOffsetTime, 0u);
    // So far from any real difference that the first average after the read, here d = 1, passes
    // the 0.2 threshold for certain.
    EXPECT_FLOAT_EQ(c.corr->LastGainDiff, -100.0f);

    // The first window after the read takes the averages again, even at the same temperatures.
    c.corr->GainChanged = false;
    // One frame is enough although the window holds 25, because during the first window each
    // frame's temperatures are taken.
    ASSERT_EQ(c.Frame(36.0f, 30.0f, 25.0f), S_OK);
    EXPECT_TRUE(c.corr->ChipTempAveraged && c.corr->EnergyFlagValid && c.corr->EnergyBoxValid);
    EXPECT_TRUE(c.corr->GainChanged);
}

// An ordinary open of a FIFO for reading waits until someone writes to it, and nobody does here.
// ReadCali has to come back with the same code as for a missing file and with neutral
// coefficients.
TEST(OpCorr, AFifoInPlaceOfTheCalibrationDataFileIsRefusedAtOnce) {
    CorrChain c(8, 2);
    ASSERT_EQ(c.Init(), S_OK);
    // ReadCali forms the file name from these three values, so they must agree with the path at
    // which the FIFO is made.
    c.global.FOV = 30;
    c.global.TempRangeMin = -20;
    c.global.TempRangeMax = 100;
    ASSERT_EQ(mkfifo(c.CaliPath().c_str(), 0600), 0);
    EXPECT_EQ(RunInChild([&] { return c.corr->ReadCali() == E_ACCESSDENIED && IsNeutral(*c.corr, 16); }), "passed");
}
