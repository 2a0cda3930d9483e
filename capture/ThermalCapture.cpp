// The C edge of the capture library: checks what callers hand in, then works through the camera
// object as any C++ caller would. No exception leaves a function of this file.
#include <cmath>
#include <cstdio>
#include <memory>
#include <exception>
#include <new>
#include <string>

#include "CaptureCamera.h"
#include "VirtualDemo.h"
#include "thermal_capture.h"

#define TCAP_EXPORT extern "C" __attribute__((visibility("default")))

// The handle that C callers hold: it contains the camera by value, so deleting the handle also
// destroys the camera.
struct tcap_camera {
    CaptureCamera camera;
};

namespace {

// The words of the last failed open on this thread, for tcap_error_message(NULL).
thread_local std::string t_openError;

// Hands the code straight back, so a check can store its words and fail in one return statement.
// The words are kept per thread because a failed open leaves no handle to keep them in.
int OpenFailed(int code, const std::string& message) {
    t_openError = message;
    return code;
}

// Runs fn, turning an exception (out of memory, say) into TCAP_E_FAIL.
template <typename Fn>
int Guarded(Fn fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        return OpenFailed(TCAP_E_FAIL, e.what());
    } catch (...) {
        return OpenFailed(TCAP_E_FAIL, "unexpected failure");
    }
}

// %g keeps the message short: 20 reads "20", where std::to_string would give "20.000000".
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

int CheckOptions(const tcap_options& o) {
    if (o.fov < 0) return OpenFailed(TCAP_E_INVALIDARG, "field of view " + std::to_string(o.fov) + " is negative");
    // NaN needs its own test, since every ordered comparison with it is false and it would pass as
    // a range. Equal bounds are refused, such as 20 to 20, except 0 to 0, which asks for the first
    // range.
    if (!std::isfinite(o.range_min) || !std::isfinite(o.range_max) ||
        (o.range_min >= o.range_max && !(o.range_min == 0.0f && o.range_max == 0.0f)))
        return OpenFailed(TCAP_E_INVALIDARG, "temperature range " + Number(o.range_min) + " to " +
                                                 Number(o.range_max) + " is not a range");
    // The width matters only for the virtual camera; for a real one any value passes here.
    if (o.virtual_camera != 0 && VirtualDemo::LayoutOfWidth(o.virtual_width) == nullptr)
        return OpenFailed(TCAP_E_INVALIDARG, "the virtual camera has no stream " + std::to_string(o.virtual_width) +
                                                 " pixels wide (160, 382 or 640)");
    return TCAP_OK;
}

int Open(const tcap_options* options, uint32_t freezeAfterFrames, tcap_camera** camera) {
    // Without a place for the handle nothing can be written back. Otherwise the handle is nulled
    // before the remaining checks, so each later failure leaves it NULL.
    if (camera == nullptr) return OpenFailed(TCAP_E_INVALIDARG, "no place for the camera given (camera is NULL)");
    *camera = nullptr;
    if (options == nullptr) return OpenFailed(TCAP_E_INVALIDARG, "no options given (options is NULL)");
    const int checked = CheckOptions(*options);
    if (checked != TCAP_OK) return checked;
    return Guarded([&] {
        // The unique_ptr owns the handle until the open has succeeded; a failure code or an
        // exception destroys the half-opened camera on the way out.
        auto opened = std::make_unique<tcap_camera>();
        const int result = opened->camera.Open(*options, freezeAfterFrames);
        // The words are copied to the thread's text here, because the camera holding them is
        // destroyed on return.
        if (result != TCAP_OK) return OpenFailed(result, opened->camera.Error());
        *camera = opened.release();
        return TCAP_OK;
    });
}

}  // namespace

TCAP_EXPORT void tcap_default_options(tcap_options* options) {
    if (options == nullptr) return;
    *options = tcap_options{};
    options->auto_flag = 1;
    options->real_time = 1;
}

TCAP_EXPORT int tcap_open(const tcap_options* options, tcap_camera** camera) { return Open(options, 0, camera); }

TCAP_EXPORT int tcap_open_virtual_frozen_after(const tcap_options* options, uint32_t frames, tcap_camera** camera) {
    // Passed on as it is, so that Open nulls the handle and stores the words for missing options.
    if (options == nullptr) return Open(options, frames, camera);
    // The caller's options are const, so the switch to the virtual camera is made in a copy.
    tcap_options virtualOptions = *options;
    virtualOptions.virtual_camera = 1;
    return Open(&virtualOptions, frames, camera);
}

TCAP_EXPORT uint32_t tcap_width(const tcap_camera* camera) { return camera != nullptr ? camera->camera.Width() : 0; }

TCAP_EXPORT uint32_t tcap_height(const tcap_camera* camera) { return camera != nullptr ? camera->camera.Height() : 0; }

TCAP_EXPORT double tcap_frame_rate(const tcap_camera* camera) {
    return camera != nullptr ? camera->camera.FrameRate() : 0.0;
}

TCAP_EXPORT int tcap_read(tcap_camera* camera, int timeout_ms, float* celsius, uint16_t* centikelvin, uint16_t* raw,
                          uint8_t* rgb, tcap_frame_info* info) {
    if (camera == nullptr) return TCAP_E_INVALIDARG;
    // The braces fill CaptureCamera::Outputs by position, so their order must stay that of its
    // members.
    return Guarded([&] { return camera->camera.Read(timeout_ms, {celsius, centikelvin, raw, rgb, info}); });
}

TCAP_EXPORT int tcap_flag_cycle(tcap_camera* camera) {
    if (camera == nullptr) return TCAP_E_INVALIDARG;
    return Guarded([&] { return camera->camera.FlagCycle(); });
}

TCAP_EXPORT int tcap_virtual_unplug_after(tcap_camera* camera, double seconds) {
    // A delay of 0 is accepted. NaN would slip through the test for negative values, hence
    // isfinite.
    if (camera == nullptr || !std::isfinite(seconds) || seconds < 0) return TCAP_E_INVALIDARG;
    return Guarded([&] { return camera->camera.UnplugAfter(seconds); });
}

TCAP_EXPORT void tcap_close(tcap_camera* camera) { delete camera; }

// The pointer leads into a stored string: it holds only until the next failure rewrites that text,
// or until the camera is closed or, for NULL, the thread ends.
TCAP_EXPORT const char* tcap_error_message(const tcap_camera* camera) {
    return camera != nullptr ? camera->camera.Error().c_str() : t_openError.c_str();
}

// Returns string literals, which stay valid for the whole run; the camera also builds its "ended
// earlier" message from them.
TCAP_EXPORT const char* tcap_strerror(int code) {
    switch (code) {
        case TCAP_OK: return "success";
        case TCAP_E_INVALIDARG: return "invalid argument";
        case TCAP_E_NOCAMERA: return "no camera";
        case TCAP_E_TIMEOUT: return "no frame in time";
        case TCAP_E_UNPLUGGED: return "camera unplugged";
        case TCAP_E_FROZEN: return "camera stream frozen";
        case TCAP_E_CLOSED: return "camera ended";
        case TCAP_E_FAIL: return "failure";
        default: return "unknown result code";
    }
}
