// The camera session: a camera opened as a real one (found through the machine's seams, its files
// named by the caller) and the built-in virtual one, run through the chain; what a failed open and
// a failing camera come to.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CameraSession.h"
#include "VirtualDemo.h"
#include "support/TempDir.h"

namespace {

constexpr int32_t kLiveChain = 0x001;

// The mean temperature over the desk patch that the demo's moving objects never reach, from the
// chain's current temperature image in tenths (T * 10 + 1000).
double DeskPatchCelsius(CameraSession& session) {
    FrameConfig config{};
    EXPECT_EQ(session.Processing().GetConfig(ipdtTemp, &config), S_OK);
    const int32_t w = config.Width, h = config.Height;
    std::vector<uint16_t> tenths(static_cast<size_t>(w) * static_cast<size_t>(h));
    EXPECT_EQ(session.Processing().GetCurrentBuffer(ipdtTemp, static_cast<int32_t>(tenths.size() * 2), tenths.data()),
              S_OK);
    const Scene::Box& patch = VirtualDemo::DeskPatch;
    double sum = 0;
    int count = 0;
    for (int32_t y = static_cast<int32_t>(patch.top * h); y < static_cast<int32_t>(patch.bottom * h); ++y)
        for (int32_t x = static_cast<int32_t>(patch.left * w); x < static_cast<int32_t>(patch.right * w); ++x) {
            sum += (tenths[static_cast<size_t>(y * w + x)] - 1000) / 10.0;
            ++count;
        }
    return count > 0 ? sum / count : -1000.0;
}

// Options for a camera that is not the session's own virtual camera: the demo's camera on the
// virtual bus, reached as a program reaches a real camera, with its files where the caller says.
CameraSession::Options RealCameraOptions(const VirtualDemo& demo, const TempDir& state, uint32_t serial) {
    CameraSession::Options options;
    options.serial = serial;
    options.seams = VirtualDemo::Seams();
    options.configFile = demo.ConfigFile();
    options.caliDirectory = demo.Setup().caliDirectory;
    options.applDirectory = demo.Setup().applDirectory;
    options.configDirectory = state.Path();
    return options;
}

}  // namespace

TEST(CameraSession, RealCameraConfigurationShowsTheScene) {
    constexpr uint32_t kSerial = 10500;
    VirtualDemo demo;
    ASSERT_TRUE(demo.Prepare(false, 0, kSerial));
    TempDir state;
    CameraSession session;
    ImgProcConfig config{};
    ASSERT_TRUE(session.Open(RealCameraOptions(demo, state, kSerial), config, kLiveChain)) << session.Error();
    EXPECT_EQ(session.Virtual(), nullptr) << "the session plugged in no camera of its own";
    EXPECT_EQ(session.Serial(), kSerial);
    ASSERT_TRUE(session.WarmUp(0.5)) << session.Error();
    EXPECT_NEAR(DeskPatchCelsius(session), VirtualDemo::Background, 0.2);
}

TEST(CameraSession, VirtualCameraShowsTheScene) {
    CameraSession session;
    CameraSession::Options options;
    options.virtualCamera = true;
    options.realTime = false;
    ImgProcConfig config{};
    ASSERT_TRUE(session.Open(options, config, kLiveChain)) << session.Error();
    ASSERT_NE(session.Virtual(), nullptr);
    EXPECT_EQ(session.Width(), 160u);
    ASSERT_TRUE(session.WarmUp(0.5)) << session.Error();
    EXPECT_NEAR(DeskPatchCelsius(session), VirtualDemo::Background, 0.2);
}

