// Camera control: lookup, lifetime, cached settings and the conversions between physical values
// and device values.
#include <cstring>
#include <functional>
#include <memory>

#include "CameraTestSupport.h"
#include "ImagerHID.h"

namespace {

// Exercises the imager and its transport against virtual cameras, comparing three views of each
// action: the exact reports the camera received, the state the camera took from them and the value
// the imager keeps. Each test registers its cameras first, since Init and the lookup search the
// registered devices, and in order of registration when several match. Tests that compare the
// report log usually clear it after Init, which sends a power-on of its own. Several conversions
// are checked in both directions, so a changed formula has to stay consistent between setter and
// getter.
constexpr uint32_t kVid = VirtualCamera::Vendor;
constexpr uint32_t kPid = VirtualCamera::Product;

// Another HID device of the machine, listed before the cameras, with a non-numeric serial.
std::shared_ptr<VirtualCamera> AddKeyboard() {
    // The 273 passed here comes back as the device version in the lookup test.
    auto keyboard = std::make_shared<VirtualCamera>(0, 273, 0);
    VirtualCamera::UsbIdentity id;
    id.vendor = 0x046D;
    id.product = 0xC52B;
    id.serial = L"KB-12";
    id.manufacturer = L"Keys Inc.";
    id.product_name = L"Keyboard";
    // The identity is set before registration, so the device is never listed under the camera's
    // vendor and product.
    keyboard->SetIdentity(id);
    VirtualCameraRegistry::Add(keyboard);
    return keyboard;
}

// Adds no state: tests register their own cameras because they need different revisions, serials
// and numbers of devices.
class ImagerHIDTest : public VirtualCameraTest {};

TEST_F(ImagerHIDTest, LookupByVendorProductAndSerial) {
    auto keyboard = AddKeyboard();
    auto first = AddCamera(111, 19, 1900);
    auto second = AddCamera(222, 21, 2300);

    // Without a serial the first match wins: the keyboard is skipped for its vendor and product,
    // and camera 111 was registered before 222.
    ImagerHID any;
    ASSERT_EQ(any.Init(kVid, kPid), 0);
    EXPECT_EQ(any.GetSerialNumber(), 111u);
    EXPECT_EQ(any.GetHardwareRev(), 19);
    // The count is 1 although two cameras match, so it can't be used as the number of cameras
    // present.
    EXPECT_EQ(any.m_uiCount, 1u);
    EXPECT_STREQ(any.GetProduct(), L"Virtual thermal camera");

    ImagerHID bySerial;
    ASSERT_EQ(bySerial.Init(kVid, kPid, 222), 0);
    EXPECT_EQ(bySerial.GetSerialNumber(), 222u);
    EXPECT_EQ(bySerial.GetHardwareRev(), 21);
    EXPECT_EQ(bySerial.GetFirmwareRev(), 2300);

    ImagerHID missing;
    // An unknown serial fails; it does not fall back to another camera with the same vendor and
    // product.
    EXPECT_EQ(missing.Init(kVid, kPid, 333), -1);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(keyboard->ReceivedReports().empty());

    // Vendor and product 0 are wildcards for the lookup: the first device of the machine,
    // whose serial string is not a number.
    HIDComm comm;
    DEVICE_DESCRIPTION desc{};
    EXPECT_EQ(comm.get_device_info(&desc), 0);
    EXPECT_EQ(desc.vid, 0x046Du);
    EXPECT_EQ(desc.serial_number, 0u);
    EXPECT_EQ(desc.version, 273u);
    EXPECT_STREQ(desc.manufacturer, L"Keys Inc.");
    EXPECT_EQ(desc.count, 1u);
    // ... but not for opening.
    DEVICE_DESCRIPTION open{};
    open.vid = kVid;
    // The product is still 0 here. The refused open leaves the buffer length at 0, and the lengths
    // are available once the open succeeds.
    EXPECT_FALSE(comm.open_device(&open));
    EXPECT_EQ(comm.get_send_buffer_len(), 0);
    open.pid = kPid;
    open.serial_number = 222;
    EXPECT_TRUE(comm.open_device(&open));
    EXPECT_EQ(comm.get_send_buffer_len(), 41);
    EXPECT_EQ(comm.get_receive_buffer_len(), 64);
    EXPECT_EQ(comm.get_hardware_rev(), 21);
}

TEST_F(ImagerHIDTest, InitPowersOnAndDestructorLeavesTheSensorOff) {
    auto camera = AddCamera(4711, 20);
    {
        ImagerHID imager;
        ASSERT_EQ(imager.Init(kVid, kPid, 4711), 0);
        EXPECT_TRUE(camera->PowerOn());
        EXPECT_TRUE(imager.GetPowerEnable());
        EXPECT_EQ(camera->ReceivedReports(), ReportLog{OutputReport({0x34, 0x40, 0x01})});
        ASSERT_EQ(imager.SetBiasEnable(true), 0);
        ASSERT_EQ(imager.SetSkim(0x456), 0);
        ASSERT_EQ(imager.SetFid(0x789), 0);
        EXPECT_TRUE(camera->BiasEnabled());
        EXPECT_EQ(camera->Skim(), 0x456);
        EXPECT_EQ(camera->Fid(), 0x789);
        // Cleared last in the scope, so the log then holds only what the destructor sends at the
        // closing brace.
        camera->ClearReceivedReports();
    }
    // The order is part of the check: bias values go to 0 before the power goes off. Skim and FID
    // appear twice because switching the bias off sends them again even though they are already 0,
    // unlike their own setters, which drop an unchanged value.
    const ReportLog expected = {
        OutputReport({0x34, 0x58, 0x12, 0x00, 0x00}),  // FID 0
        OutputReport({0x34, 0x58, 0x10, 0x00, 0x00}),  // skim 0
        OutputReport({0x34, 0x58, 0x10, 0x00, 0x00}),  // bias off: skim, FID, then the bias
        OutputReport({0x34, 0x58, 0x12, 0x00, 0x00}),
        OutputReport({0x4D, 0x13, 0x05, 0x00, 0x00, 0x00, 0x00}),
        OutputReport({0x34, 0x40, 0x00}),              // power off
    };
    EXPECT_EQ(camera->ReceivedReports(), expected);
    EXPECT_FALSE(camera->PowerOn());
    EXPECT_FALSE(camera->BiasEnabled());
}

TEST_F(ImagerHIDTest, ClosedImagerSendsNothing) {
    auto camera = AddCamera(4711, 20);
    {
        ImagerHID imager;
        EXPECT_EQ(imager.SetFlag(fsFlagClose), -1);
        EXPECT_EQ(imager.SetTecA(100), -1);
        EXPECT_EQ(imager.GetTecA(), 100);  // the cache still holds the value
        EXPECT_FLOAT_EQ(imager.GetTempBox(), -100.0f);
    }
    // Checked after the scope ends, so it covers the destructor as well: an imager that was never
    // opened sends no power-off.
    EXPECT_TRUE(camera->ReceivedReports().empty());
}

TEST_F(ImagerHIDTest, TemperatureReadingsCarryTheCalibrationCoefficients) {
    auto camera = AddCamera(4712, 21);
    VirtualCamera::Temperatures t;
    t.chip = 30.0;
    t.flag = 25.5;  // revision 21 reads 1/128 degree: flag and housing exactly
    t.housing = 24.25;
    camera->SetTemperatures(t);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid, 4712), 0);
    imager.TempFlagOffset = 0.4f;
    imager.TempBoxOffset = -0.3f;
    imager.TempChipFactor = 1.5f;
    imager.TempChipOffset = 0.5f;
    // 25.5 + 0.4 = 25.9, and for the housing 24.25 - 0.3 = 23.95.
    EXPECT_NEAR(imager.GetTempFlag(), 25.9, 1e-4);
    EXPECT_NEAR(imager.GetTempBox(), 23.95, 1e-4);
    // The factor also stretches the step of the chip code, so the tolerance is multiplied by 1.5
    // too.
    EXPECT_NEAR(imager.GetTempChip(), 30.0 * 1.5 + 0.5, 1.5 * 0.03);  // one step of the chip code
}

