// The metadata stage: temperature substitutes, the values kept for the host, and the PIF triggers.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "OpDev.h"
#include "SourceTestSupport.h"

namespace {

// Global because the callbacks get no pointer to the fixture. SetUp empties both lists;
// g_snapshots is reset by the one test that reads it.
std::vector<std::pair<uint16_t, bool>> g_analog;
std::vector<std::pair<uint16_t, bool>> g_digital;
int g_snapshots = 0;

void OnAnalog(uint16_t img, bool active) { g_analog.emplace_back(img, active); }
void OnDigital(uint16_t img, bool active) { g_digital.emplace_back(img, active); }
void OnSnapshot(uint16_t, SnapshotBuffer*) { ++g_snapshots; }

// The metadata stage behind a root whose input metadata the test writes.
struct Stage : ::testing::Test {
    // The order of the members matters: config points to fc, input is built from config, and
    // device and md keep to the order of the chain and take the address of global.
    GlobalVars global{};
    FrameConfig fc{8, 4, 16, 400000};
    BufferConfig config{&fc};
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
    OpDevice device{nullptr, opDevice, L"# Device", &global};
    OpMetadata md{&device, opMD, L"# Metadata", &global};

    void SetUp() override {
        g_analog.clear();
        g_digital.clear();
        global.ImgIndex = 3;
        global.IsLive = true;
        *input->metadata = FrameMetadata{};
        // -100 stands for a temperature the frame does not have. A test overwrites the ones it
        // wants to be present.
        input->metadata->TempChip = input->metadata->TempFlag = input->metadata->TempBox = -100.0f;
        ASSERT_EQ(device.InitStart(&input), S_OK);
    }
    void TearDown() override { OpBase::ReleaseBuffer(&input); }

    // One frame with this PIF input; whether it asked for a snapshot.
    bool Frame(uint16_t pifIn) {
        input->metadata->PIFin = pifIn;
        // Cleared before each frame, so the result tells what this frame asked for and not an
        // earlier one.
        global.DoSnapshot = false;
        EXPECT_EQ(device.Process(), S_OK);
        return global.DoSnapshot;
    }
};

}  // namespace

TEST_F(Stage, PassesTheFrameAndSubstitutesMissingTemperatures) {
    for (int i = 0; i < 32; ++i) reinterpret_cast<uint16_t*>(input->data)[i] = static_cast<uint16_t>(i * 3);
    input->metadata->TempFlag = 21.5f;
    input->metadata->CounterHW = 77;
    // One word carries both inputs: bit 15 is the digital level, and 0x155 below it is the analog
    // value.
    EXPECT_FALSE(Frame(0x8000 | 0x155));
    EXPECT_EQ(md.Buffer->config->DataType, ipdtEnergy);
    // The pixels are handed on as they are, without a copy; the metadata is the stage's own.
    EXPECT_EQ(md.Buffer->data, input->data);
    // The stage needs its own record because the substitutes are written there, while the input
    // keeps its -100.
    EXPECT_NE(md.Buffer->metadata, input->metadata);
    const FrameMetadata& out = *md.Buffer->metadata;
    // Neither the frame nor a camera supplies the chip and box temperatures here, so 35 is used;
    // the flag temperature was given and stays.
    EXPECT_EQ(out.TempChip, 35.0f);
    EXPECT_EQ(out.TempBox, 35.0f);
    EXPECT_EQ(out.TempFlag, 21.5f);
    float t = 0;
    EXPECT_EQ(md.GetTempChip(&t), S_OK);
    EXPECT_EQ(t, 35.0f);
    EXPECT_EQ(md.GetTempFlag(&t), S_OK);
    EXPECT_EQ(t, 21.5f);
    EXPECT_EQ(md.GetTempBox(nullptr), E_POINTER);
    // The kept counter is the hardware one, CounterHW; the frame's own Counter is 0 here.
    EXPECT_EQ(md.m_Counter, 77u);
    EXPECT_EQ(md.m_PifIn, 0x155);
    EXPECT_TRUE(md.m_PifInDig);
    EXPECT_EQ(md.SetCallback_OnPIFIn(nullptr), E_POINTER);
    EXPECT_EQ(md.SetCallback_OnPIFInDig(nullptr), E_POINTER);
}

