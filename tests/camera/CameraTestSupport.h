// Shared pieces of the camera tests: a fixture that leaves no virtual camera behind, and the
// 41-byte output report that a command's bytes become.
#ifndef IMGPROC_TESTS_CAMERATESTSUPPORT_H
#define IMGPROC_TESTS_CAMERATESTSUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "HIDComm.h"
#include "VirtualCameraRegistry.h"

using Report = std::vector<uint8_t>;
using ReportLog = std::vector<Report>;

inline Report OutputReport(std::initializer_list<uint8_t> bytes) {
    Report report(bytes);
    report.resize(HIDComm::OutputReportSize, 0);
    return report;
}

class VirtualCameraTest : public ::testing::Test {
protected:
    void TearDown() override { VirtualCameraRegistry::Clear(); }

    std::shared_ptr<VirtualCamera> AddCamera(uint32_t serial, uint16_t rev, uint16_t fw = 2213) {
        auto camera = std::make_shared<VirtualCamera>(serial, rev, fw);
        VirtualCameraRegistry::Add(camera);
        return camera;
    }
};

// Seconds taken by a call.
template <class F>
double SecondsFor(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif
