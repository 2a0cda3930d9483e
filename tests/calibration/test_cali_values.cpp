// The virtual camera's own calibration set with one value changed, the camera set up on it as a
// program does: a value that cannot be right refuses the set with a message naming the file, the
// element and the text; one written differently but meaning the same gives the scene back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Cali.h"
#include "support/CalibratedCamera.h"
#include "support/LogCapture.h"

namespace {

const VirtualLayout& Small() { return *FormatFileWriter::Find(160, 121, 120); }

// text with the content of the index-th element key replaced by value.
std::string WithValue(std::string text, const std::string& key, int index, const std::string& value) {
    const std::string open = "<" + key + ">";
    size_t at = std::string::npos;
    for (int i = 0, from = 0; i <= index; ++i, from = static_cast<int>(at) + 1) {
        at = text.find(open, static_cast<size_t>(from));
        if (at == std::string::npos) throw std::runtime_error("no element " + key);
    }
    const size_t begin = at + open.size();
    const size_t end = text.find("</" + key + ">", begin);
    return text.replace(begin, end - begin, value);
}

// Builds the chain again on the files as they now are in the camera's folder and sets up the
// range, as a program that starts with them does; the first failing result, or 0.
int32_t SetUpAgain(CalibratedCamera& c, float lo, float hi) {
    c.created = c.ip.Create(0, &c.hid, &c.config, &c.frame, &c.input, 0x001);
    return c.SetUp(lo, hi);
}

// After a flag cycle, the largest difference from the scene over the pixels that are not dead.
double LargestError(CalibratedCamera& c) {
    c.Feed(5);
    if (!c.FlagCycle()) return INFINITY;
    return c.LargestError(c.Temperatures());
}

}  // namespace

TEST(CalibrationValues, AValueThatCannotBeRightRefusesTheSet) {
    const struct {
        const char* key;
        int index;  // which of the elements of that name: the ranges' are in the order -20..100,
                    // 0..250, 150..900
        const char* value;
    } cases[] = {
        {"TempFlagOffset", 0, "nan"},  {"TempFlagOffset", 0, "inf"},  {"TempFlagOffset", 0, "1e308"},
        {"TempBoxOffset", 0, "nan"},   {"TempChipFactor", 0, "nan"},  {"TempChipFactor", 0, "1,5"},
        {"T3", 0, "nan"},              {"T3", 0, "abc"},              {"T3", 0, ""},
        {"T3", 0, "25"},               {"T3", 0, "20"},               {"E3", 0, "nan"},
        {"E3", 0, "abc"},              {"E3", 0, ""},                 {"E3", 0, "3000"},
        {"Lambda", 0, "nan"},          {"Lambda", 0, "abc"},          {"Lambda", 0, ""},
        {"FlagCycles", 0, "65536"},    {"FlagCycles_Ignore", 0, "-1"}, {"FlagCycles_Ignore", 0, "8"},
        {"Decimal", 0, "0"},           {"Decimal", 0, "65536"},       {"Fid", 0, "abc"},
        {"Skim", 0, "abc"},            {"TecB", 0, "0x10"},           {"TecA", 0, "1e308"},
        {"TempLo", 0, "-20abc"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " = \"" + k.value + "\"");
        CalibratedCamera c(Small());
        const std::string file = c.dir.Write(c.set.ConfigurationName(),
                                             WithValue(c.set.ConfigurationXml(), k.key, k.index, k.value));
        LogCapture log;
        EXPECT_NE(SetUpAgain(c, -20, 100), 0);
        EXPECT_TRUE(log.Contains("calibration file " + file + ": ")) << log.Text();
        EXPECT_TRUE(log.Contains(std::string(k.key) + " ")) << log.Text();
        // The configuration file is refused before anything of it reaches the camera.
        EXPECT_FALSE(c.ip.Cali->Loaded);
    }
}

