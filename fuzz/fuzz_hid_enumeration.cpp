// What the HID enumeration reports about two cameras on the bus, from the fuzzer: vendor and
// product identifiers, serial number, manufacturer and product strings of any length and content.
// Opening by serial must take a camera whose serial string reads as that number, and the
// strings kept must be bounded copies.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "FuzzBytes.h"
#include "HIDComm.h"
#include "ImagerHID.h"
#include "VirtualCameraRegistry.h"

namespace {

struct Reader : FuzzBytes {
    using FuzzBytes::FuzzBytes;
    // A length byte, then that many characters (bytes as code points, 0xFF a wide one).
    std::wstring Text() {
        std::wstring s;
        for (size_t n = Byte(); n > 0 && Left() > 0; --n) {
            const uint8_t c = Byte();
            s.push_back(c == 0xFF ? static_cast<wchar_t>(0x1F600) : static_cast<wchar_t>(c));
        }
        return s;
    }
};

std::shared_ptr<VirtualCamera>* Cameras() {
    static std::shared_ptr<VirtualCamera> cameras[2] = {std::make_shared<VirtualCamera>(1, 20, 2213),
                                                        std::make_shared<VirtualCamera>(2, 20, 2213)};
    static const bool registered = [] {
        for (auto& c : cameras) VirtualCameraRegistry::Add(c);
        return true;
    }();
    (void)registered;
    return cameras;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    std::shared_ptr<VirtualCamera>* cameras = Cameras();
    for (int i = 0; i < 2; ++i) {
        VirtualCamera::UsbIdentity id;
        if (in.Byte() % 2 == 1) {
            id.vendor = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
            id.product = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
        }
        id.serial = in.Text();
        id.manufacturer = in.Text();
        id.product_name = in.Text();
        cameras[i]->SetIdentity(id);
    }
    uint32_t wanted = 0;
    for (int i = 0; i < 4; ++i) wanted = wanted << 8 | in.Byte();
    if (in.Byte() % 2 == 0) wanted %= 100000;
    ImagerHID imager;
    if (imager.Init(VirtualCamera::Vendor, VirtualCamera::Product, wanted) != 0) return 0;
    if (wanted != 0 && imager.GetSerialNumber() != wanted) abort();
    if (std::wcslen(imager.GetManufacturer()) >= HID_STRING_LENGTH || std::wcslen(imager.GetProduct()) >= HID_STRING_LENGTH)
        abort();
    return 0;
}
