// The high-level wrapper on a calibrated virtual camera: set-up, warm-up, the five-second
// temperature check with its thresholds, and several wrappers in one program. The wrapper's clock
// is a counter here, so that the check runs without waiting.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "Imager.h"
#include "Scene.h"
#include "SensorModel.h"
#include "TempTable.h"
#include "VirtualCameraRegistry.h"
#include "VirtualStream.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// The serial links the calibration files, the virtual camera and the wrappers. Expected log texts
// further down spell out 20816 and 20817, which are this value plus 1 and plus 2, so they must
// change with it.
constexpr uint32_t kSerial = 20815;
// 1000 / 120 = 8.33, truncated to whole milliseconds. The check interval counted in frames follows
// from it: 5000 / 8 = 625.
constexpr uint32_t kFrameMs = 8;  // the 120 Hz stream

// Milliseconds. Time stands still unless a test feeds a frame or adds to this counter.
uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

// What the frame callback saw last. The pixels are copied, so a test can still compare them after
// the callback has returned.
struct Delivered {
    int frames = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> last;
};
Delivered g_delivered;

// The callback gets no hint of which wrapper called it, so the images of any wrapper that has it
// set land in the same record. The cast widens the product before the multiplication.
void OnFrame(uint16_t* image, uint32_t width, uint32_t height) {
    ++g_delivered.frames;
    g_delivered.width = width;
    g_delivered.height = height;
    g_delivered.last.assign(image, image + static_cast<size_t>(width) * height);
}

// SetUp leaves this list alone, so a test that reads it must clear it first.
std::vector<uint16_t> g_errors;
void OnError(uint16_t error) { g_errors.push_back(error); }

// Counts the reports the camera has received whose first two bytes mark a temperature query. The
// total means little by itself: callers take it before and after a stretch of frames and compare.
// The size test comes first because the second byte is read.
size_t TemperatureQueries(const VirtualCamera& camera) {
    size_t n = 0;
    for (const auto& r : camera.ReceivedReports())
        if (r.size() >= 2 && ((r[0] == 0x34 && (r[1] == 0x59 || r[1] == 0x61)) || (r[0] == 0x4D && r[1] == 0x14))) ++n;
    return n;
}

// Member order matters: the stream is built from the camera, the sensor from the calibration set,
// and the raw buffer takes its size from the stream. The wrappers are locals of the tests, so they
// are gone before the camera they talk to.
class ImagerTest : public ::testing::Test {
protected:
    static const VirtualLayout& Layout() { return FormatFileWriter::Layouts().front(); }

    TempDir dir;
    CalibrationSet set{kSerial, Layout().width, Layout().height};
    ScopedVirtualCamera camera{kSerial, 20, 2213};
    VirtualStream stream{camera.Get(), Layout()};
    SensorModel sensor{set};
    // The size is given in parentheses on the right-hand side because braces would select the
    // initializer list and make a vector of one element.
    std::vector<uint16_t> raw = std::vector<uint16_t>(stream.RawWords());

    // The calibration files must be on disk before a test builds a wrapper, and the sensor must be
    // attached before the first frame is drawn. Flag and housing start equal at 25 degrees; the
    // chip keeps the virtual camera's own default.
    void SetUp() override {
        g_now = 100000;
        g_delivered = Delivered();
        ASSERT_TRUE(set.Write(dir.Path()));
        sensor.Attach(stream);
        VirtualCamera::Temperatures t;
        t.flag = t.housing = 25.0;
        camera->SetTemperatures(t);
    }

    calorix::ImagerSetup WrapperSetup() const {
        calorix::ImagerSetup s;
        // One scratch directory serves all three roles, so the wrapper finds the files that the
        // set wrote and a test leaves nothing outside it.
        s.configDirectory = s.applDirectory = s.caliDirectory = dir.Path();
        s.clock = TestClock;
        return s;
    }

