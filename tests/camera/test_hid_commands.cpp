// Every command of the command set leaves the host as the exact 41-byte output report the camera
// expects, through HIDDevice and the transport, on the revisions where the bytes differ.
#include <functional>
#include <string>

#include "CameraTestSupport.h"
#include "HIDDevice.h"
#include "ImagerHID.h"

namespace {

// Checks the bytes that HIDDevice and ImagerHID send, by comparing them with the log a virtual
// camera keeps. The bulk is a table of cases, each pairing one HIDDevice call with a hardware
// revision and the reports it has to produce, and one parameterised test runs them all. Two
// separate tests cover what the table cannot: the pauses while the bias is switched off, and the
// scaling and limiting that ImagerHID applies before it sends. In each test the camera has to be
// registered before the device is opened.
struct CommandCase {
    const char* name;
    // Hardware revision given to the virtual camera. It changes the bytes for the
    // flag-synchronised setters: revision 19 falls back to the plain codes 0x10 and 0x12, while
    // the cases for 20 and 21 expect 0x11 and 0x13.
    uint16_t rev;
    std::function<int32_t(HIDDevice&)> send;
    // Reports in the order of sending, each padded with zeros to full length by OutputReport. Most
    // commands send one; switching the bias off sends three.
    ReportLog expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name << " (rev " << c.rev << ")"; }

// Targets for the getters in the table. They sit at namespace scope so that the lambdas can use
// them without a capture, and their contents are not checked, since the cases are about the
// request sent.
float sinkTemp;
uint8_t sinkByte;
uint16_t sinkWord;
_PIF_EEPROM sinkPif;
uint8_t sinkBuffer[64];

// Values are packed left-justified into two bytes. Twelve-bit channels shift by 4: 0xABC becomes
// AB C0, and 0x1001 loses its top bit and becomes 00 10. The FID puts its bits 12-15 into the free
// low nibble, so 0x1234 becomes 23 41. Ten-bit PIF values shift by 2: 1023 becomes 0x0FFC, and
// 1100 is first cut to 0x4C and then becomes 0x0130. SetTec is the exception and sends its word
// unshifted.
const CommandCase kCases[] = {
    {"SetTec raw word", 20, [](HIDDevice& d) { return d.SetTec(0x1234); },
     {OutputReport({0x34, 0x58, 0x10, 0x12, 0x34})}},
    {"SetTec_A left-justified", 20, [](HIDDevice& d) { return d.SetTec_A(0xABC); },
     {OutputReport({0x34, 0x58, 0x10, 0xAB, 0xC0})}},
    {"SetTec_B", 20, [](HIDDevice& d) { return d.SetTec_B(0x123); },
     {OutputReport({0x34, 0x58, 0x12, 0x12, 0x30})}},
    {"SetTec_C", 20, [](HIDDevice& d) { return d.SetTec_C(0xFFF); },
     {OutputReport({0x34, 0x58, 0x14, 0xFF, 0xF0})}},
    {"SetTec_D drops bits above 12", 20, [](HIDDevice& d) { return d.SetTec_D(0x1001); },
     {OutputReport({0x34, 0x58, 0x16, 0x00, 0x10})}},
    {"SetSkimFlex", 20, [](HIDDevice& d) { return d.SetSkimFlex(0x800, false); },
     {OutputReport({0x34, 0x58, 0x10, 0x80, 0x00})}},
    {"SetSkimFlex with flag sync", 19, [](HIDDevice& d) { return d.SetSkimFlex(0x800, true); },
     {OutputReport({0x34, 0x58, 0x10, 0x80, 0x00})}},
    {"SetSkimFlex with flag sync", 20, [](HIDDevice& d) { return d.SetSkimFlex(0x800, true); },
     {OutputReport({0x34, 0x58, 0x11, 0x80, 0x00})}},
    {"SetSkimFlex with flag sync", 21, [](HIDDevice& d) { return d.SetSkimFlex(0x123, true); },
     {OutputReport({0x34, 0x58, 0x11, 0x12, 0x30})}},
    {"SetFidFlex bits 12-15", 20, [](HIDDevice& d) { return d.SetFidFlex(0x1234, false); },
     {OutputReport({0x34, 0x58, 0x12, 0x23, 0x41})}},
    {"SetFidFlex with flag sync", 19, [](HIDDevice& d) { return d.SetFidFlex(0x0ABC, true); },
     {OutputReport({0x34, 0x58, 0x12, 0xAB, 0xC0})}},
    {"SetFidFlex with flag sync", 21, [](HIDDevice& d) { return d.SetFidFlex(0xFABC, true); },
     {OutputReport({0x34, 0x58, 0x13, 0xAB, 0xCF})}},
    {"EnableBias on", 20, [](HIDDevice& d) { return d.EnableBias(true); },
     {OutputReport({0x4D, 0x13, 0x04, 0x00, 0x00, 0x00, 0x00})}},
    {"EnableBias off zeroes skim and FID first", 19, [](HIDDevice& d) { return d.EnableBias(false); },
     {OutputReport({0x34, 0x58, 0x10, 0x00, 0x00}), OutputReport({0x34, 0x58, 0x12, 0x00, 0x00}),
      OutputReport({0x4D, 0x13, 0x05, 0x00, 0x00, 0x00, 0x00})}},
    {"SetFlag close", 20, [](HIDDevice& d) { return d.SetFlag(true); },
     {OutputReport({0x34, 0x55, 0x01})}},
    {"SetFlag open", 20, [](HIDDevice& d) { return d.SetFlag(false); },
     {OutputReport({0x34, 0x55, 0x00})}},
    {"SteuerFlagCycle", 20, [](HIDDevice& d) { return d.SteuerFlagCycle(0x0102); },
     {OutputReport({0x34, 0x65, 0x01, 0x02, 0x00})}},
    {"SetPwrCtl", 20, [](HIDDevice& d) { return d.SetPwrCtl(true); },
     {OutputReport({0x34, 0x40, 0x01})}},
    {"SetTecCtl", 20, [](HIDDevice& d) { return d.SetTecCtl(false); },
     {OutputReport({0x34, 0x5F, 0x00})}},
    {"SetPif", 20, [](HIDDevice& d) { return d.SetPif(1023); },
     {OutputReport({0x34, 0x5E, 0x00, 0x0F, 0xFC})}},
    {"SetPifInMode", 20, [](HIDDevice& d) { return d.SetPifInMode(true); },
     {OutputReport({0x34, 0x6D, 0x01})}},
    {"SetPifOutMode", 20, [](HIDDevice& d) { return d.SetPifOutMode(pifmRecording); },
     {OutputReport({0x34, 0x69, 0x02})}},
    {"SetPifInDigitalMode", 20, [](HIDDevice& d) { return d.SetPifInDigitalMode(true); },
     {OutputReport({0x34, 0x70, 0x01})}},
    {"SetPifOutFlagOpen", 20, [](HIDDevice& d) { return d.SetPifOutFlagOpen(1023); },
     {OutputReport({0x34, 0x6A, 0x0F, 0xFC})}},
    {"SetPifOutFlagClosed", 20, [](HIDDevice& d) { return d.SetPifOutFlagClosed(512); },
     {OutputReport({0x34, 0x6B, 0x08, 0x00})}},
    {"SetPifOutFlagMoving", 20, [](HIDDevice& d) { return d.SetPifOutFlagMoving(1); },
     {OutputReport({0x34, 0x6C, 0x00, 0x04})}},
    {"SetPifInFlagThreshold", 20, [](HIDDevice& d) { return d.SetPifInFlagThreshold(1010); },
     {OutputReport({0x34, 0x6F, 0x0F, 0xC8})}},
    // The flag-state outputs and the threshold carry 10 bits: 1100 = 0x44C and 0x7FF lose their
    // upper bits.
    {"SetPifOutFlagOpen above 10 bits", 20, [](HIDDevice& d) { return d.SetPifOutFlagOpen(1100); },
     {OutputReport({0x34, 0x6A, 0x01, 0x30})}},
    {"SetPifOutFlagMoving above 10 bits", 19, [](HIDDevice& d) { return d.SetPifOutFlagMoving(0xFFFF); },
     {OutputReport({0x34, 0x6C, 0x0F, 0xFC})}},
    {"SetPifInFlagThreshold above 10 bits", 20, [](HIDDevice& d) { return d.SetPifInFlagThreshold(0x7FF); },
     {OutputReport({0x34, 0x6F, 0x0F, 0xFC})}},
    {"SetPifInFlagOpenIfLower", 20, [](HIDDevice& d) { return d.SetPifInFlagOpenIfLower(true); },
     {OutputReport({0x34, 0x6E, 0x01})}},
    {"SetPifInDigitalFlagLowActive", 20,
     [](HIDDevice& d) { return d.SetPifInDigitalFlagLowActive(true); },
     {OutputReport({0x34, 0x71, 0x01})}},
    {"SetAntiFlicker on", 20, [](HIDDevice& d) { return d.SetAntiFlicker(true); },
     {OutputReport({0x00, 0x34, 0x73, 0x00})}},
    {"SetAntiFlicker off", 20, [](HIDDevice& d) { return d.SetAntiFlicker(false); },
     {OutputReport({0x00, 0x34, 0x73, 0x01})}},
    {"GetFlag", 20, [](HIDDevice& d) { return d.GetFlag(&sinkByte); }, {OutputReport({0x34, 0x64})}},
    {"GetTproc", 20, [](HIDDevice& d) { return d.GetTproc(&sinkTemp); }, {OutputReport({0x4D, 0x14})}},
    {"GetTchip", 19, [](HIDDevice& d) { return d.GetTchip(&sinkTemp); }, {OutputReport({0x4D, 0x14})}},
    {"GetTFlag", 20, [](HIDDevice& d) { return d.GetTFlag(&sinkTemp); }, {OutputReport({0x34, 0x61})}},
    {"GetTBox", 20, [](HIDDevice& d) { return d.GetTBox(&sinkTemp); }, {OutputReport({0x34, 0x59})}},
    {"GetTHouse", 20, [](HIDDevice& d) { return d.GetTHouse(&sinkTemp); }, {OutputReport({0x34, 0x66})}},
    {"GetPif", 20, [](HIDDevice& d) { return d.GetPif(&sinkWord); }, {OutputReport({0x34, 0x60})}},
    {"GetFwCypVers", 20, [](HIDDevice& d) { return d.GetFwCypVers(&sinkWord); },
     {OutputReport({0x34, 0x67, 0x00, 0x00, 0x00})}},
    {"GetHIDBuf", 20,
     [](HIDDevice& d) {
         // The length is passed by pointer and starts as the buffer's capacity, so it needs a
         // variable of its own. The request is the same 34 59 that GetTBox and GetVariantFlag
         // send.
         uint16_t length = sizeof(sinkBuffer);
         return d.GetHIDBuf(sinkBuffer, &length);
     },
     {OutputReport({0x34, 0x59})}},
    {"GetVariantFlag", 20, [](HIDDevice& d) { return d.GetVariantFlag(&sinkByte); },
     {OutputReport({0x34, 0x59})}},
    {"GetPifEEPROM", 20, [](HIDDevice& d) { return d.GetPifEEPROM(&sinkPif); },
     {OutputReport({0x34, 0x72})}},
};

// The base fixture clears the camera registry after every case, so each case opens the camera it
// registered itself and not one of another revision.
class HidCommandTest : public VirtualCameraTest,
                       public ::testing::WithParamInterface<CommandCase> {};

TEST_P(HidCommandTest, SendsExactReports) {
    const CommandCase& c = GetParam();
    // The serial number is derived from the revision, for example 5020 for revision 20. The camera
    // is added first because OpenHIDDevice has to find it.
    auto camera = AddCamera(5000 + c.rev, c.rev);
    HIDDevice device;
    DEVICE_DESCRIPTION desc{};
    // Only vendor and product are filled in; the other fields of the description stay zero.
    desc.vid = VirtualCamera::Vendor;
    desc.pid = VirtualCamera::Product;
    ASSERT_TRUE(device.OpenHIDDevice(&desc));
    EXPECT_EQ(c.send(device), 0);
    // Compares the whole log without clearing it after the open. An extra report therefore fails
    // the case, whether the command sent it or OpenHIDDevice did.
    EXPECT_EQ(camera->ReceivedReports(), c.expected);
}

// GoogleTest requires unique parameter names made of letters, digits and underscores. The index
// makes them unique, as several cases share a name: the first case becomes
// 0_SetTec_raw_word_rev20. Inserting a case shifts the index of all later ones, which matters for
// test filters that spell out full names.
std::string CaseName(const ::testing::TestParamInfo<CommandCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char can hold.
    for (const char* p = info.param.name; *p; ++p)
        name += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name + "_rev" + std::to_string(info.param.rev);
}

// A new entry in kCases becomes a test of its own without any further registration.
INSTANTIATE_TEST_SUITE_P(CommandSet, HidCommandTest, ::testing::ValuesIn(kCases), CaseName);

// Switching the bias off gives the sensor 10 ms after zeroing the skim and again after zeroing
// the FID, as the camera sees it.
TEST_F(VirtualCameraTest, BiasOffPausesAfterEachZeroedChannel) {
    auto camera = AddCamera(78, 20);
    HIDDevice device;
    DEVICE_DESCRIPTION desc{};
    desc.vid = VirtualCamera::Vendor;
    desc.pid = VirtualCamera::Product;
    ASSERT_TRUE(device.OpenHIDDevice(&desc));
    ASSERT_EQ(device.EnableBias(false), 0);
    const auto times = camera->ReceivedReportTimes();
    // The three reports are skim zeroed, FID zeroed and bias off, so there are two gaps to
    // measure. The count is asserted first because the loop would pass without checking anything
    // on an empty or single-entry log.
    ASSERT_EQ(times.size(), 3u);
    // Starts at 1 to compare each report with the one before. Only a lower bound is checked, so a
    // slow machine cannot make this fail.
    for (size_t k = 1; k < times.size(); ++k)
        EXPECT_GE(times[k] - times[k - 1], std::chrono::milliseconds(10)) << "before report " << k;
}

// The setters of the camera-control object that scale or limit before sending.
TEST_F(VirtualCameraTest, ImagerSettersScaleAndLimitBeforeSending) {
    auto camera = AddCamera(77, 20);
    ImagerHID imager;
    ASSERT_EQ(imager.Init(VirtualCamera::Vendor, VirtualCamera::Product), 0);
    // Init may talk to the camera while opening it, so the log is emptied to leave just the
    // setters' reports for the comparison at the end.
    camera->ClearReceivedReports();

    EXPECT_EQ(imager.SetTempTec(25.0f), 0);               // 13.055 * 269.5 = 3518 = 0xDBE
    EXPECT_EQ(imager.SetPIFInFlagThreshold(1023), 0);     // limited to 1010
    EXPECT_EQ(imager.GetPIFInFlagThreshold(), 1010);
    // The limit here lies above ten bits, and the value is sent whole: 1100 shifted by 2 is
    // 0x1130. The flag-state outputs in the table would cut the same number to 0x4C.
    EXPECT_EQ(imager.SetPifOut(2000.0f), 0);              // limited to 1100 = 0x44C
    EXPECT_EQ(imager.uiPifOut, 1100);
    EXPECT_EQ(imager.SetPIFInMode(pifmRecording), 0);     // only the flag mode is sent as 1
    EXPECT_EQ(imager.SetPIFInDigitalMode(pifmFlag), 0);
    EXPECT_EQ(imager.SetFlag(fsFlagOpening), 0);          // anything but open closes
    // The stored state is the one sent, closed, and not the opening state that was passed in.
    EXPECT_EQ(imager.GetFlag(), fsFlagClose);
    // Returns the limited value and not a status code, so 1010 here is no error.
    EXPECT_EQ(imager.SetPIFInThreshold(2000), 1010);      // kept only

    // Six reports in the order of the calls above. The getters and SetPIFInThreshold have no
    // entry, so the comparison also proves that they work on the host's stored values without
    // sending anything.
    const ReportLog expected = {
        OutputReport({0x34, 0x58, 0x10, 0xDB, 0xE0}), OutputReport({0x34, 0x6F, 0x0F, 0xC8}),
        OutputReport({0x34, 0x5E, 0x00, 0x11, 0x30}), OutputReport({0x34, 0x6D, 0x00}),
        OutputReport({0x34, 0x70, 0x01}),             OutputReport({0x34, 0x55, 0x01}),
    };
    EXPECT_EQ(camera->ReceivedReports(), expected);
}

}  // namespace
