// The class stage on the calibrated virtual camera through the manager: pickers read the scene's
// temperatures, an alarm follows a hot object through a picker with its snapshot and its
// process-interface output, and the automatic range follows the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "OpT2Cl.h"
#include "PickerTestSupport.h"
#include "support/CalibratedCamera.h"

namespace {

const VirtualLayout& Small() {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

OpTemp2Class& Classes(CalibratedCamera& c) { return *static_cast<OpTemp2Class*>(c.ip.Operations[opT2Cl]); }

// A calibrated camera after set-up and its first flag cycle, looking at `scene`.
void Start(CalibratedCamera& c, const Scene& scene, double netd = 0.050) {
    c.sensor.SetScene(scene);
    c.sensor.SetNetd(netd, 11);
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    c.Feed(5);
    ASSERT_TRUE(c.FlagCycle());
}

float Latest(OpTemp2Class& op, int32_t picker) {
    int64_t time = 0;
    float value = NAN, v = 0;
    while (op.GetTempPicker(picker, &time, &v) == S_OK) value = v;
    return value;
}

// The room at 24 degrees with a 70-degree disc in the middle.
Scene HotDisc() { return Scene::Uniform(24).WithSpot({0.5, 0.5, 0.1, 70}); }

TEST(ClassesOnCamera, PickersReadTheScene) {
    CalibratedCamera c(Small());
    Start(c, HotDisc());
    OpTemp2Class& op = Classes(c);
    ASSERT_EQ(op.SetTempPickerCount(3), S_OK);
    TempPickerInfoHeader hottest = Picker(0, 2, 70, 50, 90, 70);
    TempPickerInfoHeader room = Picker(1, 1, 10, 10, 30, 30);
    // Around the disc, with the disc's pixels (and a pixel's margin) masked out.
    TempPickerInfoHeader around = Picker(2, 1, 55, 35, 105, 85);
    std::vector<uint8_t> mask(50 * 50, 1);
    for (int32_t y = 35; y < 85; ++y)
        for (int32_t x = 55; x < 105; ++x)
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if (c.Scene(x + dx, y + dy) > 30) mask[static_cast<size_t>((y - 35) * 50 + x - 55)] = 0;
    around.Mask = mask.data();
    around.MaskSize = static_cast<int32_t>(mask.size());
    for (TempPickerInfoHeader* h : {&hottest, &room, &around}) ASSERT_EQ(op.ConfigTempPicker(h), S_OK);
    c.Feed(4);
    EXPECT_NEAR(Latest(op, 0), 70.0, 0.2);
    EXPECT_NEAR(Latest(op, 1), 24.0, 0.1);
    EXPECT_NEAR(Latest(op, 2), 24.0, 0.1) << "the masked disc is left out";
    // Without the mask the same area reads far above the room.
    around.Mask = nullptr;
    ASSERT_EQ(op.ConfigTempPicker(&around), S_OK);
    c.Feed(2);
    EXPECT_GT(Latest(op, 2), 30.0);
}

std::vector<float> g_points;
void OnPoints(uint16_t, int32_t count, float* values) { g_points.assign(values, values + count); }

TEST(ClassesOnCamera, PointPickerBetweenPixelsInterpolates) {
    CalibratedCamera c(Small());
    Start(c, Scene::Gradient(10, 90));  // half a degree from one column to the next
    OpTemp2Class& op = Classes(c);
    const tagFCOORD points[] = {{50.5f, 60.0f}, {80.25f, 30.0f}};
    ASSERT_EQ(op.ConfigTempPickerEx(2, points, false), S_OK);
    ASSERT_EQ(op.SetCallback_OnTempPickerEx(OnPoints), S_OK);
    ASSERT_EQ(op.QueryTempPickerEx(), S_OK);
    g_points.clear();
    c.Feed();
    ASSERT_EQ(g_points.size(), 2u);
    // Between the chain's temperatures of the two pixels (to one raw step), and so between the
    // scene's.
    const std::vector<double> image = c.Temperatures();
    auto at = [&](int32_t x, int32_t y) { return image[static_cast<size_t>(y * c.Width() + x)]; };
    EXPECT_NEAR(g_points[0], (at(50, 60) + at(51, 60)) / 2, 0.051);
    EXPECT_NEAR(g_points[1], 0.75 * at(80, 30) + 0.25 * at(81, 30), 0.051);
    EXPECT_NEAR(g_points[0], (c.Scene(50, 60) + c.Scene(51, 60)) / 2, 0.15);
    EXPECT_NEAR(g_points[1], 0.75 * c.Scene(80, 30) + 0.25 * c.Scene(81, 30), 0.15);
    EXPECT_GT(std::fabs(at(50, 60) - at(51, 60)), 0.3) << "the two pixels differ";
}

struct AlarmCall {
    TAlarmState state;
    float value;
    uint16_t pifOut;  // the camera's output when the alarm was reported
};
std::vector<AlarmCall> g_alarms;
VirtualCamera* g_camera = nullptr;
void OnAlarm(uint16_t, int32_t, TAlarmState state, float value) {
    g_alarms.push_back({state, value, g_camera->Pif().out});
}
int g_snapshots = 0;
void OnSnapshot(uint16_t, SnapshotBuffer* snap) { g_snapshots += snap->TempBuffer != nullptr; }

// Output commands (0x5E) in the camera's HID log, as raw output values.
std::vector<uint16_t> PifOutputs(const VirtualCamera& camera) {
    std::vector<uint16_t> values;
    for (const auto& r : camera.ReceivedReports())
        if (r.size() >= 5 && r[1] == 0x5E) values.push_back(static_cast<uint16_t>((r[3] << 6) | (r[4] >> 2)));
    return values;
}

constexpr uint16_t AlarmVolts = 800;
constexpr uint16_t QuietVolts = 100;

TEST(ClassesOnCamera, AlarmFollowsAHotObjectThroughAPicker) {
    CalibratedCamera c(Small());
    // A 70-degree disc crossing the image once a second, 0.8 image widths a second.
    Start(c, Scene::MovingObject(Scene::Uniform(24), 70, 0.5, 0.06, 0.8));
    g_camera = c.camera.Get().get();
    g_alarms.clear();
    g_snapshots = 0;
    ASSERT_EQ(c.ip.SetCallback_OnSnapshot(OnSnapshot), S_OK);
    OpTemp2Class& op = Classes(c);
    ASSERT_EQ(op.SetCallback_OnAlarm(OnAlarm), S_OK);
    const int32_t l = 110, t = 50, r = 120, b = 70;
    TempPickerInfoHeader h = Picker(0, 2, l, t, r, b);
    h.AlarmHigh = 50;
    h.AlarmEnable = true;
    h.AlarmSnapshot = true;
    h.AlarmToPIF = true;
    ASSERT_EQ(op.ConfigTempPicker(&h), S_OK);
    op.SetAlarmToPIF_AlarmVoltage(AlarmVolts);
    op.SetAlarmToPIF_NoAlarmVoltage(QuietVolts);
    op.SetAlarmToPIF_Enable(true);
    c.Feed();
    c.camera->ClearReceivedReports();

    // Frame by frame, whether the scene has the object inside the picker.
    int entered = -1, left = -1;
    bool inside = false;
    for (int frame = 0; frame < 200 && left < 0; ++frame) {
        const size_t alarmsBefore = g_alarms.size();
        const int snapshotsBefore = g_snapshots;
        c.Feed();
        bool now = false;
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x) now = now || c.Scene(x, y) > 50;
        if (now && !inside) {
            entered = frame;
            ASSERT_EQ(g_alarms.size(), alarmsBefore + 1) << "the alarm begins in the frame the object enters";
            EXPECT_EQ(g_alarms.back().state, asHigh);
            EXPECT_EQ(g_snapshots, snapshotsBefore + 1) << "a snapshot when the alarm begins";
            EXPECT_EQ(c.camera->Pif().out, AlarmVolts) << "the output switches in the same frame";
        } else if (!now && inside) {
            left = frame;
            ASSERT_EQ(g_alarms.size(), alarmsBefore + 1);
            EXPECT_EQ(g_alarms.back().state, asNone);
            EXPECT_EQ(c.camera->Pif().out, QuietVolts);
        } else {
            EXPECT_EQ(g_alarms.size(), alarmsBefore) << "frame " << frame;
            EXPECT_EQ(g_snapshots, snapshotsBefore) << "frame " << frame;
        }
        inside = now;
    }
    ASSERT_GE(entered, 0);
    ASSERT_GT(left, entered);
    EXPECT_EQ(g_alarms.size(), 2u);
    EXPECT_NEAR(g_alarms[0].value, 70, 0.2);
    EXPECT_EQ(PifOutputs(*c.camera), (std::vector<uint16_t>{AlarmVolts, QuietVolts}));
}

TEST(ClassesOnCamera, AlarmOutputWaitsForTheOpenFlag) {
    CalibratedCamera c(Small());
    Start(c, HotDisc());
    OpTemp2Class& op = Classes(c);
    op.SetAlarmToPIF_AlarmVoltage(AlarmVolts);
    op.SetAlarmToPIF_NoAlarmVoltage(QuietVolts);
    op.SetAlarmToPIF_Enable(true);
    c.Feed();
    c.camera->ClearReceivedReports();
    // An alarm picker on the disc while the flag is closed.
    ASSERT_EQ(c.ip.SetFlag(fsFlagClose), S_OK);
    c.Feed(3);
    ASSERT_NE(c.ip.Global.FlagState, fsFlagOpen);
    TempPickerInfoHeader h = Picker(1, 2, 70, 50, 90, 70);
    h.AlarmHigh = 50;
    h.AlarmEnable = true;
    h.AlarmToPIF = true;
    ASSERT_EQ(op.ConfigTempPicker(&h), S_OK);
    c.Feed(10);
    EXPECT_TRUE(PifOutputs(*c.camera).empty()) << "nothing is sent while the flag is closed";
    ASSERT_EQ(c.ip.SetFlag(fsFlagOpen), S_OK);
    // The frames report the flag opening and then open; the output follows in the first open one.
    int frames = 0;
    for (; frames < 100; ++frames) {
        c.Feed();
        if (c.ip.Global.FlagState == fsFlagOpen) break;
        EXPECT_TRUE(PifOutputs(*c.camera).empty()) << "nothing is sent while the flag moves";
    }
    ASSERT_LT(frames, 100);
    EXPECT_EQ(PifOutputs(*c.camera), (std::vector<uint16_t>{AlarmVolts}));
    // Configuring the process interface sends the output again.
    PIFConfigStruct pif{};
    ASSERT_EQ(c.ip.ConfigPIF(&pif), S_OK);
    EXPECT_EQ(PifOutputs(*c.camera), (std::vector<uint16_t>{AlarmVolts, AlarmVolts}));
    // A new alarm voltage is sent at the next frame although the state stays; the forced alarm
    // holds the output when the picker's alarm ends.
    op.SetAlarmToPIF_AlarmVoltage(900);
    c.Feed();
    EXPECT_EQ(c.camera->Pif().out, 900);
    op.SetAlarmToPIF_Active(true);
    c.sensor.SetScene(Scene::Uniform(24));
    c.Feed(3);
    EXPECT_EQ(op.Pickers[1].AlarmLevel, 0);
    EXPECT_EQ(c.camera->Pif().out, 900);
    op.SetAlarmToPIF_Active(false);
    c.Feed();
    EXPECT_EQ(c.camera->Pif().out, QuietVolts);
    EXPECT_EQ(PifOutputs(*c.camera), (std::vector<uint16_t>{AlarmVolts, AlarmVolts, 900, QuietVolts}));
}

// Found by an independent check: the manager's output step without force took the
// pending send of a new voltage with it, so the camera kept the old voltage. A change stays
// pending until it has gone out.
TEST(ClassesOnCamera, ANewVoltageIsSentAlsoAfterAnOutputStepWithoutForce) {
    CalibratedCamera c(Small());
    Start(c, HotDisc());
    OpTemp2Class& op = Classes(c);
    TempPickerInfoHeader h = Picker(1, 2, 70, 50, 90, 70);
    h.AlarmHigh = 50;
    h.AlarmEnable = true;
    h.AlarmToPIF = true;
    ASSERT_EQ(op.ConfigTempPicker(&h), S_OK);
    op.SetAlarmToPIF_AlarmVoltage(AlarmVolts);
    op.SetAlarmToPIF_NoAlarmVoltage(QuietVolts);
    op.SetAlarmToPIF_Enable(true);
    c.Feed(5);
    ASSERT_EQ(c.camera->Pif().out, AlarmVolts);
    c.camera->ClearReceivedReports();
    for (const bool betweenFrames : {true, false}) {
        SCOPED_TRACE(betweenFrames ? "the step between frames" : "the step after a frame");
        const uint16_t volts = betweenFrames ? 900 : 950;
        ASSERT_EQ(op.SetAlarmToPIF_AlarmVoltage(volts), S_OK);
        if (!betweenFrames) c.Feed();
        ASSERT_EQ(op.CheckAllAlarmsToPIF(false), S_OK);
        c.Feed(2);
        EXPECT_EQ(c.camera->Pif().out, volts);
    }
    EXPECT_EQ(PifOutputs(*c.camera), (std::vector<uint16_t>{900, 950})) << "each change once";
}

struct RangeCall {
    float min;
    float max;
};
std::vector<RangeCall> g_ranges;
void OnRange(uint16_t, float min, float max) { g_ranges.push_back({min, max}); }

// A scene of two halves at lo and hi degrees.
Scene Halves(double lo, double hi) {
    return Scene([lo, hi](const ScenePoint& p) { return p.x < p.width / 2 ? lo : hi; });
}

TEST(ClassesOnCamera, AutomaticRangeFollowsTheSceneInEachMode) {
    struct Case {
        uint8_t mode;
        Scene first;
        float lo1, hi1;
        Scene second;
        float lo2, hi2;
    };
    const Case cases[] = {
        {2, HotDisc(), 24, 70, Scene::Uniform(24).WithSpot({0.5, 0.5, 0.1, 90}), 24, 90},
        {3, Halves(30, 50), 30, 50, Halves(30, 70), 30, 70},
        {4, Halves(35, 45), 25, 55, Halves(35, 55), 15, 75},
    };
    for (const Case& k : cases) {
        CalibratedCamera c(Small());
        Start(c, k.first);
        OpTemp2Class& op = Classes(c);
        g_ranges.clear();
        ASSERT_EQ(op.SetCallback_OnTempRangeChanged(OnRange), S_OK);
        ASSERT_EQ(op.SetAutoRangeMode(k.mode), S_OK);
        // A bound that has moved in by more than this follows the scene.
        ASSERT_EQ(op.SetTempRangeTolerance(0.2f), S_OK);
        float lo = 0, hi = 0, lastLo = 0, lastHi = 0;
        size_t changes = 0;
        op.GetMinMax(&lastLo, &lastHi);
        auto feed = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                c.Feed();
                op.GetMinMax(&lo, &hi);
                changes += lo != lastLo || hi != lastHi;
                lastLo = lo;
                lastHi = hi;
            }
        };
        feed(10);
        EXPECT_NEAR(lo, k.lo1, 0.35) << "mode " << int(k.mode);
        EXPECT_NEAR(hi, k.hi1, 0.35) << "mode " << int(k.mode);
        c.sensor.SetScene(k.second);
        feed(10);
        EXPECT_NEAR(lo, k.lo2, 0.35) << "mode " << int(k.mode);
        EXPECT_NEAR(hi, k.hi2, 0.35) << "mode " << int(k.mode);
        EXPECT_EQ(g_ranges.size(), changes) << "one call for each change, mode " << int(k.mode);
        for (size_t i = 1; i < g_ranges.size(); ++i)
            EXPECT_TRUE(g_ranges[i].min != g_ranges[i - 1].min || g_ranges[i].max != g_ranges[i - 1].max);
        EXPECT_GE(changes, 2u);
    }
}

TEST(ClassesOnCamera, ManagerRecomputesTheClassFactorsAfterRangeAndTableChanges) {
    CalibratedCamera c(Small());
    ASSERT_EQ(c.SetUp(-20, 100), 0);
    OpTemp2Class& op = Classes(c);
    ASSERT_EQ(op.SetMinMax(20, 80), S_OK);
    // 240 classes over 20..80 degrees: 600 raw steps in tenths, 6000 in hundredths, 60 in degrees.
    const int32_t tenths = 240 * 65536 / 600;
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t factor;
    };
    const Case cases[] = {
        {"SetTempRangeDecimal", [&] { c.ip.SetTempRangeDecimal(2); }, 240 * 65536 / 6000},
        {"SetTempRange", [&] { c.ip.SetTempRange(-20, 100, 0); }, 240 * 65536 / 60},
        {"SetOpticsAndTemprange", [&] { c.ip.SetOpticsAndTemprange(CalibrationSet::Fov, -20, 100); }, tenths},
        {"SetTemperatureTable", [&] { c.SetTable(); }, tenths},
    };
    for (const Case& k : cases) {
        op.ColorFactor = 1;  // stale
        k.call();
        EXPECT_EQ(op.ColorFactor, k.factor) << k.what;
    }
}

std::vector<int16_t> g_classes;
void OnClassFrame(uint16_t, FrameBuffer* frame) {
    const auto* p = static_cast<const int16_t*>(frame->data);
    g_classes.assign(p, p + 160 * 120);
}