TEST(CameraSession, FailedOpensSayWhichStepFailed) {
    constexpr uint32_t kSerial = 10501;
    VirtualDemo demo;
    ASSERT_TRUE(demo.Prepare(false, 0, kSerial));
    TempDir state;
    struct Case {
        const char* what;
        CameraSession::Options options;
        CameraSession::Failure failure;
        const char* message;
    };
    std::vector<Case> cases;
    Case missing{"no camera with that serial", RealCameraOptions(demo, state, kSerial + 1),
                 CameraSession::Failure::NoCamera, "no camera with serial 10502 found"};
    cases.push_back(missing);
    Case optics{"optics the calibration has not", RealCameraOptions(demo, state, kSerial),
                CameraSession::Failure::Optics, "no optics with a field of view of 99 degrees"};
    optics.options.opticsGiven = true;
    optics.options.fov = 99;
    cases.push_back(optics);
    Case range{"a range the calibration has not", RealCameraOptions(demo, state, kSerial),
               CameraSession::Failure::Optics, "no temperature range 0 to 40 degrees C"};
    range.options.opticsGiven = true;
    range.options.rangeMax = 40.0f;
    cases.push_back(range);
    Case noConfig{"a real camera without a configuration", RealCameraOptions(demo, state, kSerial),
                  CameraSession::Failure::Arguments, "no configuration file given"};
    noConfig.options.configFile.clear();
    cases.push_back(noConfig);
    Case calibration{"calibration files elsewhere", RealCameraOptions(demo, state, kSerial),
                     CameraSession::Failure::Setup, "calibration is missing"};
    calibration.options.caliDirectory = state.Path();
    cases.push_back(calibration);
    // The demo's calibration with one value that cannot be right.
    TempDir refused;
    const std::string xml = "/Cali-" + std::to_string(kSerial) + ".xml";
    std::ifstream in(demo.Setup().caliDirectory + xml);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t lambda = text.find("<Lambda>");
    ASSERT_NE(lambda, std::string::npos);
    text.replace(lambda, std::string("<Lambda>").size(), "<Lambda>abc");
    refused.Write(xml.substr(1), text);
    Case unusable{"a calibration with a value that cannot be right", RealCameraOptions(demo, state, kSerial),
                  CameraSession::Failure::Setup, "calibration cannot be used in"};
    unusable.options.caliDirectory = refused.Path();
    cases.push_back(unusable);
    Case width{"a virtual stream of no such width", CameraSession::Options(), CameraSession::Failure::Arguments,
               "no stream 200 pixels wide"};
    width.options.virtualCamera = true;
    width.options.virtualWidth = 200;
    cases.push_back(width);
    for (const Case& c : cases) {
        CameraSession session;
        ImgProcConfig config{};
        EXPECT_FALSE(session.Open(c.options, config, kLiveChain)) << c.what;
        EXPECT_EQ(session.OpenFailure(), c.failure) << c.what;
        EXPECT_NE(session.Error().find(c.message), std::string::npos) << c.what << ": " << session.Error();
    }
}

TEST(CameraSession, UnpluggedAndFrozenCamerasAreToldApart) {
    CameraSession::Options options;
    options.virtualCamera = true;
    options.realTime = false;
    options.freezeAfterFrames = 40;
    CameraSession frozen;
    ImgProcConfig config{};
    ASSERT_TRUE(frozen.Open(options, config, kLiveChain)) << frozen.Error();
    CameraSession::Frame frame = CameraSession::Frame::Processed;
    for (int i = 0; i < 100 && frame == CameraSession::Frame::Processed; ++i) frame = frozen.NextWithin(1000);
    EXPECT_EQ(frame, CameraSession::Frame::Frozen) << frozen.Error();

    options.freezeAfterFrames = 0;
    CameraSession unplugged;
    ASSERT_TRUE(unplugged.Open(options, config, kLiveChain)) << unplugged.Error();
    ASSERT_EQ(unplugged.NextWithin(1000), CameraSession::Frame::Processed) << unplugged.Error();
    unplugged.Virtual()->UnplugAfter(0);
    frame = CameraSession::Frame::Processed;
    for (int i = 0; i < 1000 && frame == CameraSession::Frame::Processed; ++i) frame = unplugged.NextWithin(1000);
    EXPECT_EQ(frame, CameraSession::Frame::Unplugged) << unplugged.Error();
}

// A machine too slow for the camera's 120 frames a second loses frames, and with them the few
// closed-flag frames of a cycle: that cycle measures nothing, and the session runs another until
// one does, so that the temperatures are corrected all the same.
TEST(CameraSession, AFlagCycleWhoseClosedFramesWereLostIsRunAgain) {
    CameraSession session;
    CameraSession::Options options;
    options.virtualCamera = true;
    ImgProcConfig config{};
    // Each frame takes more than five of the camera's frame times: a cycle's few closed frames are
    // then all but lost.
    config.OnFrame[ipdtEnergy] = [](uint16_t, FrameBuffer*) { std::this_thread::sleep_for(std::chrono::milliseconds(45)); };
    ASSERT_TRUE(session.Open(options, config, kLiveChain)) << session.Error();
    ASSERT_TRUE(session.WarmUp(0)) << session.Error();
    EXPECT_GT(session.FramesLost(), 0u) << "the reader was not too slow";
    EXPECT_GE(session.FlagCyclesMeasured(), 1u);
    // Measured by the session's own next cycle, not by the one the camera runs by itself later.
    FrameMetadata meta{};
    ASSERT_EQ(session.Processing().GetCurrentMetadata(ipdtEnergy, &meta), S_OK);
    EXPECT_LT(meta.CounterHW, VirtualDemo::FlagPeriodFrames);
    EXPECT_NEAR(DeskPatchCelsius(session), VirtualDemo::Background, 0.3);
}
