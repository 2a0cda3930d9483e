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

// What is known of one camera; a temperature or the firmware is absent when it did not arrive.
struct CameraInfo {
    uint32_t serial = 0;
    uint16_t hardware = 0;
    bool hasFirmware = false;
    uint16_t firmware = 0;
    bool hasChip = false, hasFlag = false, hasHousing = false;
    float chip = 0.0f, flag = 0.0f, housing = 0.0f;
};

// Reads one camera; false when it cannot be opened.
inline bool ReadCamera(uint32_t serial, CameraInfo* info, FILE* err) {
    HIDDevice device;
    DEVICE_DESCRIPTION desc{};
    desc.vid = CameraVendor;
    desc.pid = CameraProduct;
    desc.serial_number = serial;
    if (!device.OpenHIDDevice(&desc)) {
        fprintf(err, "imager_info: camera %u found but it cannot be opened; check the access "
                     "rights to its hidraw node (see \"Camera access\" in docs/configuration.md)\n", serial);
        return false;
    }
    info->serial = desc.serial_number;
    device.GetHardwareRev(&info->hardware);
    info->hasFirmware = device.GetFwCypVers(&info->firmware) == 0;
    info->hasChip = device.GetTchip(&info->chip) == 0;
    info->hasFlag = device.GetTFlag(&info->flag) == 0;
    info->hasHousing = device.GetTBox(&info->housing) == 0;
    device.CloseHIDDevice();
    return true;
}

inline void PrintText(const CameraInfo& c, FILE* out) {
    const std::string fw = c.hasFirmware ? std::to_string(c.firmware) : "unavailable";
    fprintf(out, "camera %u: hardware revision %u, firmware %s\n", c.serial, static_cast<unsigned>(c.hardware),
            fw.c_str());
    fprintf(out, "  chip %s, flag %s, housing %s\n", Temperature(c.hasChip ? 0 : -1, c.chip).c_str(),
            Temperature(c.hasFlag ? 0 : -1, c.flag).c_str(), Temperature(c.hasHousing ? 0 : -1, c.housing).c_str());
}

// A JSON number, or null when the value did not arrive.
inline std::string JsonValue(bool present, double value, const char* format) {
    if (!present) return "null";
    char text[32];
    snprintf(text, sizeof(text), format, value);
    return text;
}

inline std::string Json(const CameraInfo& c) {
    return "{\"serial\": " + std::to_string(c.serial) + ", \"hardware_revision\": " + std::to_string(c.hardware) +
           ", \"firmware\": " + JsonValue(c.hasFirmware, c.firmware, "%.0f") +
           ", \"chip_celsius\": " + JsonValue(c.hasChip, c.chip, "%.2f") +
           ", \"flag_celsius\": " + JsonValue(c.hasFlag, c.flag, "%.2f") +
           ", \"housing_celsius\": " + JsonValue(c.hasHousing, c.housing, "%.2f") + "}";
}

enum class Format { text, json };

// The whole program: 0 when at least one camera was listed, 1 otherwise. As JSON, one array of
// the cameras that could be read (empty when there is none).
inline int Run(FILE* out, FILE* err, Format format = Format::text) {
    const std::vector<uint32_t> serials = FindCameras();
    if (serials.empty()) {
        if (format == Format::json) fprintf(out, "[]\n");
        fprintf(err, "imager_info: no camera found (USB vendor 0403, product de37); is it "
                     "plugged in?\n");
        return 1;
    }
    std::vector<CameraInfo> cameras;
    for (uint32_t serial : serials) {
        CameraInfo info;
        if (ReadCamera(serial, &info, err)) cameras.push_back(info);
    }
    if (format == Format::json) {
        std::string text = "[";
        for (size_t i = 0; i < cameras.size(); ++i) text += (i > 0 ? ",\n " : "") + Json(cameras[i]);
        fprintf(out, "%s]\n", text.c_str());
    } else {
        for (const CameraInfo& c : cameras) PrintText(c, out);
    }
    return cameras.empty() ? 1 : 0;
}

}  // namespace imager_info

#endif
