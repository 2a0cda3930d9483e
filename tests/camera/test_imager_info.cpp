// imager_info against virtual cameras: what it prints for each camera, and its failure when
// there is none or when the one found cannot be opened.
#include <cstdio>
#include <string>

#include "../../tools/ImagerInfo.h"
#include "CameraTestSupport.h"

namespace {

// What one run of the tool left behind: its exit code and the full text of both streams.
struct Output {
    int code;
    std::string out;
    std::string err;
};

// The stream stands at its end after the tool has written, so it is rewound before reading.
// Appending by count takes the last, partly filled chunk correctly. The stream is closed here and
// must not be used afterwards.
std::string ReadAll(FILE* f) {
    std::string text;
    rewind(f);
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
    fclose(f);
    return text;
}

// Calls the tool's entry point in this process with temporary files in place of the console, so
// both streams can be compared as strings.
Output RunImagerInfo(imager_info::Format format = imager_info::Format::text) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    Output result;
    result.code = imager_info::Run(out, err, format);
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    return result;
}

TEST_F(VirtualCameraTest, ImagerInfoListsEveryCamera) {
    auto first = AddCamera(4711, 20, 2213);
    auto second = AddCamera(815, 19, 1900);
    VirtualCamera::Temperatures temps;
    temps.chip = 31.5;
    temps.flag = 26.25;
    temps.housing = 24.5;
    first->SetTemperatures(temps);
    temps.flag = 20.0;
    temps.housing = -5.0;
    // The record is reused with new flag and housing values; the chip stays at 31.5 for both
    // cameras.
    second->SetTemperatures(temps);

    const Output result = RunImagerInfo();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "");

    const size_t at = result.out.find("camera 4711: hardware revision 20, firmware 2213\n");
    ASSERT_NE(at, std::string::npos) << result.out;
    float chip = 0, flag = 0, housing = 0;
    // Parsing starts behind the first newline after camera 4711's heading, so the values cannot
    // come from the other camera's block. A result of 3 means that all three numbers were
    // converted.
    ASSERT_EQ(sscanf(result.out.c_str() + result.out.find('\n', at) + 1,
                     "  chip %f C, flag %f C, housing %f C", &chip, &flag, &housing), 3)
        << result.out;
    EXPECT_NEAR(chip, 31.5, 0.03);
    // 26.25 and 24.5 are exact both in binary and with two decimals, so they must come back
    // unchanged; the chip value above gets a tolerance.
    EXPECT_FLOAT_EQ(flag, 26.25f);
    EXPECT_FLOAT_EQ(housing, 24.5f);
    EXPECT_NE(result.out.find("camera 815: hardware revision 19, firmware 1900\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("flag 20.00 C, housing -5.00 C"), std::string::npos) << result.out;

    // Reading is all it does: no power, bias, flag or TEC command.
    for (const Report& report : first->ReceivedReports()) {
        // An allow list: any other command the tool sends to the first camera fails here until its
        // two leading bytes are added.
        const bool query = (report[0] == 0x34 && (report[1] == 0x59 || report[1] == 0x61 ||
                                                  report[1] == 0x67)) ||
                           (report[0] == 0x4D && report[1] == 0x14);
        EXPECT_TRUE(query) << std::hex << int(report[0]) << " " << int(report[1]);
    }
}

TEST_F(VirtualCameraTest, ImagerInfoWithoutCameraFailsWithAMessage) {
    const Output result = RunImagerInfo();
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no camera found"), std::string::npos) << result.err;
}

// Separates a camera that is absent from one that is listed but gone by the time it is opened; the
// message has to carry its serial number.
TEST_F(VirtualCameraTest, ImagerInfoNamesACameraItCannotOpen) {
    auto camera = AddCamera(99, 21);
    // Armed before the run, so that the tool still finds the camera when it enumerates and then
    // fails to open it.
    camera->VanishAfterNextEnumeration();
    const Output result = RunImagerInfo();
    EXPECT_NE(result.code, 0);
    EXPECT_NE(result.err.find("camera 99 found but it cannot be opened"), std::string::npos)
        << result.err;
}

TEST_F(VirtualCameraTest, ImagerInfoMarksTemperaturesThatDoNotArrive) {
    auto camera = AddCamera(12, 20);
    // The replies are queued in the order in which the tool asks. If its queries were reordered,
    // the three-byte reply would hit another value than the flag.
    camera->InjectNextReply(std::vector<uint8_t>(64, 0));  // firmware
    camera->InjectNextReply(std::vector<uint8_t>(64, 0));  // chip
    camera->InjectNextReply({1, 2, 3});                    // flag: too short
    const Output result = RunImagerInfo();
    // A temperature that does not arrive is marked in the text and does not make the run fail.
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.out.find("flag unavailable"), std::string::npos) << result.out;
}

TEST_F(VirtualCameraTest, ImagerInfoAsJsonGivesOneArrayWithNullForWhatDidNotArrive) {
    auto first = AddCamera(4711, 20, 2213);
    auto second = AddCamera(815, 19, 1900);
    VirtualCamera::Temperatures temps;
    temps.chip = 31.5;
    temps.flag = 26.25;
    temps.housing = 24.5;
    first->SetTemperatures(temps);
    second->InjectNextReply(std::vector<uint8_t>(64, 0));  // firmware
    second->InjectNextReply(std::vector<uint8_t>(64, 0));  // chip
    second->InjectNextReply({1, 2, 3});                    // flag: too short
    const Output result = RunImagerInfo(imager_info::Format::json);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "");
    // Searching backwards from position 0 can match at position 0 alone, so this tests how the
    // output begins.
    EXPECT_EQ(result.out.rfind("[{\"serial\": 4711, \"hardware_revision\": 20, \"firmware\": 2213, ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("\"flag_celsius\": 26.25, \"housing_celsius\": 24.50}"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("{\"serial\": 815, \"hardware_revision\": 19, "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"flag_celsius\": null"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - 2), "]\n");

    VirtualCameraRegistry::Clear();
    // Without cameras the JSON form still prints a complete, empty array, while the text form
    // leaves the output empty. The exit code reports the failure in both.
    const Output none = RunImagerInfo(imager_info::Format::json);
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "[]\n");
}

}  // namespace
