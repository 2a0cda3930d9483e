#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CalibrationSet.h"
#include "OperationTypes.h"
#include "RadiationModel.h"
#include "TempTable.h"

namespace {

constexpr int ManagerTableSize = 19384;

// The example calibration: 25 degrees at energy 5000, 100 degrees at 9000, 10 micrometres.
const TempTableParams Example{25, 100, 5000, 9000, 10.0};

double Decode(uint16_t raw) { return (raw - 1000) * 0.1; }

// Index of the first entry that is not one of the entries added below the model's first energy.
int FirstModelEntry(const TempTable& t) {
    int k = 0;
    while (k < t.Count && t.Temperatures[k] == -100.0f) ++k;
    return k;
}

TempCalcStruct PlainRequest() {
    TempCalcStruct r;
    r.TempAmbient = -300;  // outside every table: no ambient energy
    return r;
}

uint16_t Clamped(const TempTable& t, int64_t v) {
    return static_cast<uint16_t>(std::clamp<int64_t>(v, t.RawMin, t.RawMax));
}

}  // namespace

TEST(TempTable, EncodesTemperaturesByResolution) {
    struct Case {
        double t;
        bool highRes;
        int expected;
    };
    const Case cases[] = {{25.0, false, 1250}, {0.0, false, 1000}, {-0.05, false, 1000}, {-0.0625, false, 999},
                          {-25.0, false, 750}, {2.5, true, 250},   {-2.5, true, -250},   {0.125, true, 13},
                          {-0.125, true, -13}, {NAN, true, 0},
                          // Held within the 16-bit codes: never wrapped, never 0x8000 in hundredths.
                          {1e30, false, 32767}, {6453.5, false, 32767}, {3176.7, false, 32767}, {3176.6, false, 32766},
                          {-100.0, false, 0}, {-150.0, false, 0},
                          {327.67, true, 32767}, {332.83, true, 32767}, {900.0, true, 32767},
                          {-327.67, true, -32767}, {-327.68, true, -32767}, {-1e30, true, -32767}};
    for (const Case& c : cases)
        EXPECT_EQ(TempTable::EncodeTemperature(c.t, c.highRes), c.expected) << c.t << " " << c.highRes;
}

TEST(TempTable, ExampleCalibrationGivesTheDocumentedTable) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, 0, 250, false), S_OK);
    EXPECT_TRUE(t.Valid);
    EXPECT_EQ(t.RawMin, 750);
    EXPECT_EQ(t.RawMax, 3750);
    ASSERT_LT(t.Count, TempTable::MaxEntries);
    // Entry k holds energy k - ZeroIndex; the first energy is not positive.
    EXPECT_LE(t.Energies[0], 0);
    for (int k = 0; k < t.Count; ++k) ASSERT_EQ(t.Energies[k], k - t.ZeroIndex) << k;
    EXPECT_NEAR(t.Temperatures[5000 + t.ZeroIndex], 25.0, 0.1);
    EXPECT_NEAR(t.Temperatures[9000 + t.ZeroIndex], 100.0, 0.05);
    EXPECT_EQ(t.RawEnergyToTemp(9000), 2000);
    EXPECT_NEAR(t.RawTempToEnergy(100.0f), 9000, 1);
    // Sampling starts at raw 750, -25 degrees; the table ends near RawMax.
    const int first = FirstModelEntry(t);
    EXPECT_NEAR(t.Temperatures[first], -25.0, 0.05);
    EXPECT_NEAR(t.Temperatures[t.Count - 1], 275.0, 0.2);
    // Temperatures rise with the energy and agree with their encoding.
    for (int k = first + 1; k < t.Count; ++k) {
        ASSERT_GE(t.Temperatures[k], t.Temperatures[k - 1]) << k;
        ASSERT_EQ(t.RawTemps[k], TempTable::EncodeTemperature(t.Temperatures[k], false)) << k;
    }
}

