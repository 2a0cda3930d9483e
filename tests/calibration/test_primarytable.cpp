/*
 * Checks how TempTable::LoadPrimaryTable turns a text file of energy and temperature pairs into a
 * primary table and a set of fitted parameters. The text comes from LinearLines, ModelFile or a
 * literal; Load writes it to a temporary directory and runs the loader on it. The tests then read
 * the table's public fields and the returned parameters. A successful load is judged by its
 * entries, calibration points and raw limits, a refused one by its error code, an empty table and
 * parameters that kept their earlier values. The missing-file and FIFO tests call the loader
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "OperationTypes.h"
#include "RadiationModel.h"
#include "TempTable.h"
#include <sys/stat.h>
#include "support/InChild.h"
#include "support/TempDir.h"

namespace {

// Size given to the TempTable constructor. It does not bound the primary entries, which have their
// own limit, TempTable::MaxEntries.
constexpr int ManagerTableSize = 19384;

// Lines "energy temperature" for consecutive energies from first, temperatures rising by step.
std::string LinearLines(int first, int count, double t0, double step) {
    std::string text;
    char line[64];
    for (int i = 0; i < count; ++i) {
        // Three decimals are enough for the steps used here, the finest being 0.01 degrees.
        snprintf(line, sizeof line, "%d %.3f\n", first + i, t0 + step * i);
        text += line;
    }
    return text;
}

// A characteristic curve from the virtual camera's radiation model: every integer energy over
// lo..hi degrees with the temperature at which the model gives it.
std::string ModelFile(const TempTableParams& p, double lo, double hi) {
    const RadiationModel model(p.T1, p.E1, p.T3, p.E3, p.Lambda);
    // The lower end is rounded up and the upper end down, so no written energy lies outside
    // lo..hi.
    const int first = static_cast<int>(std::ceil(model.Energy(lo)));
    const int last = static_cast<int>(std::floor(model.Energy(hi)));
    std::string text;
    char line[64];
    for (int e = first; e <= last; ++e) {
        snprintf(line, sizeof line, "%d %.5f\n", e, model.Temperature(e));
        text += line;
    }
    return text;
}

struct Loaded {
    int32_t result;
    TempTableParams params;
};

// Start values for the output parameters: a refused load must leave them at -1, which shows that
// nothing was written.
const TempTableParams Untouched{-1, -1, -1, -1, -1};

// Each call replaces the same file in dir, so one test can load several texts in turn, into one
// table or into fresh ones.
Loaded Load(TempTable& t, const TempDir& dir, const std::string& text, float min, float max, bool highRes = false) {
    dir.Write("Kennlinie.prn", text);
    Loaded out{0, Untouched};
    out.result = t.LoadPrimaryTable(dir.WideFile("Kennlinie.prn").c_str(), &out.params, min, max, highRes);
    return out;
}

void ExpectUntouched(const TempTableParams& p) {
    EXPECT_EQ(p.T1, -1);
    EXPECT_EQ(p.E1, -1);
    EXPECT_EQ(p.Lambda, -1);
}

}  // namespace

TEST(PrimaryTable, ModelCurveGivesBackItsWavelength) {
    const TempTableParams generating{25, 100, 5000, 9000, 9.7};
    TempDir dir;
    TempTable t(ManagerTableSize);
    const Loaded loaded = Load(t, dir, ModelFile(generating, -20, 100), -20, 100);
    ASSERT_EQ(loaded.result, S_OK);
    EXPECT_TRUE(t.Valid);
    EXPECT_NEAR(loaded.params.Lambda, 9.7, 0.01);
    EXPECT_EQ(loaded.params.T1, 25);
    EXPECT_EQ(loaded.params.T3, 100);
    // One energy of tolerance leaves room for the fraction lost when the energy at a calibration
    // temperature is stored in the parameters.
    EXPECT_NEAR(loaded.params.E1, 5000, 1);
    EXPECT_NEAR(loaded.params.E3, 9000, 1);
    EXPECT_EQ(t.T2, 50);
    // The middle point is not among the returned parameters, so it is read from the table. It is
    // what ties down the wavelength, as the two outer points fit a model of any wavelength.
    EXPECT_NEAR(t.E2, RadiationModel(25, 5000, 100, 9000, 9.7).Energy(50), 0.01);
    // The file starts above energy 0: entries down to 0 were added.
    EXPECT_EQ(t.ZeroIndex, 0);
    EXPECT_EQ(t.Energies[0], 0);

    // The manager then rebuilds from the fitted parameters: the curve comes back.
    TempTable rebuilt(ManagerTableSize);
    ASSERT_EQ(rebuilt.CreatePrimaryTable(&loaded.params, -20, 100, false), S_OK);
    const RadiationModel model(generating.T1, generating.E1, generating.T3, generating.E3, generating.Lambda);
    for (float temp : {-10.0f, 25.0f, 50.0f, 90.0f})
        EXPECT_NEAR(rebuilt.RawTempToEnergy(temp), model.Energy(temp), 1.0) << temp;
}

TEST(PrimaryTable, ReadsEntriesAndExtendsToZero) {
    TempDir dir;
    TempTable t(ManagerTableSize);
    // Leading and repeated spaces, a skipped first field, a sign, a Windows line end.
    const std::string text = "  100   -10.0\n5 101 -9.0\n102 -8.0 \r\n+103 -7.0\n" + LinearLines(104, 20, -6.0, 1.0);
    // The text holds energies 100..123. In the line with three fields the first one, 5, is ignored
    // and 101 is the energy.
    const Loaded loaded = Load(t, dir, text, -8, 10);
    ASSERT_EQ(loaded.result, S_OK);
    // 24 entries from the file plus 100 added for energies 0..99.
    EXPECT_EQ(t.Count, 124);
    EXPECT_EQ(t.ZeroIndex, 0);
    EXPECT_EQ(t.Offset, 0);
    // Added entries read -100 degrees, which is raw 0 in tenths: -100 * 10 + 1000.
    for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(t.Energies[k], k);
        ASSERT_EQ(t.Temperatures[k], -100.0f);
        ASSERT_EQ(t.RawTemps[k], 0);
    }
    EXPECT_EQ(t.Energies[101], 101);
    EXPECT_EQ(t.Temperatures[101], -9.0f);
    // -9 degrees in tenths is -90 + 1000 = 910.
    EXPECT_EQ(t.RawTemps[101], 910);
    EXPECT_EQ(t.Temperatures[103], -7.0f);
    // Other range: calibration points at the limits and their middle.
    EXPECT_EQ(t.T1, -8);
    EXPECT_EQ(t.T2, 1);
    EXPECT_EQ(t.T3, 10);
    // From energy 104 at -6 degrees the curve rises one degree per energy, so -8, 1 and 10 degrees
    // lie at 102, 111 and 120.
    EXPECT_DOUBLE_EQ(t.E1, 102);
    EXPECT_DOUBLE_EQ(t.E2, 111);
    EXPECT_DOUBLE_EQ(t.E3, 120);
    EXPECT_EQ(loaded.params.E1, 102);
    EXPECT_EQ(loaded.params.E3, 120);
    EXPECT_GT(loaded.params.Lambda, 0);
}

TEST(PrimaryTable, HighResolutionEntriesAreHundredths) {
    TempDir dir;
    TempTable t(ManagerTableSize);
    const Loaded loaded = Load(t, dir, LinearLines(-50, 110, 10.0, 0.5), 10, 60, true);
    ASSERT_EQ(loaded.result, S_OK);
    // The file starts at energy -50, so nothing is added and energy 0 sits at index 50.
    EXPECT_EQ(t.ZeroIndex, 50);
    EXPECT_EQ(t.RawTemps[0], 1000);
    // Energy 0 is 50 steps of 0.5 above 10 degrees: 35 degrees, or 3500 hundredths. Unlike tenths,
    // hundredths have no offset of 1000.
    EXPECT_EQ(t.RawEnergyToTemp(0), 3500);
    // The raw limits reach 25 degrees past the range on both sides: 10 - 25 = -15 and 60 + 25 = 85
    // degrees.
    EXPECT_EQ(t.RawMin, -1500);
    EXPECT_EQ(t.RawMax, 8500);
}

TEST(PrimaryTable, CalibrationPointsFollowTheRange) {
    struct Case {
        float min;
        float max;
        double t1, t2, t3;
    };
    // The first three ranges have fixed calibration points. Others take their limits and the
    // middle, and the last row shows that 250.5 is not treated as 250.
    const Case cases[] = {{-20, 100, 25, 50, 100},
                          {0, 250, 25, 100, 200},
                          {150, 900, 200, 500, 900},
                          {10, 60, 10, 35, 60},
                          {0, 250.5f, 0, 125.25, 250.5}};
    TempDir dir;
    const std::string text = LinearLines(0, 2000, -50.0, 0.5);  // -50 .. 949.5 degrees
    for (const Case& c : cases) {
        TempTable t(ManagerTableSize);
        const Loaded loaded = Load(t, dir, text, c.min, c.max);
        ASSERT_EQ(loaded.result, S_OK) << c.min << " " << c.max;
        EXPECT_EQ(t.T1, c.t1);
        EXPECT_EQ(t.T2, c.t2);
        EXPECT_EQ(t.T3, c.t3);
        // The text gives energy = (temperature + 50) * 2. For 125.25 degrees that is 350.5,
        // between two entries, so E2 has to be interpolated.
        EXPECT_NEAR(t.E2, (c.t2 + 50.0) * 2, 1e-3);
        EXPECT_EQ(loaded.params.T1, c.t1);
        EXPECT_EQ(loaded.params.T3, c.t3);
        EXPECT_EQ(loaded.params.E3, static_cast<int16_t>((c.t3 + 50.0) * 2));
    }
}

TEST(PrimaryTable, LineCountAndFinalLineWithoutNewline) {
    TempDir dir;
    {
        TempTable t(ManagerTableSize);
        // Seven complete lines are one too few; the same curve with eight loads further down.
        const Loaded loaded = Load(t, dir, LinearLines(0, 7, 0, 10), 10, 50);
        EXPECT_EQ(loaded.result, E_FAIL);
        ExpectUntouched(loaded.params);
        EXPECT_EQ(t.Count, 0);
        EXPECT_FALSE(t.Valid);
    }
    {
        // Seven lines whatever they hold, and an eighth without its newline.
        TempTable t(ManagerTableSize);
        EXPECT_EQ(Load(t, dir, "\n\nx\n\n\n\n\n8 1.0", 10, 50).result, E_FAIL);
        // Here the eighth line is well formed, so the missing newline alone causes the refusal.
        EXPECT_EQ(Load(t, dir, LinearLines(0, 7, 0, 10) + "7 70", 10, 50).result, E_FAIL);
    }
    {
        // The unterminated line is not read, whatever it holds.
        TempTable t(ManagerTableSize);
        const Loaded loaded = Load(t, dir, LinearLines(0, 8, 0, 10) + "garbage", 10, 50);
        ASSERT_EQ(loaded.result, S_OK);
        EXPECT_EQ(t.Count, 8);
    }
}

TEST(PrimaryTable, MalformedFilesAreRejected) {
    // Ten lines are above the minimum of eight, so the cases below are not refused merely for
    // being short.
    const std::string good = LinearLines(10, 10, 0, 10);  // energies 10..19, 0..90 degrees
    struct Case {
        std::string text;
        const char* why;
    };
    // Where a case replaces the first line, the nine lines after it continue correctly from energy
    // 11 at 10 degrees or, for the large energy, from 70001. That one would need 70000 added
    // entries to reach energy 0.
    const Case cases[] = {
        {"10\n" + LinearLines(11, 9, 10, 10), "one field"},
        {"1 2 10 0.0\n" + LinearLines(11, 9, 10, 10), "four fields"},
        {"\n" + LinearLines(11, 9, 10, 10), "empty line"},
        {"ten 0.0\n" + LinearLines(11, 9, 10, 10), "energy not a number"},
        {"10 zero\n" + LinearLines(11, 9, 10, 10), "temperature not a number"},
        {"10.5 0.0\n" + LinearLines(11, 9, 10, 10), "fractional energy"},
        {"10\t0.0\n" + LinearLines(11, 9, 10, 10), "tab separator"},
        {"10 0,0\n" + LinearLines(11, 9, 10, 10), "decimal comma"},
        {"10 nan\n" + LinearLines(11, 9, 10, 10), "temperature not finite"},
        {"10 1e40\n" + LinearLines(11, 9, 10, 10), "temperature beyond a float"},
        {"+-10 0.0\n" + LinearLines(11, 9, 10, 10), "two signs"},
        {"99999999999 0.0\n" + LinearLines(11, 9, 10, 10), "energy beyond an int"},
        {LinearLines(10, 5, 0, 10) + LinearLines(16, 5, 50, 10), "energy missing"},
        {LinearLines(10, 5, 0, 10) + LinearLines(14, 5, 50, 10), "energy repeated"},
        {LinearLines(20, 10, 0, 10) + LinearLines(10, 10, 100, 10), "energies descending"},
        {LinearLines(10, 5, 0, 10) + LinearLines(15, 5, 30, 10), "temperature falling"},
        {"10 0.0 " + std::string(5000, ' ') + "\n" + LinearLines(11, 9, 10, 10), "line too long"},
        {"70000 0.0\n" + LinearLines(70001, 9, 10, 10), "extension to zero too large"},
        {good, "range outside the file"},
        {LinearLines(0, 10, 20, 0), "flat curve"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TempTable t(ManagerTableSize);
        // The case is picked by its description, so this string must match the one in the list.
        // With 80 degrees the good text would load; 500 lies far above its last temperature, 90.
        const float max = std::string(c.why) == "range outside the file" ? 500.0f : 80.0f;
        const Loaded loaded = Load(t, dir, c.text, 20, max);
        EXPECT_EQ(loaded.result, E_FAIL) << c.why;
        ExpectUntouched(loaded.params);
        EXPECT_EQ(t.Count, 0) << c.why;
        EXPECT_FALSE(t.Valid) << c.why;
        EXPECT_TRUE(t.Energies.empty()) << c.why;
    }
    // The control: the unchanged text loads with the range used for the other cases, so their
    // refusals come from their changes.
    TempTable t(ManagerTableSize);
    EXPECT_EQ(Load(t, dir, good, 20, 80).result, S_OK);
}

TEST(PrimaryTable, TooManyLinesAreRefused) {
    TempDir dir;
    TempTable t(ManagerTableSize);
    // Energies start at 0, so no entries are added and the number of lines is the number of
    // entries. One above the limit is refused whole, not cut short.
    EXPECT_EQ(Load(t, dir, LinearLines(0, TempTable::MaxEntries + 1, -50, 0.01), 10, 60).result, E_FAIL);
    EXPECT_EQ(t.Count, 0);
    // The same table object is used again: a refusal must not stop a later load.
    EXPECT_EQ(Load(t, dir, LinearLines(0, TempTable::MaxEntries, -50, 0.01), 10, 60).result, S_OK);
    EXPECT_EQ(t.Count, TempTable::MaxEntries);
}

TEST(PrimaryTable, MissingFileIsAnAccessError) {
    TempDir dir;
    TempTable t(ManagerTableSize);
    TempTableParams params = Untouched;
    EXPECT_EQ(t.LoadPrimaryTable(dir.WideFile("none.prn").c_str(), &params, 0, 250, false), E_ACCESSDENIED);
    // A null path gives the same error as a file that does not exist.
    EXPECT_EQ(t.LoadPrimaryTable(nullptr, &params, 0, 250, false), E_ACCESSDENIED);
    ExpectUntouched(params);
    EXPECT_FALSE(t.Valid);
    // The raw limits fit the requested range although no table was loaded: 0 - 25 degrees is -250
    // + 1000 = 750, and 250 + 25 degrees is 2750 + 1000 = 3750.
    EXPECT_EQ(t.RawMin, 750);
    EXPECT_EQ(t.RawMax, 3750);
    // The file is missing here too, so the null parameter pointer takes precedence over the access
    // error.
    EXPECT_EQ(t.LoadPrimaryTable(dir.WideFile("none.prn").c_str(), nullptr, 0, 250, false), E_POINTER);
}

TEST(PrimaryTable, AFifoInPlaceOfTheTableFileIsRefusedAtOnce) {
    TempDir dir;
    // Mode 0600 lets the owner read and write, so the refusal has to come from the kind of file
    // and not from its permissions.
    ASSERT_EQ(mkfifo(dir.File("Kennlinie.prn").c_str(), 0600), 0);
    // A plain open of a FIFO for reading waits until a writer appears, and none ever does here.
    // The call therefore runs in a child, away from the test process.
    EXPECT_EQ(RunInChild([&] {
                  TempTable t(19384);
                  TempTableParams params;
                  return t.LoadPrimaryTable(dir.WideFile("Kennlinie.prn").c_str(), &params, 0, 250, false) ==
                             E_ACCESSDENIED &&
                         t.Count == 0;
              }),
              "passed");
}
