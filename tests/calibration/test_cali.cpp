/*
 * Writes small calibration XML files into a temporary folder, loads them into a ConfigCali and
 * checks what the object then holds, together with the file names built for single ranges. Load
 * takes a folder and a number, and reads "Cali-<number>.xml" there, so a test has to write the
 * file under the same number before it loads. Three results are told apart: S_OK, E_ACCESSDENIED
 * when there is no regular file to read, and E_FAIL when a value in it is refused. The tests share
 * one sample text and one check of the default ranges.
 */
#include <gtest/gtest.h>

#include <string>

#include "Cali.h"
#include "OperationTypes.h"
#include <sys/stat.h>
#include <cstring>

#include "support/InChild.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Holds for the optics of a fresh object and for a loaded OpticsDef that names no ranges. A failed
// ASSERT in here leaves only this helper; the calling test goes on with its next line.
void ExpectDefaultRanges(const OpticsDef& optics) {
    ASSERT_EQ(optics.TempRangeCount, 3);
    // The count is a field apart from the vector, so both are checked, and the size must hold
    // before the loop below dereferences three elements.
    ASSERT_EQ(optics.TempRanges.size(), 3u);
    const float limits[3][2] = {{-20, 100}, {0, 250}, {150, 900}};
    for (int j = 0; j < 3; ++j) {
        const TemperatureRange& r = *optics.TempRanges[j];
        EXPECT_EQ(r.TempLo, limits[j][0]);
        EXPECT_EQ(r.TempHi, limits[j][1]);
        EXPECT_EQ(r.Decimal, 1);
        EXPECT_EQ(r.Fid, 0);
        EXPECT_EQ(r.Skim, 0);
        EXPECT_EQ(r.TableParams->Lambda, 0);
        EXPECT_EQ(r.TableParams->E1, 0);
    }
}

// The refusal test replaces pieces of this text by exact match, so a value changed here must be
// changed in its table too. Some values test the parsing: 016 must be read as decimal 16, where
// octal would give 14, and the blanks around 25 must be ignored.
const char* const TwoOptics =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<CaliData>\n"
    "  <Main>\n"
    "    <TecA>3300</TecA>\n"
    "    <TempTECGain>12.5</TempTECGain>\n"
    "    <FlagCycles>70</FlagCycles>\n"
    "  </Main>\n"
    "  <Temperature>\n"
    "    <Optics>\n"
    "      <OpticsDef>\n"
    "        <FOV>23</FOV>\n"
    "        <SerNo>016</SerNo>\n"
    "        <TempRanges>\n"
    "          <TemperatureRange>\n"
    "            <Fid>1100</Fid><Skim>900</Skim>\n"
    "            <TempLo>-20</TempLo><TempHi>100.5</TempHi><Decimal>2</Decimal>\n"
    "            <TableParams><T1> 25 </T1><T3>100</T3><E1>-4500</E1><E3>9000</E3>"
    "<Lambda>9.75</Lambda></TableParams>\n"
    "          </TemperatureRange>\n"
    "          <TemperatureRange>\n"
    "            <TempLo>0</TempLo><TempHi>250</TempHi>\n"
    "          </TemperatureRange>\n"
    "        </TempRanges>\n"
    "      </OpticsDef>\n"
    "      <OpticsDef>\n"
    "        <SerNo>5</SerNo>\n"
    "      </OpticsDef>\n"
    "    </Optics>\n"
    "  </Temperature>\n"
    "</CaliData>\n";

}  // namespace

TEST(ConfigCali, FreshObjectHoldsTheDefaults) {
    ConfigCali cali;
    EXPECT_FALSE(cali.Loaded);
    EXPECT_EQ(cali.Main->TecA, 3400);
    EXPECT_EQ(cali.Main->TecD, 120);
    // Compared with a tolerance of a few units in the last place, since 13.055 has no exact binary
    // form.
    EXPECT_FLOAT_EQ(cali.Main->TempTECGain, 13.055f);
    EXPECT_FLOAT_EQ(cali.Main->TempTEC_AutoOffset, 10.0f);
    EXPECT_EQ(cali.Main->FlagCycles_Ignore, 2);
    ASSERT_EQ(cali.GetOpticsCount(), 1);
    EXPECT_EQ(cali.GetOpticsFOV(0), 30);
    EXPECT_EQ(cali.Temperature->Optics[0]->RadialDistortion, -1.0);
    ExpectDefaultRanges(*cali.Temperature->Optics[0]);
}