TEST(TempTable, ModelValuesAwayFromTheCalibrationPoints) {
    // Energies of the example calibration worked out by hand from the radiation model.
    struct Pinned {
        double t;
        double energy;
    };
    const Pinned pinned[] = {{-20, 3619.8}, {0, 4142.7}, {60, 6599.3}, {200, 17457.0}, {500, 57140.6}};
    // Hundredths hold temperatures up to 327.67 degrees only: there the table ends at 300.
    for (bool highRes : {false, true}) {
        SCOPED_TRACE(highRes ? "hundredths" : "tenths");
        const float top = highRes ? 300.0f : 500.0f;
        TempTable t(ManagerTableSize);
        ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, top, highRes), S_OK);
        const double step = highRes ? 0.01 : 0.1;
        const double zero = highRes ? 0 : 1000;
        for (const Pinned& p : pinned) {
            if (p.t > top) continue;
            EXPECT_NEAR(t.RawTempToEnergy(static_cast<float>(p.t)), p.energy, 0.1) << p.t;
            // The entry of the nearest energy holds the temperature, within a fraction of the
            // energy step.
            const size_t k = static_cast<size_t>(std::lround(p.energy) + t.ZeroIndex);
            EXPECT_NEAR(t.Temperatures[k], p.t, 0.05) << p.t;
            EXPECT_NEAR((t.RawTemps[k] - zero) * step, p.t, 0.05) << p.t;
        }
    }
}

TEST(TempTable, PrimaryTableFollowsTheCameraPhysics) {
    // The example and the virtual camera's three calibrated curves, in both resolutions, against
    // the virtual camera's own radiation model: every entry of the range.
    struct Case {
        TempTableParams params;
        float min;
        float max;
    };
    const CalibrationSet set(1, 1, 1);
    std::vector<Case> cases{{Example, -20, 250}};
    for (const auto& r : set.Ranges()) cases.push_back({r.response, r.lo, r.hi});
    for (const Case& c : cases) {
        const TempTableParams& p = c.params;
        const RadiationModel model(p.T1, p.E1, p.T3, p.E3, p.Lambda);
        for (bool highRes : {false, true}) {
            // A range beyond what hundredths hold runs in tenths.
            if (highRes && c.max > 327.67f) continue;
            SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + (highRes ? " in hundredths" : ""));
            TempTable t(ManagerTableSize);
            ASSERT_EQ(t.CreatePrimaryTable(&p, c.min, c.max, highRes), S_OK);
            double worst = 0;
            for (int k = FirstModelEntry(t); k < t.Count; ++k)
                if (t.Temperatures[k] >= c.min && t.Temperatures[k] <= c.max)
                    worst = std::max(worst, std::fabs(t.Temperatures[k] - model.Temperature(t.Energies[k])));
            EXPECT_LT(worst, 0.001);
            for (float temp : {c.min, 0.5f * (c.min + c.max), c.max})
                EXPECT_NEAR(t.RawTempToEnergy(temp), model.Energy(temp), 0.05) << temp;
        }
    }
}

TEST(TempTable, SamplingStartsAtRangeMinusTwentyFiveOrMinusFive) {
    struct Case {
        float min;
        float max;
        bool highRes;
        TempTableParams params;
        double start;
    };
    const TempTableParams hot{200, 900, 2000, 16000, 9.7};
    const Case cases[] = {{-20, 100, false, Example, -45.0}, {0, 250, false, Example, -25.0},
                          {150, 900, false, hot, -5.0},      {150, 900, true, hot, -5.0},
                          {-20, 100, true, Example, -45.0}};
    for (const Case& c : cases) {
        TempTable t(ManagerTableSize);
        ASSERT_EQ(t.CreatePrimaryTable(&c.params, c.min, c.max, c.highRes), S_OK) << c.min;
        // The first energy is the model's at the start, rounded: within one energy step of it.
        const int k = FirstModelEntry(t);
        const double step = t.Temperatures[k + 1] - t.Temperatures[k];
        EXPECT_NEAR(t.Temperatures[k], c.start, std::max(step, 0.05)) << c.min << " " << c.highRes;
        EXPECT_EQ(t.RawMax, TempTable::EncodeTemperature(c.max + 25.0, c.highRes));
        // Hundredths end at 327.67 degrees, the highest they hold.
        const double last = c.highRes ? std::min(c.max + 25.0, 327.67) : c.max + 25.0;
        EXPECT_NEAR(t.Temperatures[t.Count - 1], last, 0.2) << c.min << " " << c.highRes;
    }
}