// The camera needs 10 ms before each TEC, bias and bias-enable command; the sensor power command
// goes out at once, so it marks the time the setter was called.
TEST_F(ImagerHIDTest, SettersPauseBeforeTheirCommand) {
    auto camera = AddCamera(4713, 20);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid, 4713), 0);
    struct Setter {
        const char* name;
        std::function<int32_t()> call;
    };
    // The bias values must differ from each other. SetSkim_WaitForFlag(1234) after SetSkim(1234)
    // would send nothing, and the gap measured would then belong to other commands.
    const Setter setters[] = {
        {"SetTecEnable", [&] { return imager.SetTecEnable(true); }},
        {"SetTempTec", [&] { return imager.SetTempTec(30.0f); }},
        {"SetTecA", [&] { return imager.SetTecA(100); }},
        {"SetTecB", [&] { return imager.SetTecB(200); }},
        {"SetTecC", [&] { return imager.SetTecC(300); }},
        {"SetTecD", [&] { return imager.SetTecD(400); }},
        {"SetSkim", [&] { return imager.SetSkim(1234); }},
        {"SetSkim_WaitForFlag", [&] { return imager.SetSkim_WaitForFlag(1235); }},
        {"SetFid", [&] { return imager.SetFid(2222); }},
        {"SetFid_WaitForFlag", [&] { return imager.SetFid_WaitForFlag(2223); }},
        {"SetBiasEnable", [&] { return imager.SetBiasEnable(true); }},
    };
    for (const Setter& s : setters) {
        ASSERT_EQ(imager.SetPowerEnable(true), 0);
        ASSERT_EQ(s.call(), 0) << s.name;
        const auto times = camera->ReceivedReportTimes();
        ASSERT_GE(times.size(), 2u);
        // Compares the last two reports, normally the power command and the setter's own. For a
        // setter that sends several reports it is the gap between its last two.
        EXPECT_GE(times.back() - times[times.size() - 2], std::chrono::milliseconds(10)) << s.name;
    }
}

