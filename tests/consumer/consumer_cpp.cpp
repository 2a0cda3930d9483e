// A C++ program built against the installed libimgproc with find_package: it opens a virtual
// camera through the library's camera control, reads its housing temperature and builds a live
// chain on it (all the class interface's headers are installed).
#include <cmath>
#include <cstdio>

#include "Imager.h"
#include "ImagerHID.h"
#include "ImgProc.h"
#include "VirtualCameraRegistry.h"
#include "VirtualHid.h"

int main() {
    constexpr uint32_t serial = 4343;
    SelectHid(&VirtualHid::Calls());
    ScopedVirtualCamera camera(serial, 21, 2213);
    VirtualCamera::Temperatures t = camera->GetTemperatures();
    t.housing = 31.25;
    camera->SetTemperatures(t);
    ImagerHID hid;
    if (hid.Init(VirtualCamera::Vendor, VirtualCamera::Product, serial) != 0) {
        std::fprintf(stderr, "cannot open the virtual camera\n");
        return 1;
    }
    const float housing = hid.GetTempBox();
    if (std::fabs(housing - 31.25f) > 0.01f) {
        std::fprintf(stderr, "housing %.2f, expected 31.25\n", housing);
        return 1;
    }
    ImageProcessing ip;
    ImgProcConfig config{};
    config.SerialNumber = static_cast<int32_t>(serial);
    FrameConfig frame{160, 121, 16, 83333};
    void* input = nullptr;
    ip.Create(0, &hid, &config, &frame, &input, 0x001);  // without calibration files: still a chain
    if (input == nullptr) {
        std::fprintf(stderr, "no chain\n");
        return 1;
    }
    std::printf("C++ consumer: camera %u, housing %.2f C\n", serial, housing);
    return 0;
}