// Every live configuration word has the class stage: plain, full-rate measurement (the class
// image then comes through the frame reducer below it), with the colour stage, and recording.
TEST(ClassesOnCamera, ClassImageThroughTheManagersCallbackAndReader) {
    for (int32_t flags : {0x001, 0x011, 0x021, 0x003, 0x007}) {
        ImgProcConfig callbacks{};
        callbacks.OnFrame[ipdtColorClass] = OnClassFrame;
        CalibratedCamera c(Small(), flags, &callbacks);
        Start(c, HotDisc(), 0.0);
        ASSERT_EQ(c.Width(), 160);
        ASSERT_EQ(c.Height(), 120);
        OpTemp2Class& op = Classes(c);
        ASSERT_EQ(op.SetMinMax(20, 80), S_OK);
        g_classes.clear();
        c.Feed();
        ASSERT_EQ(g_classes.size(), 160u * 120u) << "flags " << flags;
        std::vector<int16_t> read(g_classes.size());
        ASSERT_EQ(c.ip.GetCurrentBuffer(ipdtColorClass, static_cast<int32_t>(read.size() * 2), read.data()), S_OK);
        EXPECT_EQ(read, g_classes) << "flags " << flags;
        EXPECT_EQ(g_classes[60 * 160 + 80], 200) << "70 degrees in 20..80: 5/6 of 240, flags " << flags;
        EXPECT_EQ(g_classes[10 * 160 + 10], 16) << "24 degrees, flags " << flags;
        FrameConfig fc{};
        ASSERT_EQ(c.ip.GetConfig(ipdtColorClass, &fc), S_OK);
        EXPECT_EQ(fc.BitCount, 16);
    }
}

}  // namespace