TEST_F(ImagerHIDTest, BiasSettersSendOnlyChangedValues) {
    auto camera = AddCamera(10, 20);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid), 0);
    camera->ClearReceivedReports();

    EXPECT_EQ(imager.SetSkim(0x300), 0);
    EXPECT_EQ(imager.SetSkim(0x300), 0);
    // Both forms of the setter share one cached value, so the flag-synchronised one also drops
    // 0x300.
    EXPECT_EQ(imager.SetSkim_WaitForFlag(0x300), 0);
    EXPECT_EQ(imager.SetSkim_WaitForFlag(0x301), 0);
    EXPECT_EQ(imager.SetFid(0), 0);  // equal to the initial value
    EXPECT_EQ(imager.SetFid_WaitForFlag(0xABC), 0);
    EXPECT_EQ(imager.GetSkim(), 0x301);
    EXPECT_EQ(imager.GetFid(), 0xABC);
    // Six calls give three reports. The 12-bit value is left-aligned in two bytes, so 0x301
    // becomes 0x30 0x10 and 0xABC becomes 0xAB 0xC0. The flag-synchronised form uses the next
    // higher selector, 0x11 for skim and 0x13 for FID.
    const ReportLog expected = {
        OutputReport({0x34, 0x58, 0x10, 0x30, 0x00}),
        OutputReport({0x34, 0x58, 0x11, 0x30, 0x10}),
        OutputReport({0x34, 0x58, 0x13, 0xAB, 0xC0}),
    };
    EXPECT_EQ(camera->ReceivedReports(), expected);
    // Revision 20 applies the flag-synchronised values with the next flag cycle.
    EXPECT_EQ(camera->Skim(), 0x300);
    // Until this cycle the camera still works with 0x300 while the imager already reports 0x301.
    ASSERT_EQ(imager.SetFlagCycle(4), 0);
    camera->AdvanceFrames(VirtualCamera::FlagMoveFrames);
    EXPECT_EQ(camera->FlagState(), fsFlagClose);
    EXPECT_EQ(camera->Skim(), 0x301);
    EXPECT_EQ(camera->Fid(), 0xABC);
}

TEST_F(ImagerHIDTest, TecTemperatureIsClampedAndReportsTheValueSent) {
    auto camera = AddCamera(10, 20);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid), 0);
    camera->ClearReceivedReports();

    ASSERT_EQ(imager.SetTempTec(100.0f), 0);  // limited to 55: 13.055 * 239.5 = 3126
    // The product is 3126.67 and is truncated, not rounded.
    EXPECT_EQ(imager.GetTecA(), 3126);
    EXPECT_EQ(camera->Tec(0), 3126);
    // 294.5 - 3126 / 13.055 = 55.05, itself limited to the upper limit again.
    EXPECT_FLOAT_EQ(imager.GetTempTec(), 55.0f);
    // A higher limit lets the unclamped 55.05 through. It is put back to 55 below because the
    // later checks rely on it.
    imager.TempTecMax = 60.0f;
    ASSERT_EQ(imager.SetTecA(3126), 0);
    EXPECT_FLOAT_EQ(imager.GetTempTec(), 294.5f - 3126 / 13.055f);
    imager.TempTecMax = 55.0f;

    ASSERT_EQ(imager.SetTempTec(25.0f), 0);
    // 13.055 * (294.5 - 25) = 3518.3, cut to 3518. The lost fraction is why the value reads back
    // as 25.02 and not 25.
    EXPECT_EQ(imager.GetTecA(), 3518);
    EXPECT_NEAR(imager.GetTempTec(), 25.02f, 0.01f);

    ASSERT_EQ(imager.SetTempTec(-30.0f), 0);  // limited to 0: 13.055 * 294.5 = 3844
    EXPECT_EQ(imager.GetTecA(), 3844);

    // A value above what the limits allow reports the upper limit.
    ASSERT_EQ(imager.SetTecA(100), 0);
    // 294.5 - 100 / 13.055 is about 286.8, far above the limit of 55.
    EXPECT_FLOAT_EQ(imager.GetTempTec(), 55.0f);
    imager.TempTecGain = 0.0f;
    ASSERT_EQ(imager.SetTecA(100), 0);
    // Dividing by a gain of 0 has no finite result; the reading is 0, the lower limit.
    EXPECT_EQ(imager.GetTempTec(), 0.0f);

    ASSERT_EQ(imager.SetTecB(1), 0);
    ASSERT_EQ(imager.SetTecC(2), 0);
    ASSERT_EQ(imager.SetTecD(3), 0);
    EXPECT_EQ(camera->Tec(2), 2);
    EXPECT_EQ(camera->Tec(3), 3);
    EXPECT_EQ(camera->ReceivedReports().back(), OutputReport({0x34, 0x58, 0x16, 0x00, 0x30}));
}