TEST(TempTable, PositiveFirstEnergyIsExtendedDownToZero) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, 0, 250, false), S_OK);
    const int added = FirstModelEntry(t);
    ASSERT_GT(added, 1000);  // the model gives about 3500 at -25 degrees
    EXPECT_EQ(t.Offset, 0);
    EXPECT_EQ(t.ZeroIndex, 0);
    for (int k = 0; k < added; ++k) {
        ASSERT_EQ(t.Energies[k], k);
        ASSERT_EQ(t.RawTemps[k], 0);
    }
    EXPECT_EQ(t.RawEnergyToTemp(0), 0);
    EXPECT_EQ(t.RawEnergyToTemp(-50), 0);

    // ShiftToZero on its own: a table of energies 3..5 gains entries for 0..2.
    TempTable small(10);
    small.Temperatures = {1, 2, 3};
    small.RawTemps = {1010, 1020, 1030};
    small.Energies = {3, 4, 5};
    small.Count = 3;
    small.ZeroIndex = -3;
    small.Offset = 3;
    small.ShiftToZero();
    EXPECT_EQ(small.Count, 6);
    EXPECT_EQ(small.Energies, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(small.Temperatures, (std::vector<float>{-100, -100, -100, 1, 2, 3}));
    EXPECT_EQ(small.RawTemps, (std::vector<int>{0, 0, 0, 1010, 1020, 1030}));
    EXPECT_EQ(small.Offset, 0);
    EXPECT_EQ(small.ZeroIndex, 0);
}

TEST(TempTable, NegativeEnergiesKeepTheirIndexOffset) {
    // A small energy at the lower point makes the model's energies negative below it.
    const TempTableParams params{25, 100, 100, 4000, 9.7};
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&params, -20, 100, false), S_OK);
    ASSERT_GT(t.ZeroIndex, 0);
    EXPECT_EQ(t.Energies[0], -t.ZeroIndex);
    // Lookups by energy work before any derived table was computed.
    EXPECT_EQ(t.RawEnergyToTemp(0), t.RawTemps[t.ZeroIndex]);
    EXPECT_EQ(t.RawEnergyToTemp(100), t.RawTemps[t.ZeroIndex + 100]);
    EXPECT_NEAR(Decode(t.RawEnergyToTemp(100)), 25.0, 0.1);
    TempCalcStruct r = PlainRequest();
    t.Calculate(&r, 1.0f, false);
    EXPECT_EQ(t.Offset, t.ZeroIndex);
    EXPECT_EQ(t.Table[100 + t.Offset], Clamped(t, t.RawTemps[t.ZeroIndex + 100]));
}

