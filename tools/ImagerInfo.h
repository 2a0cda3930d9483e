// imager_info: lists the cameras on the bus with their identity and temperatures. It only reads:
// it neither switches the sensor power nor touches the bias, so it is safe to run while another
// program streams from the camera. Kept in a header so that the tests run it against virtual
// cameras in-process.
#ifndef IMGPROC_TOOLS_IMAGERINFO_H
#define IMGPROC_TOOLS_IMAGERINFO_H

#include <hidapi/hidapi.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "HIDDevice.h"
#include "HidCalls.h"

namespace imager_info {

constexpr unsigned short CameraVendor = 0x0403;
constexpr unsigned short CameraProduct = 0xDE37;

// Serial numbers of the cameras on the bus, each once (a camera may show several HID interfaces).
inline std::vector<uint32_t> FindCameras() {
    std::vector<uint32_t> serials;
    std::set<std::wstring> seen;
    const HidCalls& hid = SelectedHid();
    hid_device_info* list = hid.enumerate(CameraVendor, CameraProduct);
    for (const hid_device_info* dev = list; dev; dev = dev->next) {
        const std::wstring serial = dev->serial_number ? dev->serial_number : L"";
        if (seen.insert(serial).second)
            serials.push_back(HIDComm::SerialNumberFromString(dev->serial_number));
    }
    hid.free_enumeration(list);
    return serials;
}

inline std::string Temperature(int32_t result, float celsius) {
    if (result != 0) return "unavailable";
    char text[32];
    snprintf(text, sizeof(text), "%.2f C", celsius);
    return text;
}

// Prints one camera; false when it cannot be opened.
inline bool PrintCamera(uint32_t serial, FILE* out, FILE* err) {
    HIDDevice device;
    DEVICE_DESCRIPTION desc{};
    desc.vid = CameraVendor;
    desc.pid = CameraProduct;
    desc.serial_number = serial;
    if (!device.OpenHIDDevice(&desc)) {
        fprintf(err, "imager_info: camera %u found but it cannot be opened; check the access "
                     "rights to its hidraw node (see \"Camera access\" in README.md)\n", serial);
        return false;
    }
    uint16_t hardware = 0;
    uint16_t firmware = 0;
    float chip = 0.0f;
    float flag = 0.0f;
    float housing = 0.0f;
    device.GetHardwareRev(&hardware);
    const int32_t fwResult = device.GetFwCypVers(&firmware);
    const int32_t chipResult = device.GetTchip(&chip);
    const int32_t flagResult = device.GetTFlag(&flag);
    const int32_t housingResult = device.GetTBox(&housing);
    const std::string fw = fwResult == 0 ? std::to_string(firmware) : "unavailable";
    fprintf(out, "camera %u: hardware revision %u, firmware %s\n", desc.serial_number,
            static_cast<unsigned>(hardware), fw.c_str());
    fprintf(out, "  chip %s, flag %s, housing %s\n", Temperature(chipResult, chip).c_str(),
            Temperature(flagResult, flag).c_str(), Temperature(housingResult, housing).c_str());
    device.CloseHIDDevice();
    return true;
}

// The whole program: 0 when at least one camera was listed, 1 otherwise.
inline int Run(FILE* out, FILE* err) {
    const std::vector<uint32_t> serials = FindCameras();
    if (serials.empty()) {
        fprintf(err, "imager_info: no camera found (USB vendor 0403, product de37); is it "
                     "plugged in?\n");
        return 1;
    }
    int listed = 0;
    for (uint32_t serial : serials) listed += PrintCamera(serial, out, err) ? 1 : 0;
    return listed > 0 ? 0 : 1;
}

}  // namespace imager_info

#endif