    // Asks for 121 rows although images have 120, as the raw frame carries the status line too.
    // The frame callback is set here; a test that wants errors sets that callback itself.
    std::unique_ptr<calorix::Imager> Make(uint32_t framerate = 120) {
        auto imager = std::make_unique<calorix::Imager>(kSerial, 160, 121, framerate, 23, -20.0f, 100.0f, WrapperSetup());
        imager->setFrameCallback(OnFrame);
        return imager;
    }

    // Feeds n frames of the stream, 8 ms apart on the wrapper's clock.
    void Feed(calorix::Imager& imager, int n) {
        // The clock moves before the frame is processed, so frame k is seen at the start time plus
        // 8 * k ms. After the loop the buffer still holds the last frame, which the frozen-stream
        // test sends again.
        for (int i = 0; i < n; ++i) {
            stream.NextFrame(raw.data());
            g_now += kFrameMs;
            imager.process(reinterpret_cast<unsigned char*>(raw.data()));
        }
    }

    // Feeds frames until the wrapper has run its next temperature check (it reads the camera's
    // temperatures only then); the number of frames fed.
    int FeedThroughCheck(calorix::Imager& imager) {
        const size_t queries = TemperatureQueries(*camera);
        int n = 0;
        // The limit is 2 * 5000 / 8 = 1250 frames, twice the check interval. Without it a wrapper
        // that makes no query would hang the test; with it the caller gets 1250 back where about
        // 625 is expected.
        while (TemperatureQueries(*camera) == queries && n < 2 * 5000 / static_cast<int>(kFrameMs)) {
            Feed(imager, 1);
            ++n;
        }
        return n;
    }

    // A running count, to be compared before and after a check; set-up may already have added to
    // it.
    uint64_t TableComputations(calorix::Imager& imager) const {
        return static_cast<uint64_t>(imager.processing()->pTempTable->CalcCount);
    }

    static constexpr int kFlagWatchFrames = 5;

    // True when the camera's flag leaves the open position within the next kFlagWatchFrames frames.
    bool FlagCycleFollows(calorix::Imager& imager) {
        bool moved = false;
        // Runs through all five frames even when the flag has already moved, because the caller
        // adds exactly kFlagWatchFrames to its count of frames since the last check.
        for (int i = 0; i < kFlagWatchFrames; ++i) {
            Feed(imager, 1);
            moved = moved || camera->FlagState() != fsFlagOpen;
        }
        return moved;
    }

    void SetTemperatures(double housingAndFlag, double chip) {
        // Starts from the current values so that temperatures not set here stay as they were.
        VirtualCamera::Temperatures t = camera->GetTemperatures();
        t.housing = t.flag = housingAndFlag;
        t.chip = chip;
        camera->SetTemperatures(t);
    }
};

}  // namespace

TEST_F(ImagerTest, FrameIntervalFromFrameRate) {
    // 10 000 000 / 120 truncated. (A rate that the camera's format does not offer leaves its
    // calibration data unmatched, and the wrapper refuses to run.)
    auto imager = Make(120);
    // An assertion, not an expectation: the next line follows pointers that a refused wrapper need
    // not have.
    ASSERT_TRUE(imager->isReady());
    EXPECT_EQ(imager->processing()->SourceBuffer->config->AvgTimePerFrame, 83333);
    EXPECT_FALSE(Make(9)->isReady());
}

TEST_F(ImagerTest, SetUpStandardChain) {
    auto imager = Make();
    ASSERT_TRUE(imager->isReady());
    EXPECT_EQ(imager->processing()->Global.FOV, 23);
    EXPECT_EQ(imager->getWidth(), 160u);
    EXPECT_EQ(imager->getHeight(), 120u);
    EXPECT_TRUE(imager->isWarmingUp());
    // Both outputs start at values the test does not accept, so the checks below pass only if the
    // calls really wrote them.
    TReduceMode mode = rmOff;
    double rate = 0;
    EXPECT_EQ(imager->processing()->GetReduceMode(0, &mode), S_OK);
    EXPECT_EQ(imager->processing()->GetFramerate(0, &rate), S_OK);
    EXPECT_EQ(mode, rmSkip);
    // 30 Hz out of a 120 Hz stream by skipping means one image for four raw frames. Feeding 60
    // frames therefore yields about 15 images.
    EXPECT_NEAR(rate, 30.0, 0.001);
}

