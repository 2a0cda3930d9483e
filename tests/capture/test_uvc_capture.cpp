// The capture classes over the virtual camera's Video4Linux2 node and udev seam.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "FormatFileWriter.h"
#include "ImagerUVC.h"
#include "VideoDevice.h"
#include "VirtualCameraRegistry.h"
#include "VirtualUdev.h"
#include "VirtualV4L2.h"
#include "support/LogCapture.h"

namespace {

// Counts what the capture code asks of the driver, and passes every call on to the virtual node.
struct CallLog {
    // The count asked for by the latest VIDIOC_REQBUFS, not the number granted.
    uint32_t requestedBuffers = 0;
    // Only successful mappings count, whereas unmapped counts every munmap call, whatever its
    // result. The two match only if each mapped buffer is unmapped exactly once.
    int mapped = 0;
    int unmapped = 0;
    int selects = 0;
};
// Global because the hooks below are free functions with no context argument. SetUp resets it, so
// the counts belong to one test.
CallLog g_log;

int LogIoctl(int fd, unsigned long request, void* arg) {
    // Read before the call is passed on: VIDIOC_REQBUFS is answered in the same struct, where the
    // driver overwrites count with the number it granted.
    if (request == VIDIOC_REQBUFS) g_log.requestedBuffers = static_cast<v4l2_requestbuffers*>(arg)->count;
    return VirtualV4L2::Calls().ioctl(fd, request, arg);
}
void* LogMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    void* p = VirtualV4L2::Calls().mmap(addr, length, prot, flags, fd, offset);
    if (p != MAP_FAILED) ++g_log.mapped;
    return p;
}
int LogMunmap(void* addr, size_t length) {
    ++g_log.unmapped;
    return VirtualV4L2::Calls().munmap(addr, length);
}
int LogSelect(int n, fd_set* r, fd_set* w, fd_set* e, timeval* t) {
    ++g_log.selects;
    return VirtualV4L2::Calls().select(n, r, w, e, t);
}
int LogOpen(const char* path, int flags) { return VirtualV4L2::Calls().open(path, flags); }
int LogClose(int fd) { return VirtualV4L2::Calls().close(fd); }

// Positional initialisation: the order has to match the members of V4L2Calls.
const V4L2Calls kLogged{LogOpen, LogClose, LogIoctl, LogMmap, LogMunmap, LogSelect};

// A test image in which neighbours differ by 37 along a row and by 101 down a column, so shifted
// pixels or rows show up. The mask keeps 14 bits and leaves the status bits clear: at x = 159, y =
// 119 the sum 17902 becomes 1518.
uint16_t Pattern(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 37 + y * 101) & 0x3FFF); }

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override { g_log = CallLog(); }
    // Runs after a failed ASSERT too, so a test that stops early leaves neither its cameras nor
    // its node settings to the next one. The capture objects local to the test body are already
    // destroyed by then.
    void TearDown() override {
        VirtualCameraRegistry::Clear();
        VirtualV4L2::ResetSettings();
    }

    // The node is configured before the camera is registered, so a search cannot find it with
    // settings still missing. Keep the returned pointer only if the test later removes, unplugs or
    // changes the camera.
    std::shared_ptr<VirtualCamera> AddCamera(uint32_t serial, VirtualV4L2::NodeSettings node = {}) {
        auto camera = std::make_shared<VirtualCamera>(serial, 20, 2213);
        VirtualV4L2::Configure(*camera, node);
        VirtualCameraRegistry::Add(camera);
        return camera;
    }

    // Built without a path: FindFirstDevice or FindDeviceBySerial has to succeed before
    // OpenDevice, since the search supplies the path.
    std::unique_ptr<ImagerUVC> Capture() {
        return std::make_unique<ImagerUVC>(nullptr, kLogged, VirtualUdev::Calls());
    }
};

}  // namespace