TEST_F(Stage, SnapshotTriggerFiresOnTheActiveEdge) {
    struct Case {
        const char* what;
        bool digital;
        bool lowActive;
        std::vector<uint16_t> inputs;
        std::vector<bool> snapshots;
    };
    const Case cases[] = {
        {"digital, active high", true, false, {0, 0x8000, 0x8000, 0, 0x8000}, {false, true, false, false, true}},
        // The trigger starts low: a first low frame is no change, the first high one is.
        {"digital, active low", true, true, {0, 0x8000, 0, 0}, {false, false, true, false}},
        {"analog over 500", false, false, {500, 501, 900, 500, 501}, {false, true, false, false, true}},
        {"analog under 500, low active", false, true, {900, 500, 100, 501}, {false, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stage lives through the whole loop and remembers the last level. The first case ends
        // high; without this line the first low frame of the second case would count as a falling
        // edge and fire.
        md.TriggerSnapshot = false;
        global.PifConfig = PIFConfigStruct{};
        global.PifConfig.PifInThreshold = 500;
        if (c.digital) {
            global.PifConfig.PifInDigitalMode = pifmSnapshot;
            global.PifConfig.PifInDigitalLowActive = c.lowActive;
        } else {
            global.PifConfig.PifInMode = pifmSnapshot;
            global.PifConfig.PifInLowActive = c.lowActive;
        }
        // A snapshot needs a change into the active state, not the state itself. The analog level
        // is high only above the threshold: 500 is low and 501 is high, so low active fires on the
        // step from 900 to 500.
        for (size_t i = 0; i < c.inputs.size(); ++i) EXPECT_EQ(Frame(c.inputs[i]), c.snapshots[i]) << i;
    }
}

TEST_F(Stage, RecordingAndLineScanningCallbacksFireOncePerLevelChange) {
    md.SetCallback_OnPIFIn(OnAnalog);
    md.SetCallback_OnPIFInDig(OnDigital);
    global.PifConfig.PifInMode = pifmRecording;
    global.PifConfig.PifInThreshold = 500;
    global.PifConfig.PifInDigitalMode = pifmLinescanner;
    global.PifConfig.PifInDigitalLowActive = true;
    // Analog levels are high, high, low, low, high, high, high: three changes. The digital input
    // is low for four frames, high for two and low again: two changes. The initial low digital
    // frames report nothing.
    for (uint16_t in : {501, 501, 500, 500, 0x8000 | 600, 0x8000 | 600, 600}) Frame(in);
    using Events = std::vector<std::pair<uint16_t, bool>>;
    EXPECT_EQ(g_analog, (Events{{3, true}, {3, false}, {3, true}}));
    // Low-active digital input: going high is "inactive", going low again "active".
    EXPECT_EQ(g_digital, (Events{{3, false}, {3, true}}));
    EXPECT_FALSE(global.DoSnapshot);
}

TEST_F(Stage, PlaybackKeepsOnlyLineScanning) {
    md.SetCallback_OnPIFIn(OnAnalog);
    md.SetCallback_OnPIFInDig(OnDigital);
    global.IsLive = false;
    global.PifConfig.PifInDigitalMode = pifmSnapshot;
    global.PifConfig.PifInMode = pifmRecording;
    global.PifConfig.PifInThreshold = 10;
    // Both inputs are active, yet neither a snapshot nor a recording is triggered from a played
    // back file.
    EXPECT_FALSE(Frame(0x8000 | 500));
    EXPECT_TRUE(g_analog.empty());
    global.PifConfig.PifInMode = pifmLinescanner;
    global.PifConfig.PifInDigitalMode = pifmRecording;
    // The input is the same as before, but line scanning still sees a change: the ignored frame
    // did not use it up.
    Frame(0x8000 | 500);
    EXPECT_EQ(g_analog.size(), 1u);
    EXPECT_TRUE(g_digital.empty());
}

TEST_F(Stage, WithoutFrameTemperaturesTheCameraIsAsked) {
    ScopedVirtualCamera camera(LiveCamera::Serial, 21, 2213);
    VirtualCamera::Temperatures t;
    t.chip = 33.0;
    t.flag = 29.0;
    camera->SetTemperatures(t);
    ImagerHID hid;
    // The HID connection is opened to the virtual camera through its vendor, product and serial,
    // so the camera must exist first.
    ASSERT_EQ(hid.Init(VirtualCamera::Vendor, VirtualCamera::Product, LiveCamera::Serial), 0);
    global.HID = &hid;
    float value = 0;
    // No frame has been processed yet, so the getter asks the camera and also keeps the answer in
    // m_TempFlag.
    EXPECT_EQ(md.GetTempFlag(&value), S_OK);
    EXPECT_NEAR(value, 29.0f, 0.02f);
    EXPECT_EQ(md.m_TempFlag, value);
    // Once a frame delivered a value it is the one returned.
    input->metadata->TempChip = 12.0f;
    Frame(0);
    EXPECT_EQ(md.GetTempChip(&value), S_OK);
    // The frame's 12 wins over the 33 the camera would report.
    EXPECT_EQ(value, 12.0f);
    // hid ends with this function, while the fixture and its global live on through TearDown; the
    // pointer must not outlast its target.
    global.HID = nullptr;
}

// The whole road: the camera's digital input edge reaches the manager's snapshot.
TEST(MetadataChain, CameraInputEdgeTakesOneSnapshot) {
    // This test does not use the Stage fixture, so it resets the counter itself.
    g_snapshots = 0;
    LiveCamera live(21, LayoutOf(160, 121, 120));
    ASSERT_EQ(live.Init(), S_OK);
    live.ip.SetCallback_OnSnapshot(OnSnapshot);
    PIFConfigStruct pif{};
    pif.PifInDigitalMode = pifmSnapshot;
    pif.PifInDigitalLowActive = false;
    ASSERT_EQ(live.ip.ConfigPIF(&pif), S_OK);
    for (int i = 0; i < 3; ++i) live.Feed();
    EXPECT_EQ(g_snapshots, 0);
    live.camera->SetPifInputs(0, true);
    // The input stays high over three frames, but only the rising edge counts, so one snapshot is
    // taken.
    for (int i = 0; i < 3; ++i) live.Feed();
    EXPECT_EQ(g_snapshots, 1);
    live.camera->SetPifInputs(0, false);
    for (int i = 0; i < 3; ++i) live.Feed();
    EXPECT_EQ(g_snapshots, 1);
    // The low level has reached the stage, so the unchanged count means that the falling edge was
    // seen and ignored.
    EXPECT_FALSE(live.Metadata()->m_PifInDig);
}