// Works on the defaults alone, one optics of FOV 30 with three ranges. What "not found" looks like
// depends on the lookup: -1 for indexes, counts and FOVs, 0 for the decimal, nullptr for a range.
TEST(ConfigCali, LookupsAnswerOrReportNotFound) {
    ConfigCali cali;
    EXPECT_EQ(cali.GetOpticsIndex(30), 0);
    EXPECT_EQ(cali.GetOpticsIndex(23), -1);
    for (int index : {-1, 1, 1000}) EXPECT_EQ(cali.GetOpticsFOV(index), -1) << index;
    EXPECT_EQ(cali.GetTempRangeCount(30), 3);
    EXPECT_EQ(cali.GetTempRangeCount(23), -1);
    EXPECT_EQ(cali.GetTempRangeIndex(30, 0, 250), 1);
    // Both limits must match a range; 0 to 250.5 does not fall back to the range 0 to 250.
    EXPECT_EQ(cali.GetTempRangeIndex(30, 0, 250.5f), -1);
    EXPECT_EQ(cali.GetTempRangeIndex(23, 0, 250), -1);
    const Range r{150, 900};
    EXPECT_EQ(cali.GetTempRangeIndex(30, &r), 2);
    EXPECT_EQ(cali.GetTempRangeIndex(30, nullptr), -1);
    EXPECT_EQ(cali.GetTempRangeDecimal(30, -20, 100), 1);
    // 0 cannot be mistaken for a loaded value, because a file with a Decimal below 1 is refused.
    EXPECT_EQ(cali.GetTempRangeDecimal(30, -20, 101), 0);

    auto range = cali.GetTempRange(30, 2);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->Min, 150);
    EXPECT_EQ(range->Max, 900);
    for (int index : {-1, 3}) EXPECT_EQ(cali.GetTempRange(30, index), nullptr) << index;
    EXPECT_EQ(cali.GetTempRange(23, 0), nullptr);

    auto all = cali.GetTempRange_OverAll();
    ASSERT_NE(all, nullptr);
    // Lowest TempLo and highest TempHi over the ranges -20..100, 0..250 and 150..900, so -20 and
    // 900 come from different ranges.
    EXPECT_EQ(all->Min, -20);
    EXPECT_EQ(all->Max, 900);
    auto optics = cali.GetTempRange_OverAll(30);
    ASSERT_NE(optics, nullptr);
    EXPECT_EQ(optics->Min, -20);
    EXPECT_EQ(optics->Max, 900);
    EXPECT_EQ(cali.GetTempRange_OverAll(23), nullptr);
}