TEST_F(CaptureTest, GeometryIsFirstFormatSizeAndInterval) {
    for (const VirtualLayout& layout : FormatFileWriter::Layouts()) {
        SCOPED_TRACE(layout.name);
        VirtualV4L2::NodeSettings node;
        node.layout = &layout;
        auto camera = AddCamera(5000, node);
        auto uvc = Capture();
        ASSERT_EQ(uvc->FindFirstDevice(), 5000u);
        ASSERT_EQ(uvc->OpenDevice(), 0);
        EXPECT_EQ(uvc->GetWidth(), static_cast<uint32_t>(layout.rawWidth));
        EXPECT_EQ(uvc->GetHeight(), static_cast<uint32_t>(layout.rawHeight));
        EXPECT_EQ(uvc->GetFrequency(), static_cast<uint32_t>(layout.rawRate));
        EXPECT_EQ(uvc->CloseDevice(), 0);
        // Each pass reuses serial 5000, so the camera must go before the next layout's is added;
        // otherwise the search could return the old one.
        VirtualCameraRegistry::Remove(camera);
    }
}

TEST_F(CaptureTest, InitRequestsAndMapsFourBuffers) {
    AddCamera(5000);
    auto uvc = Capture();
    ASSERT_NE(uvc->FindFirstDevice(), 0u);
    ASSERT_EQ(uvc->OpenDevice(), 0);
    EXPECT_EQ(g_log.requestedBuffers, 4u);
    EXPECT_EQ(g_log.mapped, 4);
    EXPECT_EQ(uvc->CloseDevice(), 0);
    EXPECT_EQ(g_log.unmapped, 4);
    EXPECT_EQ(VirtualV4L2::OpenCount(), 0u);
}

