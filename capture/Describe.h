// How the capture library names the values it refuses in its messages.
#ifndef THERMAL_CAPTURE_DESCRIBE_H
#define THERMAL_CAPTURE_DESCRIBE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "thermal_capture.h"

inline std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

inline std::string RectText(const tcap_rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

inline std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The words of a result code.
inline const char* CodeWords(int code) {
    switch (code) {
        case TCAP_OK: return "success";
        case TCAP_E_INVALIDARG: return "invalid argument";
        case TCAP_E_NOCAMERA: return "no camera";
        case TCAP_E_TIMEOUT: return "no frame in time";
        case TCAP_E_UNPLUGGED: return "camera unplugged";
        case TCAP_E_FROZEN: return "camera stream frozen";
        case TCAP_E_CLOSED: return "camera ended";
        case TCAP_E_FAIL: return "failure";
        case TCAP_E_BUSY: return "request already in progress";
        case TCAP_E_END: return "end of the recording";
        default: return "unknown result code";
    }
}

// Whether the rectangle holds at least one pixel and lies inside a width x height picture.
inline bool RectInside(const tcap_rect& r, uint32_t width, uint32_t height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           static_cast<int64_t>(r.right) <= static_cast<int64_t>(width) &&
           static_cast<int64_t>(r.bottom) <= static_cast<int64_t>(height);
}

#endif
