// The temperature conversions of each hardware revision, against replies the virtual camera
// encodes from known temperatures, and against fixed reply bytes.
#include <cmath>

#include "CameraTestSupport.h"
#include "HIDDevice.h"

namespace {

struct Resolution {
    uint16_t rev;
    float t;  // flag, housing and house
    float p;  // processor
    float c;  // chip
};

// One code step of each conversion, which bounds the round trip.
const Resolution kResolutions[] = {
    {19, 0.1f, 0.1f, 0.03f},
    {20, 1.0f / 128, 1.0f / 128, 0.03f},
    {21, 1.0f / 128, 1.0f / 128, 0.03f},
};

void PrintTo(const Resolution& r, std::ostream* os) { *os << "rev " << r.rev; }

class TemperatureRoundTrip : public VirtualCameraTest,
                             public ::testing::WithParamInterface<Resolution> {};

TEST_P(TemperatureRoundTrip, DecodesWhatTheCameraEncoded) {
    const Resolution& res = GetParam();
    auto camera = AddCamera(900, res.rev);
    HIDDevice device;
    DEVICE_DESCRIPTION desc{};
    desc.vid = VirtualCamera::Vendor;
    desc.pid = VirtualCamera::Product;
    ASSERT_TRUE(device.OpenHIDDevice(&desc));
    EXPECT_EQ(device.GetTempSensorsHighResolution(), res.rev > 19);

    for (double t : {-20.0, -0.1, 0.0, 0.07, 25.3, 37.77, 85.0}) {
        SCOPED_TRACE(t);
        VirtualCamera::Temperatures temps;
        temps.chip = t - 5;  // revision 20 reads at most 86.9
        temps.flag = t - 3;
        temps.housing = t;
        temps.house = t + 1;
        temps.processor = t + 10;
        camera->SetTemperatures(temps);
        float chip, flag, box, house, proc;
        ASSERT_EQ(device.GetTchip(&chip), 0);
        ASSERT_EQ(device.GetTFlag(&flag), 0);
        ASSERT_EQ(device.GetTBox(&box), 0);
        ASSERT_EQ(device.GetTHouse(&house), 0);
        ASSERT_EQ(device.GetTproc(&proc), 0);
        EXPECT_NEAR(chip, temps.chip, res.c);
        EXPECT_NEAR(flag, temps.flag, res.t);
        EXPECT_NEAR(box, temps.housing, res.t);
        EXPECT_NEAR(house, temps.house, res.t);
        EXPECT_NEAR(proc, temps.processor, res.p);
    }
}

INSTANTIATE_TEST_SUITE_P(Revisions, TemperatureRoundTrip, ::testing::ValuesIn(kResolutions),
                         [](const ::testing::TestParamInfo<Resolution>& info) {
                             return "rev" + std::to_string(info.param.rev);
                         });

TEST(TemperatureConversion, FixedByteExamples) {
    // 12-bit two's complement in 1/16 degree on revision 19, in single precision.
    EXPECT_EQ(HIDDevice::ConvertTempT(19, 0xFF, 0xF0), (2559 - 2560) * 0.1f);
    EXPECT_FLOAT_EQ(HIDDevice::ConvertTempT(19, 0xFF, 0xF0), -0.1f);
    EXPECT_EQ(HIDDevice::ConvertTempT(19, 0x7F, 0xF0), 1279 * 0.1f);
    EXPECT_EQ(HIDDevice::ConvertTempT(19, 0x80, 0x00), (1280 - 2560) * 0.1f);
    // w = 5v / 8 is truncated, not rounded: v = 1, 403 and 4094 leave remainders of 5, 7 and 6.
    EXPECT_EQ(HIDDevice::ConvertTempT(19, 0x00, 0x10), 0.0f);
    EXPECT_EQ(HIDDevice::ConvertTempT(19, 0x19, 0x30), 251 * 0.1f);
    EXPECT_EQ(HIDDevice::ConvertTempT(19, 0xFF, 0xE0), (2558 - 2560) * 0.1f);
    // Signed 1/128 degree from revision 20 on.
    EXPECT_EQ(HIDDevice::ConvertTempT(20, 0xFF, 0x80), -1.0f);
    EXPECT_EQ(HIDDevice::ConvertTempT(21, 0x0C, 0x80), 25.0f);
    EXPECT_EQ(HIDDevice::ConvertTempP(20, 0x80, 0x00), -256.0f);
    // Processor below 20: little-endian, ((L * 825) >> 12) - 600 tenths.
    EXPECT_EQ(HIDDevice::ConvertTempP(19, 0x00, 0x0C), (618 - 600) * 0.1f);
    EXPECT_EQ(HIDDevice::ConvertTempP(19, 0x00, 0x00), -600 * 0.1f);
    EXPECT_EQ(HIDDevice::ConvertTempP(19, 0xFF, 0xFF), (13199 - 600) * 0.1f);  // 65535 * 825 / 4096
    // Chip: one formula per revision; X (or L) = 0 gives the constant term.
    EXPECT_FLOAT_EQ(HIDDevice::ConvertTempC(21, 0x00, 0x00), 91.9264f);
    EXPECT_FLOAT_EQ(HIDDevice::ConvertTempC(20, 0x00, 0x00), 86.926f);
    EXPECT_FLOAT_EQ(HIDDevice::ConvertTempC(19, 0x00, 0x00), 301.19f);
    EXPECT_FLOAT_EQ(HIDDevice::ConvertTempC(21, 0x01, 0x00), 256 * -0.02838844f + 91.9264f);
    EXPECT_FLOAT_EQ(HIDDevice::ConvertTempC(20, 0x01, 0x00),
                    256 * 3.3f * 0.000244140625f / -0.029096f + 86.926f);
    // Below 20 the chip value is little-endian: L = 0x0100 gives a = (256 * 3000) >> 12 = 187.
    EXPECT_FLOAT_EQ(HIDDevice::ConvertTempC(19, 0x00, 0x01), (187 * -0.1552f * 1.7f + 3011.9f) * 0.1f);
}

// Each query decodes its own bytes of the reply.
TEST_F(VirtualCameraTest, QueriesReadTheirReplyBytes) {
    AddCamera(901, 19);
    HIDDevice device;
    DEVICE_DESCRIPTION desc{};
    desc.vid = VirtualCamera::Vendor;
    desc.pid = VirtualCamera::Product;
    ASSERT_TRUE(device.OpenHIDDevice(&desc));
    auto camera = VirtualCameraRegistry::Cameras().front();

    std::vector<uint8_t> reply(64, 0);
    reply[4] = 0xFF;   // flag
    reply[5] = 0xF0;
    reply[7] = 0x7F;   // housing
    reply[8] = 0xF0;
    reply[9] = 0xAB;   // PIF input
    reply[10] = 0xCD;
    reply[11] = 3;     // flag state
    reply[13] = 0x19;  // house: 0x190 / 16 = 25.0
    reply[15] = 0xA5;  // firmware 0x08A5 = 2213
    reply[16] = 0x08;
    reply[19] = 0x20;  // variant flag
    for (int i = 0; i < 7; ++i) camera->InjectNextReply(reply);

    float flag, box, house;
    uint16_t pif, fw;
    uint8_t state, variant;
    ASSERT_EQ(device.GetTFlag(&flag), 0);
    ASSERT_EQ(device.GetTBox(&box), 0);
    ASSERT_EQ(device.GetTHouse(&house), 0);
    ASSERT_EQ(device.GetPif(&pif), 0);
    ASSERT_EQ(device.GetFlag(&state), 0);
    ASSERT_EQ(device.GetFwCypVers(&fw), 0);
    ASSERT_EQ(device.GetVariantFlag(&variant), 0);
    EXPECT_FLOAT_EQ(flag, -0.1f);
    EXPECT_FLOAT_EQ(box, 127.9f);
    EXPECT_FLOAT_EQ(house, 25.0f);
    EXPECT_EQ(pif, (0xAB << 6) + (0xCD >> 2));
    EXPECT_EQ(state, 3);
    EXPECT_EQ(fw, 2213);
    EXPECT_EQ(variant, 1);
}

}  // namespace