TEST_F(ImagerTest, MissingConfigurationFileLeavesWrapperEmpty) {
    LogCapture log;
    testing::internal::CaptureStdout();
    const std::string path = dir.File("missing.xml");
    calorix::Imager imager(kSerial, 160, 121, 120, path.c_str(), WrapperSetup());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the library never writes there
    EXPECT_EQ(log.Text(), "configuration file " + path + " cannot be read: No such file or directory\n");
    EXPECT_FALSE(imager.isReady());
    EXPECT_EQ(imager.getWidth(), 0u);
    // As large as a whole raw frame, 160 * 121 * 2 = 38720 bytes, so the refusal cannot be put
    // down to a short buffer.
    std::vector<uint8_t> frame(160 * 121 * 2);
    EXPECT_EQ(imager.process(frame.data()), E_POINTER);
}

// Each element on a line of its own, or all on one line.
TEST_F(ImagerTest, ConfigurationFileGivesOpticsAndRange) {
    for (const char* text : {"<imager>\n<fov>23</fov>\n<temperature><min>-20</min><max>100</max></temperature>\n</imager>\n",
                             "<imager><fov>23</fov><temperature><min>-20</min><max>100</max></temperature></imager>"}) {
        const std::string path = dir.Write("imager.xml", text);
        LogCapture log;
        testing::internal::CaptureStdout();
        calorix::Imager imager(kSerial, 160, 121, 120, path.c_str(), WrapperSetup());
        // Capturing has to end before the next turn of the loop starts it again, since GoogleTest
        // allows one capture of standard output at a time.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The start-up line is for debugging: the frame's size counts the camera's status line.
        EXPECT_EQ(log.Text(), "") << text;
        ASSERT_TRUE(imager.isReady()) << text;
        EXPECT_EQ(imager.processing()->Global.FOV, 23);
        EXPECT_FLOAT_EQ(imager.processing()->Global.TempRangeMin, -20.0f);
        EXPECT_FLOAT_EQ(imager.processing()->Global.TempRangeMax, 100.0f);
    }
}