TEST_F(ImagerHIDTest, PifValuesAreScaledAndLimited) {
    auto camera = AddCamera(10, 20);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid), 0);
    imager.PifInGain = 2.0f;
    imager.PifInOffset = 10.0f;

    uint16_t value = 0;
    camera->SetPifInputs(300, false);
    ASSERT_EQ(imager.GetPifIn(&value), 0);
    EXPECT_EQ(imager.uiPifIn, 300);
    // 300 * 2 + 10 = 610, while uiPifIn keeps the raw 300.
    EXPECT_EQ(value, 610);
    camera->SetPifInputs(16383, false);
    ASSERT_EQ(imager.GetPifIn(&value), 0);
    // 16383 * 2 + 10 = 32776 is cut to the upper limit of 1100. With the offset at -1000 below,
    // 100 * 2 - 1000 = -800 is raised to 0.
    EXPECT_EQ(value, 1100);
    imager.PifInOffset = -1000.0f;
    camera->SetPifInputs(100, false);
    ASSERT_EQ(imager.GetPifIn(&value), 0);
    EXPECT_EQ(value, 0);

    imager.PifOutGain = 2.0f;
    imager.PifOutOffset = 4.0f;
    ASSERT_EQ(imager.SetPifOut(100.0f), 0);
    EXPECT_EQ(camera->Pif().out, 204);
    // Stored as device values: 250 * 2 + 4 = 504, and the getter reverses it with (504 - 4) / 2.
    // For -50 the result would be -96, which is limited to 0.
    ASSERT_EQ(imager.SetPIFOutFlagOpen(250.0f), 0);
    ASSERT_EQ(imager.SetPIFOutFlagClosed(0.0f), 0);
    ASSERT_EQ(imager.SetPIFOutFlagMoving(-50.0f), 0);
    EXPECT_EQ(imager.m_PifOutFlagOpen, 504);
    EXPECT_EQ(camera->Pif().outFlagOpen, 504);
    EXPECT_EQ(imager.GetPIFOutFlagOpen(), 250);
    EXPECT_EQ(imager.GetPIFOutFlagClosed(), 0);
    EXPECT_EQ(imager.m_PifOutFlagMoving, 0);

    // A gain of 0 (from a broken record) must not turn the read-back into garbage.
    imager.PifOutGain = 0.0f;
    // (504 - 4) / 0 is infinite and ends at the limit of 1100. With the offset at 504 it becomes 0
    // / 0, which is not a number and reads as 0.
    EXPECT_EQ(imager.GetPIFOutFlagOpen(), 1100);
    imager.PifOutOffset = 504.0f;
    EXPECT_EQ(imager.GetPIFOutFlagOpen(), 0);
}

