// A camera is outside input: unplugged mid-session, losing a reply, sending short or garbled
// replies, vanishing between enumeration and open. Every query gives its substitute, nothing
// hangs, and commands report the failure.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "CameraTestSupport.h"
#include "ImagerHID.h"

namespace {

// Drives the camera's queries and commands into failures produced by a virtual camera and checks
// both the outcome and the time taken. The fixture registers one camera and opens an imager on it.
// A test then arms a fault on the camera and calls through the imager, so arming has to come
// before the call it should hit. The query table is shared by the unplugged and the lost-reply
// tests, so an entry added there runs against both faults. The last two tests open devices
// themselves, because opening and closing are what they examine.
constexpr uint32_t kVid = VirtualCamera::Vendor;
constexpr uint32_t kPid = VirtualCamera::Product;
// Sits just above the 1 s reply time-out. A query that waited through two time-outs would take 2 s
// and exceed it.
constexpr double kBound = 1.1;  // seconds a query may take when its reply never comes

class HidFaultTest : public VirtualCameraTest {
protected:
    void SetUp() override {
        // The camera must be registered before Init, which looks it up by vendor and product.
        camera = AddCamera(2024, 20);
        ASSERT_EQ(imager.Init(kVid, kPid), 0);
    }
    std::shared_ptr<VirtualCamera> camera;
    ImagerHID imager;
};

struct Substitute {
    const char* name;
    std::function<bool(ImagerHID&)> isSubstitute;  // runs the query, true when it substituted
};

// Output variables start at a value other than the substitute, such as 77 where 0 is expected, so
// a query that leaves its output untouched is caught. The last entry is the reverse: without a
// reply the caller's record must keep its 42.
const Substitute kQueries[] = {
    {"chip", [](ImagerHID& i) { return i.GetTempChip() == -100.0f; }},
    {"box", [](ImagerHID& i) { return i.GetTempBox() == -100.0f; }},
    {"flag temperature", [](ImagerHID& i) { return i.GetTempFlag() == -100.0f; }},
    {"PIF input",
     [](ImagerHID& i) {
         uint16_t v = 77;
         return i.GetPifIn(&v) == -1 && v == 0 && i.uiPifIn == 0;
     }},
    {"firmware", [](ImagerHID& i) { return i.GetFirmwareRev() == 0; }},
    {"status block",
     [](ImagerHID& i) {
         uint8_t block[256];
         memset(block, 0xAA, sizeof(block));
         // A failed read clears the caller's whole 256 bytes, not just the 64 a status reply
         // fills, hence the look at the last byte.
         return i.GetHIDBuffer(block, sizeof(block)) == 0 && block[0] == 0 && block[255] == 0;
     }},
    {"flag state",
     [](ImagerHID& i) {
         uint8_t s = 0;
         // The starting 0 is a state a real reply can decode to, so a failure has to overwrite it
         // with 2.
         return i.HIDDev.GetFlag(&s) == -1 && s == 2;
     }},
    {"processor",
     [](ImagerHID& i) {
         float t = 0;
         return i.HIDDev.GetTproc(&t) == -1 && t == -100.0f;
     }},
    {"house",
     [](ImagerHID& i) {
         float t = 0;
         return i.HIDDev.GetTHouse(&t) == -1 && t == -100.0f;
     }},
    {"variant flag",
     [](ImagerHID& i) {
         uint8_t v = 9;
         return i.HIDDev.GetVariantFlag(&v) == -1 && v == 0;
     }},
    {"PIF record kept",
     [](ImagerHID& i) {
         _PIF_EEPROM r{};
         r.SerNo = 42;
         return i.HIDDev.GetPifEEPROM(&r) == -1 && r.SerNo == 42;
     }},
};

TEST_F(HidFaultTest, UnpluggedCameraGivesSubstitutesAndFailingCommands) {
    camera->Unplug();
    for (const Substitute& q : kQueries) {
        SCOPED_TRACE(q.name);
        bool substituted = false;
        EXPECT_LT(SecondsFor([&] { substituted = q.isSubstitute(imager); }), kBound);
        EXPECT_TRUE(substituted);
    }
    EXPECT_EQ(imager.SetFlag(fsFlagClose), -1);
    EXPECT_EQ(imager.SetTecA(5), -1);
    EXPECT_EQ(imager.SetSkim(0x123), -1);
    EXPECT_EQ(imager.SetBiasEnable(false), -1);
    EXPECT_EQ(imager.SetPowerEnable(false), -1);
    EXPECT_EQ(imager.SetAntiFlicker(true), -1);
    EXPECT_EQ(imager.SetPifOut(10.0f), -1);
    EXPECT_EQ(imager.SetFlagCycle(3), -1);

    // Plugged in again, the camera is a new device: the old handle stays dead.
    camera->Plug();
    EXPECT_EQ(imager.SetFlag(fsFlagOpen), -1);
    // The log holds just the power-on sent by Init: nothing sent while unplugged, or through the
    // dead handle afterwards, reached the camera.
    EXPECT_EQ(camera->ReceivedReports(), ReportLog{OutputReport({0x34, 0x40, 0x01})});
}

TEST_F(HidFaultTest, LostRepliesCostOneTimeOutEach) {
    for (const Substitute& q : kQueries) {
        SCOPED_TRACE(q.name);
        // Armed inside the loop because it covers a single reply.
        camera->LoseNextReply();
        bool substituted = false;
        const double seconds = SecondsFor([&] { substituted = q.isSubstitute(imager); });
        EXPECT_TRUE(substituted);
        // The lower bound shows that the query really waited for its reply instead of failing
        // early; the upper one rules out a second wait.
        EXPECT_GT(seconds, 0.9);
        EXPECT_LT(seconds, kBound);
    }
    // The next exchange works.
    camera->SetTemperatures(VirtualCamera::Temperatures());
    EXPECT_LT(SecondsFor([&] { EXPECT_FLOAT_EQ(imager.GetTempBox(), 25.0f); }), 0.5);
}

// A reply that arrives after its 1 s time-out used to be read as the reply to the next query.
TEST_F(HidFaultTest, LateReplyDoesNotAnswerTheNextQuery) {
    VirtualCamera::PifCalibration pif = camera->GetPifCalibration();
    pif.serial = 5150;
    camera->SetPifCalibration(pif);
    camera->SetTemperatures(VirtualCamera::Temperatures());

    // The reply comes 300 ms after the 1 s time-out. With the 500 ms sleep the next query starts
    // about 1.5 s after the first, when the late reply has already been delivered.
    camera->DelayNextReply(1300);
    _PIF_EEPROM record{};
    EXPECT_EQ(imager.HIDDev.GetPifEEPROM(&record), -1);  // timed out
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the PIF record is now waiting
    EXPECT_FLOAT_EQ(imager.GetTempBox(), 25.0f);

    camera->DelayNextReply(1300);
    EXPECT_FLOAT_EQ(imager.GetTempChip(), -100.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a status record is waiting
    // Cleared so that serial 5150 can come only from this second read.
    record = _PIF_EEPROM{};
    EXPECT_EQ(imager.HIDDev.GetPifEEPROM(&record), 0);
    EXPECT_EQ(record.SerNo, 5150u);
}

TEST_F(HidFaultTest, UnplugDuringAWaitEndsTheWait) {
    // Without a reply the query stays blocked, so the unplug 100 ms later falls inside its wait.
    camera->LoseNextReply();
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        camera->Unplug();
    });
    const double seconds = SecondsFor([&] { EXPECT_EQ(imager.GetTempBox(), -100.0f); });
    unplug.join();
    // Below the 1 s time-out, so the unplug must have ended the wait, not the clock.
    EXPECT_LT(seconds, 0.9);
}