// Configurations that used to run and show about 6448 on a 24 degree scene: the wrapper refuses
// them, names the value, and processes nothing.
TEST_F(ImagerTest, ConfigurationOutsideTheCalibrationIsRefusedWithTheValueNamed) {
    struct Case {
        const char* fov;
        const char* min;
        const char* max;
        const char* message;
    };
    // The rows go from text that is no number, through a field of view the calibration lacks, to
    // ranges that are reversed, empty or too wide. Two are traps for lenient parsing: 0x17 is 23
    // in hexadecimal, and 4294967319 is 2^32 + 23, which cut to 32 bits gives the valid 23. 1e308
    // fits a double but not a float.
    const Case cases[] = {
        {"abc", "-20", "100", "fov \"abc\" is not a whole number"},
        {"23abc", "-20", "100", "fov \"23abc\" is not a whole number"},
        {"0x17", "-20", "100", "fov \"0x17\" is not a whole number"},
        {"4294967319", "-20", "100", "fov \"4294967319\" is not a whole number"},
        {"", "-20", "100", "fov \"\" is not a whole number"},
        {"23", "low", "100", "temperature/min \"low\" is not a number"},
        {"23", "-20abc", "100", "temperature/min \"-20abc\" is not a number"},
        {"23", "1e308", "100", "temperature/min \"1e308\" is not a number"},
        {"23", "-20", "nan", "temperature/max \"nan\" is not a number"},
        {"-5", "-20", "100", "fov -5 is not in the calibration (fields of view: 23)"},
        {"999999", "-20", "100", "fov 999999 is not in the calibration (fields of view: 23)"},
        {"23", "100", "-20", "temperature range 100 to -20: the minimum must be below the maximum"},
        {"23", "50", "50", "temperature range 50 to 50: the minimum must be below the maximum"},
        {"23", "-20", "120", "temperature range -20 to 120 is not in the calibration of fov 23"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("imager.xml", std::string("<imager>\n<fov>") + c.fov +
                                                             "</fov>\n<temperature><min>" + c.min + "</min><max>" +
                                                             c.max + "</max></temperature>\n</imager>\n");
        // A fresh capture for each case, so a message left by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        calorix::Imager imager(kSerial, 160, 121, 120, path.c_str(), WrapperSetup());
        EXPECT_FALSE(imager.isReady()) << c.message;
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        std::vector<uint8_t> frame(160 * 121 * 2);
        EXPECT_EQ(imager.process(frame.data()), E_POINTER);
    }
}

// An element inside a comment is not read: the file has no fov.
TEST_F(ImagerTest, ConfigurationElementsInCommentsAreNotRead) {
    // The temperature range stays valid and outside the comment, so the missing field of view is
    // the one thing left to complain about.
    const std::string path = dir.Write("imager.xml", "<imager>\n<!-- <fov>23</fov> -->\n"
                                                     "<temperature><min>-20</min><max>100</max></temperature>\n</imager>\n");
    LogCapture log;
    calorix::Imager imager(kSerial, 160, 121, 120, path.c_str(), WrapperSetup());
    EXPECT_FALSE(imager.isReady());
    EXPECT_TRUE(log.Contains("fov is missing")) << log.Text();
    // The counterpart of the refused texts: blanks around a number, a plus sign, a decimal point
    // and a comment beside an element are all accepted.
    const std::string spaced = dir.Write("spaced.xml", "<imager>\n<fov> 23 </fov><!-- the lens -->\n"
                                                       "<temperature><min> -20.0 </min><max>+100</max></temperature>\n</imager>\n");
    calorix::Imager fine(kSerial, 160, 121, 120, spaced.c_str(), WrapperSetup());
    EXPECT_TRUE(fine.isReady()) << log.Text();
}

TEST_F(ImagerTest, MissingCameraOrCalibrationIsRefused) {
    {
        LogCapture log;
        // No virtual camera is registered under 20816, so set-up already fails at opening the
        // control interface.
        calorix::Imager imager(kSerial + 1, 160, 121, 120, 23, -20.0f, 100.0f, WrapperSetup());
        EXPECT_FALSE(imager.isReady());
        EXPECT_TRUE(log.Contains("camera 20816: its control interface (USB 0403:de37) cannot be opened")) << log.Text();
    }
    {
        // This time the camera exists, but the directory holds calibration files for 20815 alone,
        // so the refusal comes from the calibration. The inner scope removes the extra camera
        // again.
        ScopedVirtualCamera other{kSerial + 2, 20, 2213};
        LogCapture log;
        calorix::Imager imager(kSerial + 2, 160, 121, 120, 23, -20.0f, 100.0f, WrapperSetup());
        EXPECT_FALSE(imager.isReady());
        EXPECT_TRUE(log.Contains("calibration file")) << log.Text();
        EXPECT_TRUE(log.Contains("Cali-20817.xml is missing")) << log.Text();
    }
}

// What the library writes goes to the user's state folder, never below /usr/lib/imager.
TEST_F(ImagerTest, StateFolderFollowsXdgStateHomeAndIsCreated) {
    // The values are copied into strings at once because a later setenv or unsetenv may invalidate
    // the pointers. The old pointer serves afterwards just to tell an unset variable from an empty
    // one.
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const std::string savedState = oldState != nullptr ? oldState : "";
    const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";

    setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    EXPECT_EQ(calorix::DefaultStateDirectory(), dir.File("state") + "/imager");
    calorix::ImagerSetup setup = WrapperSetup();
    // A default-constructed setup takes the environment as it is at that moment, so the variable
    // has to be set before this line.
    EXPECT_EQ(calorix::ImagerSetup().configDirectory, dir.File("state") + "/imager");
    EXPECT_EQ(calorix::ImagerSetup().caliDirectory, "/usr/lib/imager/Cali");
    setup.configDirectory = calorix::DefaultStateDirectory();
    {
        // The test does not create the state folder itself; it must exist after construction, with
        // access for its owner alone. The mask 0777 drops the file-type bits from the mode.
        calorix::Imager imager(kSerial, 160, 121, 120, 23, -20.0f, 100.0f, setup);
        ASSERT_TRUE(imager.isReady());
        struct stat st {};
        ASSERT_EQ(stat(setup.configDirectory.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", dir.File("home").c_str(), 1);
    EXPECT_EQ(calorix::DefaultStateDirectory(), dir.File("home") + "/.local/state/imager");
    setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(calorix::DefaultStateDirectory(), dir.File("home") + "/.local/state/imager");
    // Without HOME the user database names the home; never a folder that all users share.
    unsetenv("HOME");
    // The result points to storage owned by the C library and must not be freed.
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(calorix::DefaultStateDirectory(), std::string(user->pw_dir) + "/.local/state/imager");

    setenv("HOME", savedHome.c_str(), 1);
    // A variable that was unset must be removed again; setting it to an empty string would leave a
    // different environment for later tests.
    if (oldState != nullptr)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// The source raises 256 when the raw stream stops changing; the wrapper hands it on once.
TEST_F(ImagerTest, FrozenStreamReachesTheErrorCallback) {
    g_errors.clear();
    auto imager = Make();
    imager->setErrorCallback(OnError);
    Feed(*imager, 10);
    EXPECT_TRUE(g_errors.empty());
    LogCapture log;
    // Sends the same buffer 20 times while the clock goes on, 160 ms in all. Time passes as usual,
    // so the unchanged content is what raises the error.
    for (int i = 0; i < 20; ++i) {
        g_now += kFrameMs;
        imager->process(reinterpret_cast<unsigned char*>(raw.data()));
    }
    EXPECT_EQ(g_errors, std::vector<uint16_t>{calorix::Imager::ErrorFrozenStream});
    EXPECT_TRUE(log.Contains("camera error 256: the raw stream is frozen")) << log.Text();
    // Changing frames after the freeze must not add a second report.
    Feed(*imager, 3);
    EXPECT_EQ(g_errors.size(), 1u);
}

TEST_F(ImagerTest, WarmUpDeliversNothingUntilFirstCheck) {
    auto imager = Make();
    // Taken after set-up, so that a table computed during construction does not count as the
    // refresh expected from the check.
    const uint64_t tables = TableComputations(*imager);
    const int frames = FeedThroughCheck(*imager);
    EXPECT_NEAR(frames, 5000 / kFrameMs, 1) << "the first check five seconds after set-up";
    EXPECT_EQ(g_delivered.frames, 0) << "nothing while warming up";
    EXPECT_FALSE(imager->isWarmingUp());
    EXPECT_GT(TableComputations(*imager), tables) << "the first check refreshes the table";
    EXPECT_TRUE(FlagCycleFollows(*imager)) << "the first check starts a flag cycle";
    // 60 frames are 480 ms, long enough for the flag to open again and for images to come out at
    // one in four.
    Feed(*imager, 60);
    EXPECT_GT(g_delivered.frames, 0);
    EXPECT_EQ(g_delivered.width, 160u);
    EXPECT_EQ(g_delivered.height, 120u);
}

TEST_F(ImagerTest, CheckRefreshesAndStartsFlagOnlyPastThresholds) {
    constexpr int kSettleFrames = 40;  // a flag cycle is over by then
    constexpr int kCheckFrames = 5000 / kFrameMs;
    auto imager = Make();
    FeedThroughCheck(*imager);
    Feed(*imager, kSettleFrames);
    ASSERT_EQ(camera->FlagState(), fsFlagOpen);
    // Frames since the last check. The settling frames count towards the next interval: after 40
    // of them FeedThroughCheck should return about 585, and 40 + 585 = 625.
    int sinceCheck = kSettleFrames;

    struct Step {
        const char* what;
        double housingAndFlag;
        double chip;
        bool refresh;
        bool flagCycle;
    };
    const VirtualCamera::Temperatures start = camera->GetTemperatures();
    // Temperatures are absolute, and the rows build on each other. The chip stays at +0.5 in the
    // last two rows, so there the housing and the flag alone move. A chip change starts a flag
    // cycle but leaves the table as it is; a housing and flag change does both.
    const Step steps[] = {
        {"nothing moved", start.housing, start.chip, false, false},
        {"chip +0.1", start.housing, start.chip + 0.1, false, false},
        {"chip +0.5", start.housing, start.chip + 0.5, false, true},
        {"housing and flag +0.05", start.housing + 0.05, start.chip + 0.5, false, false},
        {"housing and flag +0.5", start.housing + 0.5, start.chip + 0.5, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        SetTemperatures(s.housingAndFlag, s.chip);
        // The order matters: the table count is read before the check, and the flag is watched
        // straight after it, because the cycle is over within the settling frames.
        const uint64_t tables = TableComputations(*imager);
        EXPECT_NEAR(sinceCheck + FeedThroughCheck(*imager), kCheckFrames, 1) << "a check every five seconds";
        EXPECT_EQ(TableComputations(*imager) > tables, s.refresh);
        EXPECT_EQ(FlagCycleFollows(*imager), s.flagCycle);
        Feed(*imager, kSettleFrames);
        sinceCheck = kFlagWatchFrames + kSettleFrames;
    }
}

TEST_F(ImagerTest, TemperaturesFollowTheSceneOnceTheCheckRanTheFlagCycle) {
    // 30 degrees at the left edge rising to 50 at the right, and a cold stripe at 0 degrees.
    sensor.SetScene(Scene([](const ScenePoint& p) {
        // Both comparisons are strict, so at a height of 120 the stripe covers rows 61 to 69.
        return (p.y > p.height / 2 && p.y < p.height / 2 + 10) ? 0.0 : 30.0 + 20.0 * p.x / p.width;
    }));
    // Largest difference from the scene over the pixels that are not dead (those are replaced by
    // their neighbours, across the stripe's edge for one of them).
    auto worstError = [&](const uint16_t* image) {
        double worst = 0;
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x) {
                const size_t i = static_cast<size_t>(y) * 160 + static_cast<size_t>(x);
                if (set.IsDead(i)) continue;
                // Image words hold tenths of a degree above an offset of 1000: 1300 is 30.0
                // degrees and 1000 is 0.0. The subtraction is done in int, so words below 1000
                // give negative temperatures.
                const double measured = (image[i] - 1000) / 10.0;
                worst = std::max(worst, std::fabs(measured - sensor.SceneTemperature(x, y, 0)));
            }
        return worst;
    };
    auto imager = Make();
    // 480 ms lie well before the first check at five seconds. No image reaches the callback during
    // warm-up, so the pixels are fetched from the processing chain directly, with the size given
    // in bytes.
    Feed(*imager, 60);
    std::vector<uint16_t> warming(160 * 120);
    ASSERT_EQ(imager->processing()->GetCurrentBuffer(ipdtTemp, static_cast<int32_t>(warming.size() * 2), warming.data()), 0);
    EXPECT_GT(worstError(warming.data()), 1.0) << "before any flag cycle the sensor's fixed pattern shows";

    FeedThroughCheck(*imager);
    Feed(*imager, 60);  // the flag cycle of the first check is over
    // Eight more frames bring about two images. Requiring the count to rise ensures that the image
    // judged below was made after the flag cycle.
    const int before = g_delivered.frames;
    Feed(*imager, 8);
    ASSERT_GT(g_delivered.frames, before);
    ASSERT_EQ(g_delivered.last.size(), 160u * 120u);
    EXPECT_LE(worstError(g_delivered.last.data()), 0.2) << "largest error in degrees";
}

TEST(ImagerThresholds, ChangesCountOnlyAboveThresholds) {
    // One pair of values goes to housing, flag and chip alike, so each row shows which thresholds
    // it passes: 0.1 for housing and flag, 0.2 for the chip, in either direction. In float, 25.1 -
    // 25.0 and 30.2 - 30.0 come out slightly above 0.1 and 0.2, so a bare comparison with those
    // limits would fail the rows that sit exactly on them.
    struct Case {
        float last, now;
        bool housing, flag, chip;
    } cases[] = {
        {25.0f, 25.1f, false, false, false},   // exactly 0.1: not above any threshold
        {25.0f, 25.11f, true, true, false},
        {25.0f, 24.89f, true, true, false},
        {30.0f, 30.15f, true, true, false},    // chip 0.15 alone starts no flag cycle
        {30.0f, 30.2f, true, true, false},
        {30.0f, 30.21f, true, true, true},
        {-100.0f, 25.0f, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.last) + " -> " + std::to_string(c.now));
        const auto ch = calorix::Imager::compareTemperatures(c.last, c.last, c.last, c.now, c.now, c.now);
        EXPECT_EQ(ch.housing, c.housing);
        EXPECT_EQ(ch.flag, c.flag);
        EXPECT_EQ(ch.chip, c.chip);
    }
}

TEST_F(ImagerTest, AutoflagOffStopsReadingCameraTemperatures) {
    auto imager = Make();
    // The first check has to come before autoflag is switched off here: it ends the warm-up, so
    // that images can be delivered afterwards.
    FeedThroughCheck(*imager);
    imager->setAutoflagControl(false);
    const size_t queries = TemperatureQueries(*camera);
    // Far past the thresholds, so a check that still ran would have something to react to. The 3 *
    // 5000 / 8 = 1875 frames below span 15 seconds, room for three checks.
    SetTemperatures(30.0, 40.0);
    Feed(*imager, 3 * 5000 / kFrameMs);
    EXPECT_EQ(TemperatureQueries(*camera), queries);
    EXPECT_GT(g_delivered.frames, 0);
}

TEST_F(ImagerTest, AutoflagOffStillEndsWarmUp) {
    auto imager = Make();
    // Switched off before the first check is due. If no temperature query follows,
    // FeedThroughCheck runs to its limit of 1250 frames, and the warm-up must have ended within
    // those ten seconds.
    imager->setAutoflagControl(false);
    FeedThroughCheck(*imager);
    EXPECT_FALSE(imager->isWarmingUp());
}

TEST_F(ImagerTest, TwoWrappersEachGetTheirOwnFrames) {
    // Declared before the wrapper that uses it, so it outlives that wrapper. Its calibration goes
    // into the same directory, where the serial in the file names keeps the two sets apart.
    ScopedVirtualCamera second{kSerial + 1, 20, 2213};
    ASSERT_TRUE(CalibrationSet(kSerial + 1, Layout().width, Layout().height).Write(dir.Path()));
    auto a = Make();
    // Built without Make, which would use the first serial and set the frame callback.
    calorix::Imager b(kSerial + 1, 160, 121, 120, 23, -20.0f, 100.0f, WrapperSetup());
    ASSERT_TRUE(a->isReady());
    ASSERT_TRUE(b.isReady());
    EXPECT_EQ(b.getWidth(), 160u);
    EXPECT_NE(a->hid(), b.hid());
    // Only a's callback is set: b's frames must not reach it.
    g_now += 6000;
    // 200 frames would give dozens of images at one in four, enough for a callback shared between
    // wrappers to show.
    for (int i = 0; i < 200; ++i) {
        stream.NextFrame(raw.data());
        g_now += kFrameMs;
        b.process(reinterpret_cast<unsigned char*>(raw.data()));
    }
    EXPECT_EQ(g_delivered.frames, 0);
    EXPECT_FALSE(b.isWarmingUp());
    EXPECT_TRUE(a->isWarmingUp());
    // Releases the first wrapper while the second is in use, then feeds the second to show that it
    // does not depend on anything the first one freed.
    a.reset();
    Feed(b, 10);  // b survives a's release
    EXPECT_TRUE(b.isReady());
}