TEST_F(ImagerHIDTest, InitPifTakesTheCoefficientsFromTheCameraRecord) {
    auto camera = AddCamera(31337, 21);
    VirtualCamera::PifCalibration record;
    record.serial = 31337;
    record.inFactor = 20;
    record.inOffset = -15;
    record.inShift = 1;
    record.outFactor = 3;
    record.outOffset = 7;
    record.outShift = 2;
    camera->SetPifCalibration(record);

    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid), 0);
    EXPECT_EQ(imager.InitPif(), 31337u);
    EXPECT_FLOAT_EQ(imager.PifInGain, 1.0f);     // 20 * 0.1 / 2
    EXPECT_FLOAT_EQ(imager.PifInOffset, -1.5f);
    EXPECT_FLOAT_EQ(imager.PifOutGain, 7.5f);    // 3 * 10 / 4
    EXPECT_FLOAT_EQ(imager.PifOutOffset, 0.7f);

    // A record with the wrong size byte is refused, and the coefficients go back to neutral.
    std::vector<uint8_t> reply(64, 0xEE);
    // The size byte has to be 17. The other bytes are 0xEE so that a value taken from the refused
    // record would show up in the coefficients.
    reply[1] = 16;
    camera->InjectNextReply(reply);
    EXPECT_EQ(imager.InitPif(), 0u);
    EXPECT_EQ(imager.PifInGain, 1.0f);
    EXPECT_EQ(imager.PifInOffset, 0.0f);
    EXPECT_EQ(imager.PifOutGain, 1.0f);
    EXPECT_EQ(imager.PifOutOffset, 0.0f);

    _PIF_EEPROM unpacked;
    // Filled with 0x5A to show that a refused record clears the caller's structure. A query that
    // gets no reply leaves it alone instead.
    memset(&unpacked, 0x5A, sizeof(unpacked));
    camera->InjectNextReply(reply);
    EXPECT_EQ(imager.HIDDev.GetPifEEPROM(&unpacked), -1);
    EXPECT_EQ(unpacked.SerNo, 0u);
    EXPECT_EQ(unpacked.PifIn.Factor, 0);
    // Nothing is injected this time, so the camera answers with the calibration set at the start
    // of the test.
    ASSERT_EQ(imager.HIDDev.GetPifEEPROM(&unpacked), 0);
    EXPECT_EQ(unpacked.Size, 17);
    EXPECT_EQ(unpacked.PifIn.Offset, -15);
    EXPECT_EQ(unpacked.PifOut.ShiftFactor, 2);
}

TEST_F(ImagerHIDTest, ShortCapsDependOnFirmwareAndVariantFlag) {
    auto camera = AddCamera(10, 20, 1914);
    {
        ImagerHID imager;
        ASSERT_EQ(imager.Init(kVid, kPid), 0);
        camera->ClearReceivedReports();
        EXPECT_EQ(imager.GetShortImagerCaps(), 1);
        EXPECT_EQ(imager.GetShortImagerCaps(), 1);
        // The firmware version is read once; old firmware has no variant flag to ask.
        EXPECT_EQ(camera->ReceivedReports(),
                  ReportLog{OutputReport({0x34, 0x67, 0x00, 0x00, 0x00})});
    }
    // Changed before a new imager is created, because the previous one kept the version it had
    // read.
    camera->SetFirmwareVersion(2213);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid), 0);
    EXPECT_EQ(imager.GetShortImagerCaps(), 0);
    // The answer changes within one session, so the variant flag, unlike the firmware version,
    // must be read again on each call.
    camera->SetVariantFlag(true);
    EXPECT_EQ(imager.GetShortImagerCaps(), 1);
}

TEST_F(ImagerHIDTest, StatusBlockCarriesTheStatusRecord) {
    auto camera = AddCamera(10, 21);
    // Four different bytes make the order visible: the highest, 0x01, is in byte 21 and the
    // lowest, 0x04, in byte 24.
    camera->SetFrameCounter(0x01020304);
    camera->SetPifInputs(0x1234, true);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(kVid, kPid), 0);

    uint8_t block[256];
    memset(block, 0xAA, sizeof(block));
    // Returns the 64 bytes of the reply, not the 256 the caller offered.
    ASSERT_EQ(imager.GetHIDBuffer(block, sizeof(block)), 64);
    uint8_t record[VirtualCamera::StatusRecordSize];
    camera->FillStatusRecord(record, SimTemperatureCodec::chipForHid);
    EXPECT_EQ(memcmp(block, record, 25), 0);  // the read counters behind move with each query
    EXPECT_EQ(block[21], 0x01);
    EXPECT_EQ(block[24], 0x04);
    // The input is split into its upper bits and its lower six: 0x1234 gives 0x48 in byte 9 and
    // 0x34 << 2 = 0xD0 in byte 10.
    EXPECT_EQ((block[9] << 6) + (block[10] >> 2), 0x1234);
    EXPECT_EQ(block[19] & 0x10, 0x10);
    EXPECT_EQ(block[64], 0xAA);  // nothing written past the block

    uint8_t small[32];
    // A buffer smaller than the 64-byte block gets 0 as its result, not a partial length.
    EXPECT_EQ(imager.GetHIDBuffer(small, sizeof(small)), 0);
}

}  // namespace