// A reply too short for a query's bytes is a failure, whatever the stale buffer holds.
TEST_F(HidFaultTest, ShortRepliesAreFailures) {
    float t = 0;
    ASSERT_EQ(imager.HIDDev.GetTBox(&t), 0);  // leaves a full reply in the buffer
    const struct {
        const char* name;
        // The housing temperature, for example, is in bytes 7 and 8: a reply of 8 bytes ends at
        // index 7 and lacks the second one, while 9 bytes suffice.
        size_t length;  // one byte fewer than the query needs
        std::function<int32_t()> query;
    } cases[] = {
        {"box", 8, [&] { return imager.HIDDev.GetTBox(&t); }},
        {"house", 14, [&] { return imager.HIDDev.GetTHouse(&t); }},
        {"chip", 3, [&] { return imager.HIDDev.GetTchip(&t); }},
        {"firmware", 16, [&] {
             uint16_t v;
             return imager.HIDDev.GetFwCypVers(&v);
         }},
        {"variant", 19, [&] {
             uint8_t v;
             return imager.HIDDev.GetVariantFlag(&v);
         }},
        {"status block", 63, [&] {
             uint8_t block[64];
             uint16_t length = sizeof(block);
             return imager.HIDDev.GetHIDBuf(block, &length);
         }},
        {"PIF record", 17, [&] {
             _PIF_EEPROM r;
             return imager.HIDDev.GetPifEEPROM(&r);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera->InjectNextReply(std::vector<uint8_t>(c.length, 0x11));
        EXPECT_EQ(c.query(), -1);
        // The filler 0x11 is 17, the size byte a PIF record must carry at index 1, so the 18-byte
        // record is accepted too. Another filler would make that case fail.
        camera->InjectNextReply(std::vector<uint8_t>(c.length + 1, 0x11));
        EXPECT_EQ(c.query(), 0);
    }
    camera->InjectNextReply({0x22, 0x22, 0x22, 0x22});
    EXPECT_EQ(imager.GetTempBox(), -100.0f);
}

TEST_F(HidFaultTest, ZeroAndAbsurdRepliesDecodeWithoutFault) {
    camera->InjectNextReply(std::vector<uint8_t>(64, 0));
    // All zeros is a valid reading of 0 degrees, distinct from the substitute -100.
    EXPECT_EQ(imager.GetTempBox(), 0.0f);
    camera->InjectNextReply(std::vector<uint8_t>(64, 0));
    uint8_t state = 9;
    EXPECT_EQ(imager.HIDDev.GetFlag(&state), 0);
    EXPECT_EQ(state, 0);

    // A PIF record with extreme factors and shifts gives finite coefficients.
    std::vector<uint8_t> record(64, 0xFF);
    record[1] = 17;
    camera->InjectNextReply(record);
    EXPECT_EQ(imager.InitPif(), 0xFFFFFFFFu);
    // The huge shift divides the gain down to 0. The offset bytes read as -1, which in tenths is
    // -0.1.
    EXPECT_EQ(imager.PifInGain, 0.0f);
    EXPECT_FLOAT_EQ(imager.PifOutOffset, -0.1f);
    uint16_t value = 1;
    EXPECT_EQ(imager.GetPifIn(&value), 0);
    // A gain of 0 leaves only the small negative offset, which is limited to 0.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(imager.GetPIFOutFlagOpen(), 1100);

    // Absurd TEC coefficients from a calibration file still give a defined TEC value.
    imager.TempTecGain = 1e30f;
    EXPECT_EQ(imager.SetTempTec(20.0f), 0);
    imager.TempTecOffset = std::nanf("");
    EXPECT_EQ(imager.SetTempTec(20.0f), 0);
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so the setter has
    // to settle on a value before the conversion; for NaN that is 0.
    EXPECT_EQ(imager.GetTecA(), 0);
}

TEST_F(VirtualCameraTest, DeviceVanishingBetweenEnumerationAndOpen) {
    auto camera = AddCamera(55, 21);
    // Armed before Init, so the lookup still lists the camera and the open that follows fails.
    camera->VanishAfterNextEnumeration();
    ImagerHID imager;
    EXPECT_EQ(imager.Init(kVid, kPid), -1);
    EXPECT_FALSE(imager.IsOpen());

    camera->Plug();
    camera->VanishAfterNextEnumeration();
    HIDComm comm;
    DEVICE_DESCRIPTION desc{};
    desc.vid = kVid;
    desc.pid = kPid;
    EXPECT_FALSE(comm.open_device(&desc));
    EXPECT_EQ(desc.serial_number, 55u);  // the lookup itself had found it
    // Neither attempt sent a report, not even the power-on that a successful Init sends.
    EXPECT_TRUE(camera->ReceivedReports().empty());
}

TEST_F(VirtualCameraTest, ClosedTransportRefusesCommandsWithoutIO) {
    auto camera = AddCamera(56, 20);
    HIDComm comm;
    const uint8_t command[] = {0x34, 0x64};
    uint8_t* reply = nullptr;
    EXPECT_EQ(comm.Command(command, 2, true, &reply), -1);

    DEVICE_DESCRIPTION desc{};
    desc.vid = kVid;
    desc.pid = kPid;
    ASSERT_TRUE(comm.open_device(&desc));
    // A null command, a length of 0 and a length one byte above the output report are each refused
    // before anything is sent; the log below holds only the valid command.
    EXPECT_EQ(comm.Command(nullptr, 2, false, nullptr), -1);
    EXPECT_EQ(comm.Command(command, 0, false, nullptr), -1);
    const uint8_t tooLong[HIDComm::OutputReportSize + 1] = {0x34};
    EXPECT_EQ(comm.Command(tooLong, sizeof(tooLong), false, nullptr), -1);
    EXPECT_EQ(comm.Command(command, 2, true, &reply), 0);
    // The reply pointer refers to the transport's own buffer, so the caller must not free it or
    // use it after comm is gone.
    EXPECT_EQ(reply, comm.InputReport);
    EXPECT_EQ(comm.ReplyLength, 64);

    EXPECT_EQ(comm.close_device(), 0);
    // Closing an already closed transport also returns 0.
    EXPECT_EQ(comm.close_device(), 0);
    EXPECT_EQ(comm.Command(command, 2, false, nullptr), -1);
    EXPECT_EQ(camera->ReceivedReports(), ReportLog{OutputReport({0x34, 0x64})});
    EXPECT_EQ(comm.OpenLog(1, "hid.log"), -1);
}

}  // namespace