// Four buffers are asked for, but two are enough to open; a single one is refused. maxBuffers caps
// what the virtual node grants.
TEST_F(CaptureTest, DriverGrantingTooFewBuffersFailsInit) {
    struct Case {
        uint32_t granted;
        int result;
    } cases[] = {{1, -1}, {2, 0}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.granted);
        VirtualV4L2::NodeSettings node;
        node.maxBuffers = c.granted;
        auto camera = AddCamera(5000, node);
        auto uvc = Capture();
        ASSERT_NE(uvc->FindFirstDevice(), 0u);
        // A new capture in each pass, so the text compared below holds only this pass's messages.
        LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_EQ(uvc->OpenDevice(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a library leaves standard output alone";
        EXPECT_EQ(log.Text(), c.result == 0 ? "" : "video device " + std::string(uvc->GetPath()) +
                                                       ": cannot set up its capture buffers\n");
        // No pass calls CloseDevice, so the open count below shows that destroying the object
        // closes the node, after a successful open as well as a failed one.
        uvc.reset();
        VirtualCameraRegistry::Remove(camera);
        EXPECT_EQ(VirtualV4L2::OpenCount(), 0u);
    }
}

TEST_F(CaptureTest, OpenFailuresNameThePath) {
    // The path is given directly and no camera is registered, so the open itself fails without a
    // search before it.
    ImagerUVC uvc("virtual:video-none", kLogged, VirtualUdev::Calls());
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(uvc.OpenDevice(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, llError);
    EXPECT_EQ(log.Lines()[0].text, "cannot open the video device virtual:video-none");
}

TEST_F(CaptureTest, GetFrameCopiesExactlyOneFrame) {
    VirtualV4L2::NodeSettings node;
    node.source = VirtualStream::PerPixel([](int32_t x, int32_t y, const VirtualStream::SensorFrame&) {
        return Pattern(x, y);
    });
    AddCamera(5000, node);
    auto uvc = Capture();
    ASSERT_NE(uvc->FindFirstDevice(), 0u);
    ASSERT_EQ(uvc->OpenDevice(), 0);
    ASSERT_EQ(uvc->Start(), 0);
    const size_t size = static_cast<size_t>(uvc->GetWidth()) * uvc->GetHeight() * 2;
    // The 64 extra bytes are a guard: any of them that no longer holds 0xA5 was written past the
    // frame.
    std::vector<uint8_t> dst(size + 64, 0xA5);
    // Ten frames pass through four buffers, so the loop can finish only if released buffers go
    // back to the driver.
    for (int frame = 0; frame < 10; ++frame) {
        ASSERT_TRUE(uvc->GetFrame(dst.data()));
        ASSERT_EQ(uvc->ReleaseFrame(), 0);
    }
    for (size_t i = size; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xA5) << "written past the frame at " << i;
    // The image rows come unchanged apart from the camera's status bits (14 and 15).
    const uint16_t* words = reinterpret_cast<const uint16_t*>(dst.data());
    // Only 120 of the 121 raw rows are compared; the last is not part of the image.
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) ASSERT_EQ(words[y * 160 + x] & 0x3FFF, Pattern(x, y)) << x << "," << y;
    EXPECT_EQ(uvc->Stop(), 0);
    EXPECT_EQ(uvc->CloseDevice(), 0);
}

TEST_F(CaptureTest, ShortFramesAreSkippedAndRequeued) {
    VirtualV4L2::NodeSettings node;
    // One 16-bit word short of the full 38720 bytes.
    node.bytesUsed = 160 * 121 * 2 - 2;
    AddCamera(5000, node);
    auto uvc = Capture();
    ASSERT_NE(uvc->FindFirstDevice(), 0u);
    ASSERT_EQ(uvc->OpenDevice(), 0);
    ASSERT_EQ(uvc->Start(), 0);
    std::vector<uint8_t> dst(160 * 121 * 2, 0xA5);
    const auto start = std::chrono::steady_clock::now();
    // More grabs than buffers: each short one goes back to the driver at once.
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(uvc->GetFrame(dst.data()));
    // If short buffers were kept, the four would run out and the next grab would sit through the
    // two-second dequeue wait, breaking this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    for (uint8_t b : dst) ASSERT_EQ(b, 0xA5);
    EXPECT_EQ(uvc->ReleaseFrame(), -1) << "nothing is handed out";
}

// A release is valid once per grabbed frame: it fails before the first grab and again when
// repeated.
TEST_F(CaptureTest, ReleaseOnlyWhatWasDequeued) {
    AddCamera(5000);
    auto uvc = Capture();
    ASSERT_NE(uvc->FindFirstDevice(), 0u);
    ASSERT_EQ(uvc->OpenDevice(), 0);
    ASSERT_EQ(uvc->Start(), 0);
    EXPECT_EQ(uvc->ReleaseFrame(), -1);
    std::vector<uint8_t> dst(160 * 121 * 2);
    ASSERT_TRUE(uvc->GetFrame(dst.data()));
    EXPECT_EQ(uvc->ReleaseFrame(), 0);
    EXPECT_EQ(uvc->ReleaseFrame(), -1);
}

TEST_F(CaptureTest, DequeueWaitsAtMostTwoSeconds) {
    AddCamera(5000);
    VideoDevice dev(kLogged);
    ImagerUVC finder(nullptr, kLogged, VirtualUdev::Calls());
    ASSERT_NE(finder.FindFirstDevice(), 0u);
    ASSERT_EQ(dev.open_device(finder.GetPath()), 0);
    ASSERT_EQ(dev.init_device(160, 121), 0);
    ASSERT_EQ(dev.start_capturing(), 0);
    void* start = nullptr;
    size_t length = 0;
    // VideoDevice is used directly here to take all four buffers without returning any.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(dev.get_frame(&start, &length), 0);
    EXPECT_EQ(length, 160u * 121u * 2u);
    // Every buffer is with the program now: nothing can be filled.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dev.get_frame(&start, &length), -1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST_F(CaptureTest, UnpluggedCameraFailsDequeueAtOnce) {
    auto camera = AddCamera(5000);
    auto uvc = Capture();
    ASSERT_NE(uvc->FindFirstDevice(), 0u);
    ASSERT_EQ(uvc->OpenDevice(), 0);
    ASSERT_EQ(uvc->Start(), 0);
    std::vector<uint8_t> dst(160 * 121 * 2);
    // One good frame first proves that the stream was running, so the later failure comes from the
    // unplug.
    ASSERT_TRUE(uvc->GetFrame(dst.data()));
    ASSERT_EQ(uvc->ReleaseFrame(), 0);
    camera->Unplug();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(uvc->GetFrame(dst.data()));
    // Well below the two-second dequeue wait, so a grab that merely timed out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(uvc->FindFirstDevice(), 0u) << "an unplugged camera is not listed";
}

TEST_F(CaptureTest, TwoCamerasFirstAndBySerial) {
    auto first = AddCamera(7001);
    auto second = AddCamera(7002);
    auto uvc = Capture();
    EXPECT_EQ(uvc->FindFirstDevice(), 7001u);
    EXPECT_EQ(std::string(uvc->GetPath()), VirtualV4L2::NodePath(*first));
    EXPECT_EQ(uvc->FindDeviceBySerial(7002), 7002u);
    EXPECT_EQ(std::string(uvc->GetPath()), VirtualV4L2::NodePath(*second));
    EXPECT_EQ(uvc->FindDeviceBySerial(7003), 0u);
    EXPECT_STREQ(uvc->GetPath(), "") << "a failed search keeps no earlier path";
    // The failed search cleared the path, so another successful one is needed before opening.
    ASSERT_EQ(uvc->FindDeviceBySerial(7002), 7002u);
    ASSERT_EQ(uvc->OpenDevice(), 0);
}

// Zero is what a search returns for "not found", so it cannot serve as a serial, and 99999999999
// does not fit in 32 bits. The last two rows carry a valid serial, so only the vendor or the
// product can rule them out.
TEST_F(CaptureTest, SerialMissingOrNotNumericOrForeignDeviceIsNotFound) {
    struct Case {
        const wchar_t* serial;
        uint16_t vendor;
        uint16_t product;
    } cases[] = {
        {L"", VirtualCamera::Vendor, VirtualCamera::Product},       // no serial attribute
        {L"abc", VirtualCamera::Vendor, VirtualCamera::Product},
        {L"12abc", VirtualCamera::Vendor, VirtualCamera::Product},
        {L"0", VirtualCamera::Vendor, VirtualCamera::Product},
        {L"-5", VirtualCamera::Vendor, VirtualCamera::Product},
        {L"99999999999", VirtualCamera::Vendor, VirtualCamera::Product},
        {L"7001", 0x046D, VirtualCamera::Product},                  // another vendor's camera
        {L"7001", VirtualCamera::Vendor, 0x6001},
    };
    for (const Case& c : cases) {
        // Narrows the wide string character by character, which is enough because the serials in
        // the table are plain ASCII.
        SCOPED_TRACE(std::string(c.serial, c.serial + wcslen(c.serial)));
        auto camera = AddCamera(7001);
        VirtualCamera::UsbIdentity id = camera->Identity();
        id.serial = c.serial;
        id.vendor = c.vendor;
        id.product = c.product;
        // Replaces the identity that AddCamera gave the camera, before any search looks at it.
        camera->SetIdentity(id);
        auto uvc = Capture();
        EXPECT_EQ(uvc->FindFirstDevice(), 0u);
        EXPECT_EQ(uvc->FindDeviceBySerial(7001), 0u);
        VirtualCameraRegistry::Remove(camera);
    }
}

TEST_F(CaptureTest, FrameSizesOfferedForYuyv) {
    AddCamera(5000);
    ImagerUVC finder(nullptr, kLogged, VirtualUdev::Calls());
    ASSERT_NE(finder.FindFirstDevice(), 0u);
    VideoDevice dev(kLogged);
    ASSERT_EQ(dev.open_device(finder.GetPath()), 0);
    uint32_t count = 0;
    std::vector<VideoDevice::frame_size> sizes;
    // The sizes can be listed once the device is open; init_device is not needed first. The height
    // offered is the raw one, 121 rows.
    ASSERT_EQ(dev.get_framesize_type(&count, &sizes), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(sizes[0].width, 160u);
    EXPECT_EQ(sizes[0].height, 121u);
}
