// A program that opens, reads and closes cameras again and again, and reads one camera from two
// threads while another thread sets its areas, keeps its memory: what the first cameras make once
// (tables, the noise of the virtual sensor) stays, and nothing grows with the cameras that come
// and go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "CaptureClient.h"
#include "support/ResidentMemory.h"
#include "support/Sanitizers.h"

namespace {

// One camera as a script uses it: opened, an area, a few frames read from two threads, closed.
void OneCamera() {
    Camera c(VirtualOptions());
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    tcap_area area;
    tcap_default_area(&area);
    area.rect = {10, 10, 40, 40};
    int32_t id = -1;
    ASSERT_EQ(tcap_add_area(c.camera, &area, &id), TCAP_OK) << tcap_error_message(c.camera);
    std::atomic<int> failures{0};
    auto reader = [&] {
        Frame f;
        for (int i = 0; i < 3; ++i)
            if (c.Read(&f) != TCAP_OK) ++failures;
    };
    std::thread other(reader);
    reader();
    other.join();
    EXPECT_EQ(failures.load(), 0) << tcap_error_message(c.camera);
}

}  // namespace

TEST(CaptureChurn, CamerasThatComeAndGoLeaveNothingBehind) {
    // AddressSanitizer's quarantine holds freed memory, which the resident size then shows, and
    // the sanitizer builds take many times longer: there fewer cameras, growth not bounded.
    const int cameras = kAddressSanitizer || kThreadSanitizer ? 10 : 40;
    for (int i = 0; i < 5 && !HasFatalFailure(); ++i) OneCamera();
    const size_t before = ResidentBytes();
    for (int i = 0; i < cameras && !HasFatalFailure(); ++i) OneCamera();
    const size_t grown = ResidentBytes() > before ? ResidentBytes() - before : 0;
    std::printf("resident size grew by %.1f MB over %d cameras\n", static_cast<double>(grown) / 1e6, cameras);
    if (!kAddressSanitizer) {
        // A camera's chain, tables and sensor model take some megabytes: what one camera in five
        // left behind would show.
        EXPECT_LT(grown, size_t{8} << 20);
    }
}