TEST(TempTable, UnusableParametersGiveNoTable) {
    struct Case {
        TempTableParams params;
        float min;
        float max;
        bool highRes;
        const char* why;
    };
    const Case cases[] = {
        {{25, 100, 5000, 9000, 0}, 0, 250, false, "no wavelength"},
        {{25, 100, 5000, 9000, -1}, 0, 250, false, "negative wavelength"},
        {{25, 100, 9000, 5000, 10}, 0, 250, false, "falling energies"},
        {{100, 25, 5000, 9000, 10}, 0, 250, false, "calibration points swapped"},
        {{25, 25, 5000, 9000, 10}, 0, 250, false, "one calibration temperature"},
        {{25, 100, 5000, 9000, 10}, 150, 900, false, "more than 65535 entries"},
        {{25, 100, 0, 32000, 10}, 0, 250, true, "more than 65535 entries in high resolution"},
        {{25, 100, 5000, 9000, 10}, 0, -200, false, "upper limit below the lowest sample"},
        {{25, 100, 5000, 9000, 10}, 0, 1e7f, false, "too many samples"},
        {{25, 100, 5000, 9000, 1e300}, 0, 250, false, "wavelength beyond the model"},
    };
    for (const Case& c : cases) {
        TempTable t(ManagerTableSize);
        ASSERT_EQ(t.CreatePrimaryTable(&Example, 0, 250, false), S_OK);
        EXPECT_EQ(t.CreatePrimaryTable(&c.params, c.min, c.max, c.highRes), E_FAIL) << c.why;
        EXPECT_EQ(t.Count, 0) << c.why;
        EXPECT_FALSE(t.Valid) << c.why;
        EXPECT_TRUE(t.Energies.empty()) << c.why;
    }
    TempTable t(ManagerTableSize);
    EXPECT_EQ(t.CreatePrimaryTable(nullptr, 0, 250, false), E_POINTER);
}

TEST(TempTable, WithoutPrimaryTableTheTableIsTheIdentity) {
    TempTable t(ManagerTableSize);
    EXPECT_EQ(t.Offset, 0);
    EXPECT_EQ(t.Table[0], static_cast<uint16_t>(-3000));
    EXPECT_EQ(t.Table[5000], 2000);
    TempCalcStruct r = PlainRequest();
    r.RefCorrection = true;
    r.RefTemp = 50;
    r.RefTempMeasured = 49;
    r.RefState = 2;
    t.Table[123] = 7;
    t.Calculate(&r, 0.5f, false);
    EXPECT_EQ(t.Offset, TempTable::IdentityOffset);
    for (int i = 0; i < t.TableSize; ++i) ASSERT_EQ(t.Table[i], static_cast<uint16_t>(i - 3000)) << i;
    EXPECT_EQ(t.CalcCount, 0);
    EXPECT_EQ(t.RawTempToEnergy(25.0f), 0);
    EXPECT_EQ(t.RawTempToEnergy(static_cast<uint16_t>(1250)), 0);
    EXPECT_EQ(t.RawEnergyToTemp(5000), 0);
}

TEST(TempTable, UnitEmissivityCopiesTheClampedPrimaryTable) {
    struct Case {
        TempTableParams params;
        float min;
        float max;
        bool highRes;
        float ambient;
        const char* why;
    };
    const Case cases[] = {
        {{25, 100, 2000, 6000, 10.0}, -20, 100, false, -300, "no ambient energy"},
        {{25, 100, 2000, 6000, 10.0}, -20, 100, false, 20, "positive ambient energy"},
        // Whatever the ambient energy, an emissivity of 1 takes nothing from it: found by the
        // virtual camera's 150..900 range, whose surroundings lie below the zero of its
        // energies, where rounding cost some table entries a whole energy step.
        {{200, 300, 4000, 9000, 12.0}, 150, 900, true, 19.7f, "negative ambient energy"},
        {{25, 100, 100, 4000, 9.7}, -20, 100, false, -10, "negative ambient energy, tenths"},
    };
    for (const Case& c : cases) {
        TempTable t(ManagerTableSize);
        ASSERT_EQ(t.CreatePrimaryTable(&c.params, c.min, c.max, c.highRes), S_OK) << c.why;
        TempCalcStruct r = PlainRequest();
        r.TempAmbient = c.ambient;
        const uint16_t* table = t.GetStandardTable(&r, c.highRes);
        ASSERT_EQ(table, t.Table.data());
        EXPECT_EQ(t.Offset, t.ZeroIndex) << c.why;
        EXPECT_EQ(t.CalcCount, 1);
        int wrong = 0;
        for (int i = 0; i < t.TableSize; ++i)
            wrong += table[i] != Clamped(t, t.RawTemps[std::clamp(i, 0, t.Count - 1)]);
        EXPECT_EQ(wrong, 0) << c.why;
    }
    TempTable t(ManagerTableSize);
    const TempTableParams params{25, 100, 2000, 6000, 10.0};
    ASSERT_EQ(t.CreatePrimaryTable(&params, -20, 100, false), S_OK);
    TempCalcStruct r = PlainRequest();
    EXPECT_EQ(t.GetStandardTable(&r, false)[0], t.RawMin);
}

