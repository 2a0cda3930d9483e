// The shutter flag through the manager on a calibrated virtual camera: the automatic skim steering
// the camera's skim over flag cycles, the flag offsets carried across a restart of the manager in
// the offset file, a requested flag cycle that the camera never runs, and the forecast on a sensor
// whose flag level creeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "OpFlag.h"
#include "support/CalibratedCamera.h"

namespace {

const VirtualLayout& Small() {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

std::vector<uint16_t> g_errors;
void RecordError(uint16_t, uint16_t code) { g_errors.push_back(code); }

OpFlag* Flag(ImageProcessing& ip) { return static_cast<OpFlag*>(ip.Operations[opFlag]); }

// A manager of its own on the fixture's camera, directories and stream, set up for -20..100 in
// the usual order, so that a test can end it and start another one.
class Manager {
public:
    explicit Manager(CalibratedCamera& c) : m_c(c), m_frame(c.stream.RawConfig()) {
        m_ip = std::make_unique<ImageProcessing>();
        if (m_ip->Create(0, &c.hid, &c.config, &m_frame, &m_input, 0x001) != 0 || m_ip->Init() != 0 ||
            m_ip->InitCali(true) != 0 || m_ip->SetOpticsAndTemprange(CalibrationSet::Fov, -20, 100) != 0 ||
            m_ip->LoadCaliFields() != 0 || m_ip->LoadTemperatureTable() != 0)
            throw std::runtime_error("cannot set up the manager");
        TempCalcStruct request;
        request.Emissivity = 1.0f;
        request.TempFlag = c.hid.GetTempFlag();
        request.TempAmbient = c.hid.GetTempBox() - 5.0f;
        if (m_ip->SetTemperatureTable(&request) != 0) throw std::runtime_error("cannot set the table");
    }

    void Feed(int frames) {
        for (int k = 0; k < frames; ++k) {
            const VirtualStream::FrameInfo info = m_c.stream.NextFrame(static_cast<uint16_t*>(m_input));
            m_c.lastTimestamp = info.timestamp;
            int64_t timestamp = info.timestamp;
            int64_t media = info.sequence;
            NewFrameBuffer nfb{m_input, &timestamp, &media};
            m_ip->NewFrame(&nfb);
        }
    }

    // A requested flag cycle up to the first frame after the flag has opened again; false when it
    // did not happen within 200 frames.
    bool FlagCycle() {
        m_ip->StartFlag();
        bool closed = false;
        for (int k = 0; k < 200; ++k) {
            Feed(1);
            const TFlagState state = m_c.camera->FlagState();
            closed = closed || state == fsFlagClose;
            if (closed && state == fsFlagOpen) {
                Feed(1);
                return true;
            }
        }
        return false;
    }

    std::vector<double> Temperatures() {
        std::vector<int16_t> raw(static_cast<size_t>(m_c.Width()) * static_cast<size_t>(m_c.Height()));
        if (m_ip->GetCurrentBuffer(ipdtTemp, static_cast<int32_t>(raw.size() * sizeof(int16_t)), raw.data()) != 0)
            throw std::runtime_error("no temperature image");
        std::vector<double> t(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) t[i] = OpBase::FromINTCond(raw[i], m_ip->Global.TempRangeDecimal);
        return t;
    }

    ImageProcessing& ip() { return *m_ip; }

private:
    CalibratedCamera& m_c;
    FrameConfig m_frame;
    void* m_input = nullptr;
    std::unique_ptr<ImageProcessing> m_ip;
};

}  // namespace

TEST(FlagCamera, AutomaticSkimStepsTheCamerasSkimIntoTheWindowAndHoldsIt) {
    struct Start {
        const char* name;
        int offset;  // from the calibrated skim
    };
    const Start starts[] = {{"far below the window", -50}, {"a little above it", 20}};
    std::vector<int> held;
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        CalibratedCamera c(Small());
        c.sensor.SetScene(Scene::Gradient(10, 90));
        ASSERT_EQ(c.SetUp(-20, 100), 0);
        // On first, so that the manager's timer no longer puts the range's skim back.
        ASSERT_EQ(Flag(c.ip)->SetAutoSkimMode(asOn), 0);
        const int first = c.set.Ranges()[0].skim + start.offset;
        ASSERT_EQ(c.ip.SetSkim(static_cast<uint16_t>(first)), 0);
        c.Feed(1250);  // past the frames after start-up in which the skim is left alone

        std::vector<int> skims{first};
        std::string trace;
        for (int cycle = 0; cycle < 12; ++cycle) {
            ASSERT_TRUE(c.FlagCycle()) << cycle;
            skims.push_back(c.camera->Skim());
            trace += std::to_string(skims.back()) + " ";
        }
        SCOPED_TRACE("skim after each cycle: " + trace);
        // The step measured in a closed phase is sent to apply with the next flag cycle.
        EXPECT_EQ(skims[1], first);
        EXPECT_NE(skims[2], first) << "the first cycle after start-up steps";
        const int direction = skims[2] > first ? 1 : -1;
        for (size_t k = 1; k < skims.size(); ++k)
            EXPECT_GE(direction * (skims[k] - skims[k - 1]), 0) << "always toward the window";
        for (size_t k = skims.size() - 4; k < skims.size(); ++k) EXPECT_EQ(skims[k], skims.back()) << "then held";
        EXPECT_EQ(c.ip.Global.SkimAdjusted, skims.back()) << "the value the manager sent";
        held.push_back(skims.back());

        // Each flag cycle measured the sensor's new level: the temperatures are right.
        EXPECT_LE(c.LargestError(c.Temperatures()), 0.2);
    }
    // The window is the sensor's, wherever the skim started.
    EXPECT_NEAR(held[0], held[1], 1);
}

