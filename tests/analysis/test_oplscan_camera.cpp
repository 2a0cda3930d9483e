// Line scanning on the calibrated virtual camera through the manager: goods carried across the
// field of view on a conveyor are built up line by line from one image row or column, in a scan
// started by the caller or by the self trigger; the temperatures of each output line are the
// scene's along that line at the time the line was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "OpLScan.h"
#include "support/CalibratedCamera.h"

namespace {

const VirtualLayout& Small() {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

constexpr int32_t kLineScan = 0x009;  // live chain with the line scanner
constexpr int32_t ScanRow = 60;
constexpr int32_t ScanColumn = 80;
// 59 lines in 0.75 s: a line every 1.53 frames of the 120 Hz stream, so that no line falls due
// at a frame's time.
constexpr uint32_t Lines = 59;
constexpr double ScanTime = 0.75;
constexpr double Background = 24.0;
constexpr double Threshold = 35.0;

// A box 0.4 image lengths long and across the middle 60 % of the belt, entering at 0.303 s (after
// the set-up's flag cycle; its edges cross pixel centres between frames) and moving an image
// length a second: 40 degrees at its leading edge rising to 80 at its end, and 10 degrees hotter
// on one half, so that every line and both halves differ.
Scene ConveyorScene(Scene::Load::Direction direction = Scene::Load::down) {
    Scene::Load load{direction, 1.0, 0.303, 0.4, 0.2, 0.8,
                     [](double across, double along) { return 40.0 + 40.0 * along + (across < 0.5 ? 0.0 : 10.0); }};
    return Scene::Conveyor(Scene::Uniform(Background), load);
}

struct Events {
    std::vector<bool> started;
    std::vector<std::pair<int32_t, bool>> stopped;
    std::vector<double> times;
};
Events g_events;
void OnStarted(uint16_t, bool triggered) { g_events.started.push_back(triggered); }
void OnStopped(uint16_t, int32_t line, bool automatic) { g_events.stopped.emplace_back(line, automatic); }
void OnTime(uint16_t, double seconds) { g_events.times.push_back(seconds); }

struct ScanningCamera {
    // Scans rows of a conveyor running down, or columns of one running right.
    explicit ScanningCamera(bool columns = false) : c(Small(), kLineScan), columns(columns) {
        c.sensor.SetScene(ConveyorScene(columns ? Scene::Load::right : Scene::Load::down));
        scanner = static_cast<OpLinescanner*>(c.ip.Operations[opLScan]);
        g_events = Events{};
    }
    bool Listen() {
        return scanner->SetCallback_OnLinescanningStarted(OnStarted) == S_OK &&
               scanner->SetCallback_OnLinescanningStopped(OnStopped) == S_OK &&
               scanner->SetCallback_OnLinescanningTime(OnTime) == S_OK;
    }
    // Feeds one frame and records its time.
    void Feed() {
        c.Feed();
        times.push_back(c.lastTimestamp * 1e-7);
    }
    // The temperature image of the last frame, of the scanner's output size.
    std::vector<double> Output() {
        const BufferConfig& out = *c.ip.Operations[opE2T]->Buffer->config;
        std::vector<int16_t> raw(static_cast<size_t>(out.Size));
        if (c.ip.GetCurrentBuffer(ipdtTemp, out.ImageSize, raw.data()) != 0) return {};
        std::vector<double> t(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) t[i] = OpBase::FromINTCond(raw[i], c.ip.Global.TempRangeDecimal);
        return t;
    }

    // Compares output row k with the scene along the scan line at the time of the frame that, by
    // the line rule, filled ring line k: the first frame after the start at or after
    // start + k * step. Returns the largest difference; `load` counts the rows that show the box.
    double CompareLines(double start, size_t firstFrameAfterStart, int32_t* load) {
        const std::vector<double> out = Output();
        const int32_t length = columns ? c.Height() : c.Width();
        if (out.size() != static_cast<size_t>(length) * Lines) return 1e9;
        const double step = ScanTime / Lines;
        double worst = 0;
        *load = 0;
        size_t f = firstFrameAfterStart;
        for (uint32_t k = 0; k < Lines; ++k) {
            const double due = start + k * step;
            while (f < times.size() && times[f] < due) ++f;
            if (f == times.size()) return 1e9;
            // A due time this close to a frame's would leave the expectation to rounding.
            EXPECT_GT(times[f] - due, 1e-6) << "line " << k;
            bool onLoad = false;
            for (int32_t j = 0; j < length; ++j) {
                const int32_t x = columns ? ScanColumn : j;
                const int32_t y = columns ? j : ScanRow;
                if (c.set.IsDead(static_cast<size_t>(y * c.Width() + x))) continue;
                const double scene = c.sensor.SceneTemperature(x, y, times[f]);
                onLoad = onLoad || scene > Background + 1;
                worst =
                    std::max(worst, std::fabs(out[k * static_cast<size_t>(length) + static_cast<size_t>(j)] - scene));
            }
            *load += onLoad ? 1 : 0;
        }
        return worst;
    }

    CalibratedCamera c;
    bool columns;
    OpLinescanner* scanner = nullptr;
    std::vector<double> times;
};

}  // namespace

TEST(LineScanningCamera, UnconfiguredTheFrameGoesOnUntouched) {
    CalibratedCamera c(Small(), kLineScan);
    c.sensor.SetScene(ConveyorScene());
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    OpBase* scanner = c.ip.Operations[opLScan];
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->Buffer, scanner->Prev->Buffer);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
    c.Feed(40);  // the box is in the picture
    const std::vector<double> t = c.Temperatures();
    double worst = 0;
    for (int32_t y = 0; y < c.Height(); ++y)
        for (int32_t x = 0; x < c.Width(); ++x)
            if (!c.set.IsDead(static_cast<size_t>(y * c.Width() + x)))
                worst = std::max(worst, std::fabs(t[static_cast<size_t>(y * c.Width() + x)] - c.Scene(x, y)));
    EXPECT_LE(worst, 0.2);
}

TEST(LineScanningCamera, ManualScanBuildsTheBoxLineByLine) {
    struct Case {
        const char* name;
        bool columns;
        LSOrientation scan;
        uint32_t line;
    };
    const Case cases[] = {
        {"rows of a conveyor running down", false, lsTopToBottom, ScanRow},
        {"columns of a conveyor running right", true, lsLeftToRight, ScanColumn},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScanningCamera s(k.columns);
        ASSERT_TRUE(s.Listen());
        ASSERT_EQ(s.scanner->Config(k.scan, lsTopToBottom, Lines, ScanTime, k.line, k.line, lsmManual), S_OK);
        ASSERT_EQ(s.c.SetUp(-20, 100), 0);
        s.c.Feed(5);
        ASSERT_TRUE(s.c.FlagCycle());
        // The box's leading edge reaches the scan line at 0.81 s; start a little before.
        while (s.times.empty() || s.times.back() < 0.7) s.Feed();
        const double start = s.times.back();
        ASSERT_EQ(s.scanner->StartScanning(0), S_OK);
        const size_t after = s.times.size();
        while (g_events.stopped.empty() && s.times.size() < after + 400) s.Feed();

        EXPECT_EQ(g_events.started, std::vector<bool>{false});
        ASSERT_EQ(g_events.stopped.size(), 1u);
        EXPECT_TRUE(g_events.stopped[0].second);
        // The scan takes its 0.75 s of frames.
        EXPECT_NEAR(static_cast<double>(s.times.size() - after), ScanTime * 120, 2);
        int32_t load = 0;
        EXPECT_LE(s.CompareLines(start, after, &load), 0.2);
        // The box passes the line in 0.4 s of the 0.75 s scan: about 31 lines.
        EXPECT_NEAR(load, 0.4 / ScanTime * Lines, 2);
        // Frames go on; the finished scan stays as it is.
        const std::vector<double> done = s.Output();
        for (int i = 0; i < 20; ++i) s.Feed();
        EXPECT_EQ(s.Output(), done);
    }
}

TEST(LineScanningCamera, SelfTriggerStartsTheScanWhenTheBoxCrossesTheThreshold) {
    ScanningCamera s;
    ASSERT_TRUE(s.Listen());
    ASSERT_EQ(s.scanner->Config(lsTopToBottom, lsTopToBottom, Lines, ScanTime, ScanRow, ScanRow, lsmSelfTrigger),
              S_OK);
    // The trigger area: rows 40 to 49 across the whole image; hot above 35 degrees. Set before
    // the manager has a table, so the energies come from the table it installs.
    LSSelfTrigger trigger{false, true, 0, static_cast<uint32_t>(Threshold * 10 + 1000), 10.0f, 0, 40, 160, 50};
    ASSERT_EQ(s.scanner->ConfigSelfTrigger(&trigger), S_OK);
    ASSERT_EQ(s.scanner->TriggerHighEnergy, OpLinescanner::NoHighEnergy);
    ASSERT_EQ(s.c.SetUp(-20, 100), 0);
    EXPECT_NE(s.scanner->TriggerHighEnergy, OpLinescanner::NoHighEnergy);

    s.c.Feed(5);
    ASSERT_TRUE(s.c.FlagCycle());
    size_t fired = 0;
    while (g_events.stopped.empty() && s.times.size() < 600) {
        const size_t before = g_events.started.size();
        s.Feed();
        if (g_events.started.size() > before) fired = s.times.size() - 1;
    }
    ASSERT_EQ(g_events.started, std::vector<bool>{true});
    ASSERT_EQ(g_events.stopped.size(), 1u);
    EXPECT_EQ(g_events.stopped[0], std::make_pair(0, true));

    // The trigger frame is the first in which the scene in the area is hotter than the threshold.
    auto hotInArea = [&s](double t) {
        for (int32_t y = 40; y < 50; ++y)
            for (int32_t x = 0; x < 160; ++x)
                if (s.c.sensor.SceneTemperature(x, y, t) > Threshold) return true;
        return false;
    };
    size_t first = 0;
    while (first < s.times.size() && !hotInArea(s.times[first])) ++first;
    EXPECT_EQ(fired, first);
    EXPECT_GT(s.times[fired], 0.6);

    // The time callback reports every frame of the scanner's, at the frame's time.
    ASSERT_GE(g_events.times.size(), s.times.size());
    const size_t offset = g_events.times.size() - s.times.size();
    for (size_t i = 0; i < s.times.size(); ++i) EXPECT_NEAR(g_events.times[offset + i], s.times[i], 1e-6);

    int32_t load = 0;
    EXPECT_LE(s.CompareLines(s.times[fired], fired + 1, &load), 0.2);
    EXPECT_GT(load, 25);
}
