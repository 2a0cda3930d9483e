// The virtual camera's own behaviour that the frame side relies on: the shutter flag state
// machine, bias values applied with the flag, and the status record layout.
#include <vector>

#include "CameraTestSupport.h"
#include "HIDDevice.h"
#include "SourceMetadata.h"

namespace {

// Records the state after each single frame, so the first entry is the state one frame from now
// and not the present one. The camera is left that many frames further on.
std::vector<TFlagState> FlagStates(VirtualCamera& camera, int frames) {
    std::vector<TFlagState> states;
    for (int i = 0; i < frames; ++i) {
        camera.AdvanceFrames(1);
        states.push_back(camera.FlagState());
    }
    return states;
}

// Commands go through the host's HIDDevice and their effect is read directly from the camera
// object, so both ends of the connection are covered.
class VirtualCameraFlagTest : public VirtualCameraTest {
protected:
    void SetUp() override {
        camera = AddCamera(1, 20);
        DEVICE_DESCRIPTION desc{};
        desc.vid = VirtualCamera::Vendor;
        desc.pid = VirtualCamera::Product;
        ASSERT_TRUE(device.OpenHIDDevice(&desc));
    }
    std::shared_ptr<VirtualCamera> camera;
    HIDDevice device;
};

TEST_F(VirtualCameraFlagTest, FlagCycleRunsClosingCloseOpening) {
    ASSERT_EQ(device.SteuerFlagCycle(5), 0);
    // The command itself starts the closing, before any frame has passed.
    EXPECT_EQ(camera->FlagState(), fsFlagClosing);
    std::vector<TFlagState> expected = {fsFlagClosing};
    expected.insert(expected.end(), 5 + VirtualCamera::FlagExtraCloseFrames, fsFlagClose);
    // The list has 10 + FlagExtraCloseFrames entries: one closing, 5 plus the extra ones closed,
    // two opening and two open. The second open entry shows that the cycle has ended and does not
    // restart.
    expected.insert(expected.end(), {fsFlagOpening, fsFlagOpening, fsFlagOpen, fsFlagOpen});
    EXPECT_EQ(FlagStates(*camera, static_cast<int>(expected.size())), expected);
    EXPECT_EQ(camera->FlagCycleCount(), 5);

    // 9 is no flag state, so a call that returned 0 without writing the state would be noticed.
    uint8_t state = 9;
    ASSERT_EQ(device.GetFlag(&state), 0);
    EXPECT_EQ(state, fsFlagOpen);
}

TEST_F(VirtualCameraFlagTest, SetFlagHoldsTheFlagClosedUntilOpened) {
    ASSERT_EQ(device.SetFlag(true), 0);
    // 100 frames are far more than the five-frame cycle above holds the flag for, so a timed
    // reopening would show.
    camera->AdvanceFrames(100);
    EXPECT_EQ(camera->FlagState(), fsFlagClose);
    uint8_t state = 9;
    ASSERT_EQ(device.GetFlag(&state), 0);
    EXPECT_EQ(state, fsFlagClose);
    ASSERT_EQ(device.SetFlag(false), 0);
    EXPECT_EQ(FlagStates(*camera, 3),
              (std::vector<TFlagState>{fsFlagOpening, fsFlagOpen, fsFlagOpen}));
}

// Ten frames at 0.01 and 0.1 degrees each raise the chip by 0.1 and the housing from 20.0 to 21.0.
// Flag and housing start equal, so the gap between them at the end comes from the flag's lag.
TEST_F(VirtualCameraFlagTest, AutomaticFlagPeriodAndDrift) {
    camera->SetAutoFlagPeriod(10);
    camera->SetTemperatureDrift(0.01, 0.1);
    VirtualCamera::Temperatures start;
    start.flag = start.housing = 20.0;
    camera->SetTemperatures(start);
    // Nine frames of a period of ten must leave the flag open; the tenth starts the closing.
    camera->AdvanceFrames(9);
    EXPECT_EQ(camera->FlagState(), fsFlagOpen);
    camera->AdvanceFrames(1);
    EXPECT_EQ(camera->FlagState(), fsFlagClosing);
    const VirtualCamera::Temperatures t = camera->GetTemperatures();
    EXPECT_NEAR(t.chip, start.chip + 0.1, 1e-9);
    EXPECT_NEAR(t.housing, 21.0, 1e-9);
    EXPECT_GT(t.flag, 20.0);  // follows the housing, behind it
    EXPECT_LT(t.flag, 21.0);
    EXPECT_EQ(camera->FrameCounter(), 10u);
}

TEST(VirtualCameraBias, FlagSynchronisedValuesApplyAtOnceBeforeRevision20) {
    VirtualCamera camera(1, 19, 1900);
    // The last two bytes carry a 12-bit value at the top of a big-endian word: 0x1230 shifted
    // right by 4 is 0x123. No frame is advanced before the check, which is what applying at once
    // means.
    const uint8_t skim[] = {0x34, 0x58, 0x11, 0x12, 0x30};
    ASSERT_EQ(camera.HidWrite(camera.PlugGeneration(), skim, sizeof(skim)), 5);
    EXPECT_EQ(camera.Skim(), 0x123);
}

TEST(VirtualCameraRecord, StatusRecordLayout) {
    VirtualCamera camera(1, 19, 0x0812);
    // Four different bytes, so that a wrong byte order in the record cannot go unnoticed.
    camera.SetFrameCounter(0xA1B2C3D4);
    camera.SetPifInputs(0x3FFF, true);
    camera.SetVariantFlag(true);
    VirtualCamera::Temperatures temps;
    temps.chip = 35.0;
    camera.SetTemperatures(temps);

    _SOURCE_METADATA hid, frame;
    // Both records are filled from the same camera state; the codec argument is the one difference
    // between the calls.
    camera.FillStatusRecord(reinterpret_cast<uint8_t*>(&hid), SimTemperatureCodec::chipForHid);
    camera.FillStatusRecord(reinterpret_cast<uint8_t*>(&frame), SimTemperatureCodec::chipForFrame);
    EXPECT_EQ(SourceMetadataBE32(hid.FrameCounter), 0xA1B2C3D4u);
    // The 14-bit input sits in the upper bits of its word: 0x3FFF is stored as 0xFFFC, plus
    // whatever the two low bits hold.
    EXPECT_EQ(SourceMetadataBE16(hid.PifIn) >> 2, 0x3FFF);
    EXPECT_EQ(SourceMetadataLE16(hid.FwCypVers), 0x0812);
    EXPECT_EQ(hid.Handling[0], SOURCE_METADATA_DIGITAL_PIF_IN | SOURCE_METADATA_VARIANT_FLAG);
    EXPECT_EQ(hid.FlagState, fsFlagOpen);
    // Below revision 20 the frame record scales the chip value with 3300 instead of 3000.
    const int32_t aHid = (SourceMetadataLE16(hid.TempChip) * 3000) >> 12;
    // The raw values differ but the scaled ones must agree. For example, a raw 1100 times 3000 and
    // a raw 1000 times 3300 both give 3300000, which is 805 after the shift by 12.
    const int32_t aFrame = (SourceMetadataLE16(frame.TempChip) * 3300) >> 12;
    EXPECT_EQ(aHid, aFrame);
    EXPECT_NEAR(HIDDevice::ConvertTempC(19, hid.TempChip[0], hid.TempChip[1]), 35.0, 0.03);
}

}  // namespace