TEST(FlagCamera, OffsetFileCarriesTheOffsetsAcrossAManagerRestart) {
    for (const bool keepFile : {true, false}) {
        SCOPED_TRACE(keepFile ? "with the offset file" : "offset file removed");
        CalibratedCamera c(Small());
        c.ip.Release();  // the fixture's own manager stays out of the way
        c.sensor.SetScene(Scene::Gradient(10, 90));
        {
            Manager first(c);
            first.Feed(5);
            ASSERT_TRUE(first.FlagCycle());
            ASSERT_LE(c.LargestError(first.Temperatures()), 0.2);
        }
        const std::string file = c.dir.File("Flag-" + std::to_string(CalibratedCamera::Serial) + ".dat");
        if (!keepFile) {
            ASSERT_EQ(std::remove(file.c_str()), 0);
        }

        Manager restarted(c);
        // The correction's offset planes follow from the second frame's temperatures on.
        restarted.Feed(2);
        ASSERT_EQ(c.camera->FlagState(), fsFlagOpen);
        if (keepFile)
            EXPECT_LE(c.LargestError(restarted.Temperatures()), 0.2) << "the first frames are corrected";
        else
            EXPECT_GT(c.LargestError(restarted.Temperatures()), 1.0) << "the fixed pattern shows";
    }
}

TEST(FlagCamera, RequestedCycleOfAStuckFlagReports512Once) {
    CalibratedCamera c(Small());
    c.sensor.SetScene(Scene::Uniform(30));
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    g_errors.clear();
    ASSERT_EQ(c.ip.SetCallback_OnError(RecordError), 0);
    c.Feed(5);
    c.camera->SetFlagStuck(true);
    ASSERT_EQ(c.ip.StartFlag(), 0);
    c.Feed(OpFlag::FlagTimeoutFrames - 1);
    EXPECT_TRUE(g_errors.empty()) << "the camera has 100 frames to start";
    c.Feed(1);
    EXPECT_EQ(g_errors, std::vector<uint16_t>{OpFlag::ErrorFlagTimeout});
    c.Feed(300);
    EXPECT_EQ(g_errors.size(), 1u) << "reported once";
    EXPECT_EQ(c.camera->FlagState(), fsFlagOpen);

    // Freed, the flag runs the next requested cycle, in time.
    c.camera->SetFlagStuck(false);
    g_errors.clear();
    EXPECT_TRUE(c.FlagCycle());
    c.Feed(200);
    EXPECT_TRUE(g_errors.empty());
}

namespace {

// Mean difference between the temperature image and the scene, over the pixels that are not dead.
double MeanError(const CalibratedCamera& c, const std::vector<double>& t) {
    double sum = 0;
    size_t n = 0;
    for (int32_t y = 0; y < c.Height(); ++y)
        for (int32_t x = 0; x < c.Width(); ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(c.Width()) + static_cast<size_t>(x);
            if (c.set.IsDead(i)) continue;
            sum += t[i] - c.Scene(x, y);
            ++n;
        }
    return sum / static_cast<double>(n);
}

// The mean error at the end of each open phase, from the fifth cycle on, on a sensor whose flag
// level creeps by `drift` counts per frame.
double CreepErrorBeforeCycles(double drift, bool forecast) {
    CalibratedCamera c(Small());
    c.sensor.SetScene(Scene::Uniform(40));
    c.sensor.SetLevelDrift(drift);
    EXPECT_EQ(0, c.SetUp(-20, 100));
    EXPECT_EQ(0, Flag(c.ip)->SetFlagForecast(forecast));
    c.Feed(5);
    double sum = 0;
    int n = 0;
    for (int cycle = 0; cycle < 9; ++cycle) {
        EXPECT_TRUE(c.FlagCycle());
        c.Feed(40);
        if (cycle < 4) continue;
        sum += MeanError(c, c.Temperatures());
        ++n;
    }
    return sum / n;
}

}  // namespace

// Between two flag cycles the offsets of a creeping sensor go stale and the temperatures drift
// away until the next cycle; the forecast spreads the drift it measured from one cycle to the
// next over the coming cycle and keeps them near the scene. It spreads each step over 6/5 of the
// cycle and the offsets are the mean of the closed phase, so about a third of the drift remains.
TEST(FlagCamera, ForecastKeepsACreepingSensorsTemperaturesBetweenCycles) {
    const double still = CreepErrorBeforeCycles(0.0, true);
    const double without = CreepErrorBeforeCycles(1.0, false);
    const double with = CreepErrorBeforeCycles(1.0, true);
    EXPECT_LT(std::fabs(still), 0.1);
    EXPECT_GT(std::fabs(without), 0.5) << "the creep should be large enough to see";
    EXPECT_LT(std::fabs(with), std::fabs(without) / 2) << "with the forecast " << with;
}
