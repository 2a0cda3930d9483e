// A C++ program built against the installed libimgproc and virtual camera with find_package: it
// opens a virtual camera through the library's camera control, reads its housing temperature and
// builds a live chain on it (all the class interface's headers are installed).
#include <cmath>
#include <cstdio>

#include <thermal-imager/Imager.h>
#include <thermal-imager/ImagerHID.h>
#include <thermal-imager/ImgProc.h>
#include <thermal-imager/VirtualCameraRegistry.h>
#include <thermal-imager/VirtualHid.h>

// The kit's headers are reached through their folder only: its generic names stay out of the way.
#if __has_include(<Timer.h>) || __has_include(<Log.h>)
#error "the kit's headers are reachable without thermal-imager/"
#endif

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