TEST(CalibrationValues, TheSameValueWrittenOtherwiseGivesTheScene) {
    const struct {
        const char* key;
        int index;
        const char* value;
    } cases[] = {
        {"TempFlagOffset", 0, " 0.40 "}, {"TempFlagOffset", 0, "4e-1"}, {"TecB", 0, "0420"},
        {"Lambda", 0, "+1.0E1"},         {"T1", 0, "\t25\t"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " = \"" + k.value + "\"");
        CalibratedCamera c(Small());
        c.dir.Write(c.set.ConfigurationName(), WithValue(c.set.ConfigurationXml(), k.key, k.index, k.value));
        ASSERT_EQ(SetUpAgain(c, -20, 100), 0);
        EXPECT_LE(LargestError(c), 0.2);
    }
}

// The 0..250 range takes its curve from a primary table file. Cut short, so that it ends below the
// range's top, or starting above its bottom, the file is refused: the range would read energies
// where the table has no temperature.
TEST(CalibrationValues, APrimaryTableThatDoesNotCoverItsRangeIsRefused) {
    const struct {
        size_t skip;
        size_t keep;
        bool accepted;
    } cases[] = {{0, 6000, false}, {0, 10000, false}, {3000, 100000, false}, {0, 100000, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE("lines " + std::to_string(k.skip) + " to " + std::to_string(k.skip + k.keep));
        CalibratedCamera c(Small());
        const std::string whole = c.set.PrimaryTableText(1);
        std::vector<size_t> starts{0};
        for (size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1)) starts.push_back(at + 1);
        ASSERT_GT(starts.size(), 10001u);
        const size_t from = starts[std::min(k.skip, starts.size() - 1)];
        const size_t to = starts[std::min(k.skip + k.keep, starts.size() - 1)];
        const std::string file = c.dir.Write(c.set.PrimaryTableName(1), whole.substr(from, to - from));
        LogCapture log;
        const int32_t result = SetUpAgain(c, 0, 250);
        if (k.accepted) {
            EXPECT_EQ(result, 0) << log.Text();
            EXPECT_LE(LargestError(c), 0.2);
        } else {
            EXPECT_EQ(result, E_FAIL);
            EXPECT_TRUE(log.Contains("primary table file " + file + ": its temperatures from ")) << log.Text();
            EXPECT_TRUE(log.Contains("do not cover its range 0 to 250")) << log.Text();
        }
    }
}

// The calibration data file's header: a chip temperature at calibration that no cooler holds, a
// shift that leaves no coefficient.
TEST(CalibrationValues, ADataFileHeaderThatCannotBeRightIsRefused) {
    const struct {
        size_t offset;
        uint16_t value;
        const char* message;
    } cases[] = {
        {12, 0, "its chip temperature at calibration, -100 degrees C, is not from -50 to 150"},
        {12, 65535, "its chip temperature at calibration, 6453.5 degrees C"},
        {16 + 2 * 1, 40, "the shift of plane 1, 40, is not from 0 to 31"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        CalibratedCamera c(Small());
        std::string bytes = c.set.DataFile(0);
        bytes[k.offset] = static_cast<char>(k.value & 0xFF);
        bytes[k.offset + 1] = static_cast<char>(k.value >> 8);
        const std::string file = c.dir.Write(c.set.DataFileName(0), bytes);
        LogCapture log;
        EXPECT_EQ(SetUpAgain(c, -20, 100), E_FAIL);
        EXPECT_TRUE(log.Contains("calibration data file " + file + ": " + k.message)) << log.Text();
    }
}

// Values each within their bounds may still give no table: a curve this steep spans more energies
// than a table holds. The range is refused, not shown in raw energies.
TEST(CalibrationValues, TableParametersThatGiveNoTableAreRefused) {
    CalibratedCamera c(Small());
    std::string xml = c.set.ConfigurationXml();
    xml = WithValue(WithValue(xml, "T1", 0, "99"), "T3", 0, "100");
    xml = WithValue(WithValue(xml, "E1", 0, "-32768"), "E3", 0, "32767");
    c.dir.Write(c.set.ConfigurationName(), xml);
    LogCapture log;
    EXPECT_EQ(SetUpAgain(c, -20, 100), E_FAIL);
    EXPECT_TRUE(log.Contains("the range -20 to 100 has table parameters (T1 99, E1 -32768, T3 100, E3 32767, Lambda 10)"))
        << log.Text();
}