// Hundredths are signed 16 bits: a derived table of a range past 327.67 degrees must end there,
// not wrap to -327 degrees and below, and must never hold 0x8000, the invalid pixel.
TEST(TempTable, HundredthsPastTheirLimitAreHeldInTheDerivedTable) {
    TempTable t(ManagerTableSize);
    const TempTableParams hot{200, 800, 2000, 11000, 20.0};
    ASSERT_EQ(t.CreatePrimaryTable(&hot, 150, 900, true), S_OK);
    TempCalcStruct r = PlainRequest();
    const uint16_t* table = t.GetStandardTable(&r, true);
    for (int i = 1; i < t.TableSize; ++i) {
        ASSERT_NE(table[i], 0x8000) << i;
        ASSERT_GE(static_cast<int16_t>(table[i]), static_cast<int16_t>(table[i - 1])) << i;
    }
    EXPECT_GT(static_cast<int16_t>(table[t.TableSize - 1]), 32700) << "ends near 327.67 degrees";
}

TEST(TempTable, EmissivityAndAmbientAreCorrected) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
    TempCalcStruct r;
    r.Emissivity = 0.9f;
    r.TempAmbient = 20;
    const uint16_t* table = t.GetStandardTable(&r, false);
    const RadiationModel model(Example.T1, Example.E1, Example.T3, Example.E3, Example.Lambda);
    for (double object : {0.0, 37.0, 50.0, 90.0}) {
        const double measured = 0.9 * model.Energy(object) + 0.1 * model.Energy(20);
        const int index = static_cast<int>(std::lround(measured)) + t.Offset;
        EXPECT_NEAR(Decode(table[index]), object, 0.1) << object;
    }
    // The ambient temperature itself reads the same whatever the emissivity.
    const int ambient = static_cast<int>(std::lround(model.Energy(20))) + t.Offset;
    EXPECT_NEAR(Decode(table[ambient]), 20.0, 0.1);

    // Transmissivity multiplies the emissivity.
    std::vector<uint16_t> standard(table, table + t.TableSize);
    r.Emissivity = 1.0f;
    r.Transmissivity = 0.9f;
    t.GetStandardTable(&r, false);
    EXPECT_EQ(t.Table, standard);
}

TEST(TempTable, AlternativeTablesUseTheirEmissivity) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
    float alt[] = {0.5f, 0.8f};
    TempCalcStruct r = PlainRequest();
    r.TempAmbient = 20;
    r.AltEmissivityCount = 2;
    r.AltEmissivities = alt;
    r.Transmissivity = 0.5f;
    t.Calculate(&r, 0.4f, false);
    const std::vector<uint16_t> expected = t.Table;
    ASSERT_EQ(t.GetAlternativeTable(&r, 1, false), t.Table.data());
    EXPECT_EQ(t.Table, expected);
    t.Calculate(&r, 0.5f * 0.5f, false);
    const std::vector<uint16_t> first = t.Table;
    t.GetAlternativeTable(&r, 0, false);
    EXPECT_EQ(t.Table, first);

    const int count = t.CalcCount;
    for (int index : {2, -1}) EXPECT_EQ(t.GetAlternativeTable(&r, index, false), nullptr) << index;
    EXPECT_EQ(t.GetAlternativeTable(nullptr, 0, false), nullptr);
    EXPECT_EQ(t.GetStandardTable(nullptr, false), nullptr);
    EXPECT_EQ(t.CalcCount, count);
    EXPECT_EQ(t.Table, first);
}

TEST(TempTable, DegenerateEmissivityStaysInsideTheTable) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
    for (float e : {0.0f, -1.0f, NAN, 1e-30f}) {
        TempCalcStruct r = PlainRequest();
        r.TempAmbient = 20;
        t.Calculate(&r, e, false);
        for (uint16_t v : t.Table) ASSERT_TRUE(v >= t.RawMin && v <= t.RawMax) << e;
    }
}

TEST(TempTable, ReferenceModeFollowsTheDistanceToTheFlag) {
    struct Case {
        float refTemp;
        bool shiftMode;
    };
    // d = 49 for 80 - 30.5, d = 50 for 80.5 - 30.5.
    const Case cases[] = {{80.0f, true}, {80.5f, false}, {-18.0f, true}, {-19.5f, false}};
    for (const Case& c : cases) {
        TempTable t(ManagerTableSize);
        ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
        TempCalcStruct r = PlainRequest();
        r.TempFlag = 30.5f;
        r.RefCorrection = true;
        r.RefTemp = c.refTemp;
        r.RefTempMeasured = c.refTemp - 1.0f;
        r.RefState = 2;
        t.Calculate(&r, 1.0f, false);
        EXPECT_EQ(r.RefState, 0);
        EXPECT_EQ(t.RefShift, 10) << c.refTemp;
        if (c.shiftMode) {
            EXPECT_EQ(t.RefEnergyShift, 0) << c.refTemp;
            EXPECT_EQ(t.Table[6000], Clamped(t, t.RawTemps[6000] + 10)) << c.refTemp;
        } else {
            EXPECT_NE(t.RefEnergyShift, 0) << c.refTemp;
            EXPECT_NE(t.RefSlope, 0) << c.refTemp;
        }
    }
}

TEST(TempTable, ShiftModeAddsTheReferenceDifference) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
    TempCalcStruct r = PlainRequest();
    r.TempFlag = 30;
    r.RefCorrection = true;
    r.RefTemp = 50;
    r.RefTempMeasured = 49;
    r.RefState = 2;
    t.Calculate(&r, 1.0f, false);
    EXPECT_EQ(r.RefState, 0);
    EXPECT_EQ(t.RefShift, 10);
    for (int i = 0; i < t.TableSize; ++i)
        ASSERT_EQ(t.Table[i], Clamped(t, t.RawTemps[std::min(i, t.Count - 1)] + 10)) << i;

    // The correction stays in force without a new reading, and a second reading accumulates.
    t.Calculate(&r, 1.0f, false);
    EXPECT_EQ(t.Table[5000], Clamped(t, t.RawTemps[5000] + 10));
    r.RefTempMeasured = 49.5f;
    r.RefState = 2;
    t.Calculate(&r, 1.0f, false);
    EXPECT_EQ(t.RefShift, 15);
    EXPECT_EQ(t.Table[5000], Clamped(t, t.RawTemps[5000] + 15));

    // Switching the correction off clears it.
    r.RefCorrection = false;
    t.Calculate(&r, 1.0f, false);
    EXPECT_EQ(t.RefShift, 0);
    EXPECT_EQ(t.Table[5000], Clamped(t, t.RawTemps[5000]));
}

