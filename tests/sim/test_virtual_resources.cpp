// What a virtual camera holds on to: nothing once it is closed and removed from the bus, however
// many come and go (as a program that opens cameras again and again makes them), and no more than
// its latest HID reports however long the host talks to it.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "VirtualCameraRegistry.h"
#include "VirtualDemo.h"
#include "VirtualV4L2.h"
#include "support/ResidentMemory.h"
#include "support/Sanitizers.h"

namespace {

// One session on a demo camera: its video node opened, two buffers mapped, a frame taken, the
// node closed; the demo (camera, sensor, files) goes at the end of the scope.
void OneSession(uint32_t serial) {
    VirtualDemo demo;
    ASSERT_TRUE(demo.Prepare(false, 0, serial));
    std::shared_ptr<VirtualCamera> camera;
    for (const auto& c : VirtualCameraRegistry::Cameras())
        if (c->SerialNumber() == serial) camera = c;
    ASSERT_NE(camera, nullptr);
    const V4L2Calls& v4l2 = VirtualV4L2::Calls();
    const int fd = v4l2.open(VirtualV4L2::NodePath(*camera).c_str(), 0);
    ASSERT_GE(fd, 0);
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_REQBUFS, &request), 0);
    std::vector<void*> maps;
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_QUERYBUF, &b), 0);
        maps.push_back(v4l2.mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(b.m.offset)));
        ASSERT_NE(maps.back(), MAP_FAILED);
        ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_QBUF, &b), 0);
    }
    int on = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_STREAMON, &on), 0);
    v4l2_buffer frame{};
    frame.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    frame.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_DQBUF, &frame), 0);
    ASSERT_EQ(v4l2.ioctl(fd, VIDIOC_STREAMOFF, &on), 0);
    for (void* m : maps) v4l2.munmap(m, 0);
    ASSERT_EQ(v4l2.close(fd), 0);
}

}  // namespace

// Each camera used to leave its node's settings, and with them its sensor model (half a
// megabyte and more at 160 x 120), in the video seam for good: 59 MB over these 100.
TEST(VirtualResources, CamerasThatComeAndGoLeaveNothingBehind) {
    constexpr uint32_t kFirst = 41000;
    constexpr int kSessions = 100;
    const size_t configured = VirtualV4L2::ConfiguredCount();
    OneSession(kFirst);  // what is made once for all cameras (the noise table)
    ASSERT_FALSE(HasFatalFailure());
    const size_t before = ResidentBytes();
    for (int k = 1; k <= kSessions && !HasFatalFailure(); ++k) OneSession(kFirst + static_cast<uint32_t>(k));
    EXPECT_EQ(VirtualV4L2::ConfiguredCount(), configured);
    EXPECT_EQ(VirtualV4L2::OpenCount(), 0u);
    const size_t grown = ResidentBytes() > before ? ResidentBytes() - before : 0;
    std::printf("resident size grew by %.1f MB over %d cameras\n", static_cast<double>(grown) / 1e6, kSessions);
    // AddressSanitizer's quarantine holds freed memory, which the resident size then shows.
    if (!kAddressSanitizer) {
        EXPECT_LT(grown, size_t{20} << 20);
    }
}

// A host that writes for hours (a PIF output set from a thread, 4000 reports a second) finds the
// camera keeping only the latest reports, in order, with their times, and the count of all.
TEST(VirtualResources, TheHidLogKeepsOnlyTheLatestReports) {
    VirtualCamera camera(41500, 20, 2213);
    const size_t total = VirtualCamera::ReportLogSize + 1000;
    for (size_t k = 0; k < total; ++k) {
        const uint8_t out[] = {0x34, 0x5E, 0, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
        ASSERT_EQ(camera.HidWrite(camera.PlugGeneration(), out, sizeof out), 5);
    }
    const std::vector<std::vector<uint8_t>> log = camera.ReceivedReports();
    const auto times = camera.ReceivedReportTimes();
    ASSERT_EQ(log.size(), VirtualCamera::ReportLogSize);
    ASSERT_EQ(times.size(), log.size());
    EXPECT_EQ(camera.ReceivedReportCount(), total);
    for (size_t i = 0; i < log.size(); ++i) {
        const size_t k = total - log.size() + i;
        ASSERT_EQ(log[i], (std::vector<uint8_t>{0x34, 0x5E, 0, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)}));
        if (i > 0) {
            ASSERT_LE(times[i - 1], times[i]);
        }
    }
    camera.ClearReceivedReports();
    EXPECT_TRUE(camera.ReceivedReports().empty());
    EXPECT_EQ(camera.ReceivedReportCount(), 0u);
}