TEST(ConfigCali, LoadReadsOpticsRangesAndParameters) {
    TempDir dir;
    dir.Write("Cali-12345.xml", TwoOptics);
    ConfigCali cali;
    ASSERT_EQ(cali.Load(dir.WidePath().c_str(), 12345), S_OK);
    EXPECT_TRUE(cali.Loaded);

    EXPECT_EQ(cali.Main->TecA, 3300);
    EXPECT_FLOAT_EQ(cali.Main->TempTECGain, 12.5f);
    EXPECT_EQ(cali.Main->FlagCycles, 70);
    // The file has no TecB, so the default stays.
    EXPECT_EQ(cali.Main->TecB, 400);

    ASSERT_EQ(cali.GetOpticsCount(), 2);
    const OpticsDef& first = *cali.Temperature->Optics[0];
    EXPECT_EQ(first.FOV, 23);
    EXPECT_EQ(first.SerNo, 16);
    ASSERT_EQ(first.TempRangeCount, 2);
    const TemperatureRange& r = *first.TempRanges[0];
    EXPECT_EQ(r.Fid, 1100);
    EXPECT_EQ(r.Skim, 900);
    EXPECT_EQ(r.TempLo, -20);
    // An exact comparison is enough here, as 100.5 is representable in binary.
    EXPECT_EQ(r.TempHi, 100.5f);
    EXPECT_EQ(r.Decimal, 2);
    EXPECT_EQ(r.TableParams->T1, 25.0);
    EXPECT_EQ(r.TableParams->T3, 100.0);
    EXPECT_EQ(r.TableParams->E1, -4500);
    EXPECT_EQ(r.TableParams->E3, 9000);
    EXPECT_DOUBLE_EQ(r.TableParams->Lambda, 9.75);
    const TemperatureRange& plain = *first.TempRanges[1];
    // This range gives neither Decimal nor TableParams, so it gets 1 and zeros.
    EXPECT_EQ(plain.Decimal, 1);
    EXPECT_EQ(plain.TableParams->Lambda, 0);

    // The second optics has no ranges of its own and no FOV.
    const OpticsDef& second = *cali.Temperature->Optics[1];
    // An OpticsDef without FOV gets 0, not the 30 that the optics of a fresh object has.
    EXPECT_EQ(second.FOV, 0);
    EXPECT_EQ(second.SerNo, 5);
    EXPECT_EQ(second.RadialDistortion, -1.0);
    ExpectDefaultRanges(second);

    EXPECT_EQ(cali.GetTempRangeIndex(23, -20, 100.5f), 0);
    EXPECT_EQ(cali.GetTempRangeDecimal(23, -20, 100.5f), 2);
    auto all = cali.GetTempRange_OverAll();
    EXPECT_EQ(all->Min, -20);
    // 900 comes from the default ranges of the second optics; the first one's own ranges,
    // -20..100.5 and 0..250, end at 250, as the lookup by FOV shows below.
    EXPECT_EQ(all->Max, 900);
    auto overFirst = cali.GetTempRange_OverAll(23);
    EXPECT_EQ(overFirst->Max, 250);
}

// A load treats the two halves of the object differently: Main keys missing from the file keep
// their present value, while the optics list is replaced, even by an empty one.
TEST(ConfigCali, MainKeysKeepDefaultsAndEarlierValues) {
    TempDir dir;
    ConfigCali cali;
    dir.Write("Cali-1.xml", "<CaliData>\n<Main><TecB>500</TecB></Main>\n</CaliData>\n");
    ASSERT_EQ(cali.Load(dir.WidePath().c_str(), 1), S_OK);
    EXPECT_EQ(cali.Main->TecB, 500);
    EXPECT_EQ(cali.Main->TecC, 400);
    EXPECT_FLOAT_EQ(cali.Main->TempTECOffset, 294.5f);
    EXPECT_FLOAT_EQ(cali.Main->BindTempChipToTempFlagOffset, 0.8f);
    // No "OpticsDef" at all: the optics list is empty.
    EXPECT_EQ(cali.GetOpticsCount(), 0);
    // With no ranges at all the result is not null but inverted, Min above Max, so a caller must
    // compare the two before using them. An unknown FOV, by contrast, gives nullptr.
    auto all = cali.GetTempRange_OverAll();
    EXPECT_EQ(all->Min, 1000000.0f);
    EXPECT_EQ(all->Max, -1000000.0f);

    // Without "Main", keys are searched from the root; TecB stays from the first load.
    dir.Write("Cali-1.xml", "<CaliData>\n<Other><TecC>300</TecC></Other>\n</CaliData>\n");
    ASSERT_EQ(cali.Load(dir.WidePath().c_str(), 1), S_OK);
    EXPECT_EQ(cali.Main->TecB, 500);
    EXPECT_EQ(cali.Main->TecC, 300);
}