TEST(TempTable, ShiftBeyondTheLimitResetsTheCorrection) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
    TempCalcStruct r = PlainRequest();
    r.RefCorrection = true;
    r.RefMode = 1;
    r.RefTemp = 400;
    r.RefTempMeasured = 50;  // 3500 steps
    r.RefState = 2;
    t.RefSlope = 0.5;
    t.Calculate(&r, 1.0f, false);
    EXPECT_EQ(t.RefShift, 0);
    EXPECT_EQ(t.RefSlope, 0);
    EXPECT_EQ(t.RefEnergyShift, 0);
    EXPECT_EQ(r.RefState, 0);
    EXPECT_EQ(t.Table[5000], Clamped(t, t.RawTemps[5000]));
}

TEST(TempTable, SlopeModeMovesTheReferenceAndKeepsThePivot) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
    TempCalcStruct r = PlainRequest();
    r.TempFlag = 20;
    r.RefCorrection = true;
    r.RefMode = 2;
    r.RefTemp = 90;
    r.RefTempMeasured = 88;
    r.RefState = 2;
    t.Calculate(&r, 1.0f, false);
    ASSERT_EQ(r.RefState, 0);
    const RadiationModel model(Example.T1, Example.E1, Example.T3, Example.E3, Example.Lambda);
    EXPECT_NEAR(t.RefEnergyShift, model.Energy(90) - model.Energy(88), 0.01);
    // The last entries that show the flag's and the measured reference temperature.
    EXPECT_EQ(t.RawTemps[t.PivotIndex], TempTable::EncodeTemperature(20, false));
    EXPECT_NE(t.RawTemps[t.PivotIndex + 1], TempTable::EncodeTemperature(20, false));
    EXPECT_EQ(t.RawTemps[t.RefIndex], TempTable::EncodeTemperature(88, false));
    EXPECT_NE(t.RawTemps[t.RefIndex + 1], TempTable::EncodeTemperature(88, false));
    EXPECT_NEAR(t.RefSlope, t.RefEnergyShift / (t.RefIndex - t.PivotIndex), 1e-6);
    // Where the table showed the measured value it now shows the true one; the flag stays.
    EXPECT_NEAR(Decode(t.Table[t.RefIndex]), 90.0, 0.15);
    EXPECT_NEAR(Decode(t.Table[t.PivotIndex]), 20.0, 0.05);
}

TEST(TempTable, SlopeModeMovesEachIndexByTheFloorOfItsShare) {
    // A primary table of 200 entries, one step of 1 degree each, and a slope of a quarter index
    // per index about index 50, set by an earlier reading and still in force.
    TempTable t(100);
    for (int k = 0; k < 200; ++k) {
        t.Energies.push_back(k);
        t.Temperatures.push_back(static_cast<float>(k));
        t.RawTemps.push_back(1000 + 10 * k);
    }
    t.Count = 200;
    t.RawMin = 0;
    t.RawMax = 60000;
    t.PivotIndex = 50;
    t.RefSlope = 0.25;
    TempCalcStruct r = PlainRequest();
    r.RefCorrection = true;
    r.RefMode = 2;
    r.RefTemp = 50;
    r.RefState = 0;
    t.Calculate(&r, 1.0f, false);
    // Index i reads entry i + floor((i - 50) / 4), rounded down also below the pivot.
    const std::pair<int, uint16_t> expected[] = {{0, 1000},  {13, 1030}, {46, 1450}, {47, 1460}, {49, 1480},
                                                 {50, 1500}, {51, 1510}, {53, 1530}, {54, 1550}, {99, 2110}};
    for (const auto& [i, v] : expected) EXPECT_EQ(t.Table[static_cast<size_t>(i)], v) << i;
}

TEST(TempTable, EnergyLookupsInvertThePrimaryTable) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, false), S_OK);
    const int first = FirstModelEntry(t);
    EXPECT_EQ(t.RawTempToEnergy(t.Temperatures[first + 10]), t.Energies[first + 10]);
    const float middle = 0.5f * (t.Temperatures[6000] + t.Temperatures[6001]);
    EXPECT_NEAR(t.RawTempToEnergy(middle), 6000.5, 0.01);
    EXPECT_NEAR(t.RawTempToEnergy(t.Temperatures[t.Count - 1]), t.Energies[t.Count - 1], 1e-6);
    for (float outside : {t.Temperatures[t.Count - 1] + 0.01f, -100.5f, NAN})
        EXPECT_EQ(t.RawTempToEnergy(outside), 0) << outside;

    const uint16_t raw = static_cast<uint16_t>(t.RawTemps[7000]);
    EXPECT_EQ(t.RawTemps[t.RawTempToEnergy(raw)], raw);
    EXPECT_EQ(t.RawTempToEnergy(static_cast<uint16_t>(t.RawTemps[t.Count - 1] + 1)), 0);
    EXPECT_EQ(t.RawEnergyToTemp(7000), static_cast<uint16_t>(t.RawTemps[7000]));
    EXPECT_EQ(t.RawEnergyToTemp(1 << 30), static_cast<uint16_t>(t.RawTemps[t.Count - 1]));

    int index = -1;
    EXPECT_TRUE(t.binary_searchI(t.RawTemps.data(), t.RawTemps[first + 3], &index));
    EXPECT_EQ(t.RawTemps[index], t.RawTemps[first + 3]);
    EXPECT_FALSE(t.binary_searchF(t.Temperatures.data(), 1000.0f, &index));
    EXPECT_FALSE(t.binary_searchI(t.RawTemps.data(), -1, &index));
}

TEST(TempTable, HighResolutionTableHoldsHundredths) {
    TempTable t(ManagerTableSize);
    ASSERT_EQ(t.CreatePrimaryTable(&Example, -20, 100, true), S_OK);
    EXPECT_EQ(t.RawMin, -4500);
    EXPECT_EQ(t.RawMax, 12500);
    EXPECT_EQ(t.RawEnergyToTemp(5000), 2500);
    TempCalcStruct r = PlainRequest();
    const uint16_t* table = t.GetStandardTable(&r, true);
    EXPECT_EQ(static_cast<int16_t>(table[9000 + t.Offset]), 10000);
    // Energies below the model's read -100 degrees, clamped to the range's lower limit.
    EXPECT_EQ(t.RawTemps[0], -10000);
    EXPECT_EQ(static_cast<int16_t>(table[0]), -4500);
    for (int k = 1; k < t.Count; ++k) ASSERT_GE(t.RawTemps[k], t.RawTemps[k - 1]) << k;
    // The reference shift works in hundredths, signed.
    r.RefCorrection = true;
    r.RefMode = 1;
    r.RefTemp = -10;
    r.RefTempMeasured = -10.5f;
    r.RefState = 2;
    t.Calculate(&r, 1.0f, true);
    EXPECT_EQ(t.RefShift, 50);
}

TEST(TempTable, WavelengthSearchFindsTheCurvesWavelength) {
    // Curves of the virtual camera's model: the middle point fixes the wavelength, which seven
    // passes of the search find to a few millionths of a micrometre.
    for (double lambda : {9.876543, 4.123457, 13.0000321}) {
        TempTable t(10);
        t.T1 = 25, t.T2 = 50, t.T3 = 100;
        t.E1 = 5000, t.E3 = 9000;
        t.E2 = RadiationModel(25, 5000, 100, 9000, lambda).Energy(50);
        EXPECT_NEAR(t.IdealWaveLength() * 1e6, lambda, 5e-6);
    }
}

TEST(TempTable, WavelengthSearchEndsOnAStraightLine) {
    // A straight line fits the model better the longer the wavelength; the search must still end.
    TempTable t(10);
    t.T1 = 0, t.T2 = 50, t.T3 = 100;
    t.E1 = 0, t.E2 = 500, t.E3 = 1000;
    const double lambda = t.IdealWaveLength();
    EXPECT_TRUE(std::isfinite(lambda));
    EXPECT_GT(lambda, 100e-6);
}