TEST(ConfigCali, MissingFileKeepsTheContents) {
    TempDir dir;
    dir.Write("Cali-2.xml", TwoOptics);
    ConfigCali cali;
    ASSERT_EQ(cali.Load(dir.WidePath().c_str(), 2), S_OK);
    // Cleared by hand after the good load, so that the check below would notice a failed load
    // setting it again.
    cali.Loaded = false;
    // Only the file for number 2 exists in the folder.
    EXPECT_EQ(cali.Load(dir.WidePath().c_str(), 3), E_ACCESSDENIED);
    EXPECT_FALSE(cali.Loaded);
    EXPECT_EQ(cali.GetOpticsCount(), 2);
    EXPECT_EQ(cali.Main->TecA, 3300);
}

// A value that cannot be right refuses the whole file, with a message that names the file, where
// the value stands and its text; the object keeps what it held.
TEST(ConfigCali, AValueThatCannotBeRightRefusesTheFile) {
    // Each row swaps one piece of the sample text for a bad one and gives a fragment of the
    // expected message. Positions in messages count from 1. Some values are wrong only beside
    // another: TempHi -30 lies under TempLo -20, and E3 -5000 under E1 -4500.
    const struct {
        const char* from;
        const char* to;
        const char* message;
    } cases[] = {
        {"<FlagCycles>70</FlagCycles>", "<FlagCycles>70000</FlagCycles>",
         "Main: FlagCycles \"70000\" is not a whole number from 0 to 1000"},
        {"<SerNo>016</SerNo>", "<SerNo>0x10</SerNo>", "OpticsDef 1: SerNo \"0x10\" is not a whole number"},
        {"<T1> 25 </T1>", "<T1>25.5</T1>", "TemperatureRange 1 of OpticsDef 1: T1 \"25.5\" is not a whole number"},
        {"<E1>-4500</E1>", "<E1>70000</E1>", "E1 \"70000\" is not a whole number from -32768 to 32767"},
        {"<TecA>3300</TecA>", "<TecA>1e308</TecA>", "TecA \"1e308\" is not a whole number from 0 to 4095"},
        {"<TempTECGain>12.5</TempTECGain>", "<TempTECGain>1,5</TempTECGain>", "TempTECGain \"1,5\" is not a number"},
        {"<TempTECGain>12.5</TempTECGain>", "<TempTECGain>0</TempTECGain>", "TempTECGain \"0\" is not a number"},
        {"<TempHi>100.5</TempHi>", "<TempHi>-30</TempHi>", "TempLo -20 is not below TempHi -30"},
        {"<TempHi>100.5</TempHi>", "<TempHi>7000</TempHi>", "TempHi \"7000\" is not a number from -75 to 6400"},
        {"<Lambda>9.75</Lambda>", "<Lambda>0.01</Lambda>", "Lambda \"0.01\" is not a wavelength from 0.5 to 100 um"},
        {"<E3>9000</E3>", "<E3>-5000</E3>", "does not rise"},
        {"<Decimal>2</Decimal>", "<Decimal>0</Decimal>", "Decimal \"0\" is not a whole number from 1 to 65535"},
        {"<Skim>900</Skim>", "<Skim>5000</Skim>", "Skim \"5000\" is not a whole number from 0 to 4095"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string text = TwoOptics;
        const size_t at = text.find(c.from);
        // Catches a row that no longer matches the sample text; replacing at npos would throw
        // instead of naming the row.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::strlen(c.from), c.to);
        dir.Write("Cali-9.xml", text);
        ConfigCali cali;
        // 123 is neither the default 400 nor a value in the file, so finding it afterwards shows
        // that Main was neither overwritten nor reset.
        cali.Main->TecB = 123;
        // Created anew for each row and before the load, so that the count of one line below
        // covers this load alone.
        LogCapture log;
        EXPECT_EQ(cali.Load(dir.WidePath().c_str(), 9), E_FAIL) << c.to;
        EXPECT_FALSE(cali.Loaded);
        EXPECT_EQ(cali.Main->TecB, 123) << "nothing of the file is taken";
        // Still the default optics; the first one in the file has FOV 23.
        EXPECT_EQ(cali.GetOpticsFOV(0), 30);
        ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
        EXPECT_TRUE(log.Contains("calibration file " + dir.File("Cali-9.xml") + ": ")) << log.Text();
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
}

// Surplus entries are dropped without failing the load, and those kept are the first in file
// order.
TEST(ConfigCali, OpticsAndRangesBeyondTheLimitsAreNotRead) {
    TempDir dir;
    std::string ranges;
    // TempLo carries the index, so the last range kept must show MaxTempRanges - 1.
    for (int j = 0; j < ConfigCali::MaxTempRanges + 5; ++j)
        ranges += "<TemperatureRange><TempLo>" + std::to_string(j) + "</TempLo></TemperatureRange>";
    std::string text = "<CaliData>\n<Temperature><Optics>\n<OpticsDef><FOV>1</FOV><TempRanges>" + ranges +
                       "</TempRanges></OpticsDef>\n";
    // Starts at 1 because the first OpticsDef, the one with the ranges, is already written. FOV is
    // the position counted from 1, so the last one kept has FOV MaxOptics.
    for (int i = 1; i < ConfigCali::MaxOptics + 5; ++i)
        text += "<OpticsDef><FOV>" + std::to_string(i + 1) + "</FOV></OpticsDef>\n";
    text += "</Optics></Temperature>\n</CaliData>\n";
    dir.Write("Cali-4.xml", text);
    ConfigCali cali;
    ASSERT_EQ(cali.Load(dir.WidePath().c_str(), 4), S_OK);
    EXPECT_EQ(cali.GetOpticsCount(), ConfigCali::MaxOptics);
    EXPECT_EQ(cali.GetOpticsFOV(ConfigCali::MaxOptics - 1), ConfigCali::MaxOptics);
    EXPECT_EQ(cali.GetTempRangeCount(1), ConfigCali::MaxTempRanges);
    EXPECT_EQ(cali.Temperature->Optics[0]->TempRanges.back()->TempLo, ConfigCali::MaxTempRanges - 1);
}

TEST(CaliRangeFileName, FormatsSignsAndWholeDegrees) {
    struct Case {
        const wchar_t* prefix;
        int serial;
        int fov;
        float min;
        float max;
        const wchar_t* expected;
    };
    // Degrees are cut toward zero, not rounded: -20.7 gives M20 and 99.9 gives 99. The M follows
    // the sign of the value itself, so -0.5 becomes M0. Values beyond the int range end at
    // 2147483647, and a negative serial keeps its own minus sign after the separator.
    const Case cases[] = {
        {L"Kennlinie", 12345, 30, -20, 100, L"Kennlinie-12345-30-M20-100"},
        {L"Kennlinie", 12345, 30, 150, 900, L"Kennlinie-12345-30-150-900"},
        {L"Cali", 7, 23, -20.7f, 99.9f, L"Cali-7-23-M20-99"},
        {L"Cali", 7, 23, -0.5f, 0, L"Cali-7-23-M0-0"},
        {L"Cali", -1, 0, -3e9f, 1e30f, L"Cali--1-0-M2147483647-2147483647"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaliRangeFileName(c.prefix, c.serial, c.fov, c.min, c.max), c.expected) << c.expected;
}

// Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so Load
// must recognise it without waiting. It is reported like a missing file.
TEST(ConfigCali, AFifoInPlaceOfTheCalibrationFileIsRefusedAtOnce) {
    TempDir dir;
    // Mode 0600 lets the owner read it, so the refusal is not a matter of permissions.
    ASSERT_EQ(mkfifo(dir.File("Cali-7.xml").c_str(), 0600), 0);
    EXPECT_EQ(RunInChild([&] {
                  ConfigCali cali;
                  // Both conditions are folded into the one result that the child hands back,
                  // which must read "passed".
                  return cali.Load(dir.WidePath().c_str(), 7) == E_ACCESSDENIED && !cali.Loaded;
              }),
              "passed");
}
