// The C edge of the capture library: checks what callers hand in, then works through the camera
// object as any C++ caller would. Every call of a camera passes the camera's gate, so that
// tcap_close frees a camera only once no call is inside it. No exception leaves a function of
// this file.
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "CallGate.h"
#include "CaptureCamera.h"
#include "Describe.h"
#include "KitVersion.h"
#include "VirtualDemo.h"
#include "thermal_capture.h"

// C linkage keeps the plain names that other languages look up, and default visibility exports
// them even from a library built with hidden symbols.
#define TCAP_EXPORT extern "C" __attribute__((visibility("default")))

// What the opaque handle of the C interface points to. The gate is mutable because functions that
// take a const camera must pass it too.
struct tcap_camera {
    CaptureCamera camera;
    mutable CallGate gate;
};

namespace {

// The words of the last failed open on this thread, for tcap_error_message(NULL).
thread_local std::string t_openError;
// The words handed out by tcap_error_message(camera), until this thread asks again.
thread_local std::string t_cameraError;

// Hands the code back so that a caller can keep the words and return in one statement.
int OpenFailed(int code, const std::string& message) {
    t_openError = message;
    return code;
}

// Runs fn, turning an exception (out of memory, say) into TCAP_E_FAIL.
template <typename Fn>
int Guarded(Fn fn) {
    // An exception must not unwind into a C caller, which has no way to handle it, so both kinds
    // end here as a code.
    try {
        return fn();
    } catch (const std::exception& e) {
        return OpenFailed(TCAP_E_FAIL, e.what());
    } catch (...) {
        return OpenFailed(TCAP_E_FAIL, "unexpected failure");
    }
}

// A call of a camera: fn(camera) inside the camera's gate; TCAP_E_CLOSED once it is closing.
template <typename Fn>
int Call(const tcap_camera* c, Fn fn) {
    if (c == nullptr) return TCAP_E_INVALIDARG;
    // pass has to stay a named local: it keeps the call inside the gate until fn has returned,
    // which is what tcap_close waits for before it deletes the camera.
    CallGate::Pass pass(c->gate);
    if (!pass.Entered()) return TCAP_E_CLOSED;
    // Dropping const lets functions with a const and a plain handle share this path. It is well
    // defined because Made creates each camera as a non-const object.
    return Guarded([&] { return fn(const_cast<CaptureCamera&>(c->camera)); });
}

// A query of a camera that answers with a value; `none` for no camera or one being closed.
template <typename T, typename Fn>
T Query(const tcap_camera* c, T none, Fn fn) {
    // T is deduced from none, so callers write that value in the type they answer with: 0u for a
    // width, 0.0 for the frame rate.
    if (c == nullptr) return none;
    CallGate::Pass pass(c->gate);
    return pass.Entered() ? fn(c->camera) : none;
}

// Checks the options that can be judged before a camera exists. The first bad value decides the
// code and the words kept for tcap_error_message(NULL).
int CheckOptions(const tcap_options& o) {
    if (o.fov < 0) return OpenFailed(TCAP_E_INVALIDARG, "field of view " + std::to_string(o.fov) + " is negative");
    // The finite test is needed because NaN makes every comparison false and would pass the order
    // test. 0 to 0 is let through as the request for the first range, while 20 to 20 and 100 to 20
    // are refused.
    if (!std::isfinite(o.range_min) || !std::isfinite(o.range_max) ||
        (o.range_min >= o.range_max && !(o.range_min == 0.0f && o.range_max == 0.0f)))
        return OpenFailed(TCAP_E_INVALIDARG, "temperature range " + Number(o.range_min) + " to " +
                                                 Number(o.range_max) + " is not a range");
    // The width counts for the virtual camera alone, so a real camera opens whatever virtual_width
    // holds.
    if (o.virtual_camera != 0 && VirtualDemo::LayoutOfWidth(o.virtual_width) == nullptr)
        return OpenFailed(TCAP_E_INVALIDARG, "the virtual camera has no stream " + std::to_string(o.virtual_width) +
                                                 " pixels wide (160, 382 or 640)");
    return TCAP_OK;
}

// A new camera opened by open(camera); *camera is set only when that succeeded.
template <typename OpenFn>
int Made(tcap_camera** camera, OpenFn open) {
    // The unique_ptr owns the camera until release(), so a failed open or an exception frees it
    // and leaves *camera as Cleared set it.
    return Guarded([&] {
        auto opened = std::make_unique<tcap_camera>();
        const int result = open(opened->camera);
        // The words are copied into the thread's string before opened goes out of scope and takes
        // the camera's own text with it.
        if (result != TCAP_OK) return OpenFailed(result, opened->camera.Error());
        *camera = opened.release();
        return TCAP_OK;
    });
}

// *camera is NULL until an open succeeds; false when there is no place for a camera.
bool Cleared(tcap_camera** camera) {
    // Runs before the other checks of an open, so that a refusal for any later reason already
    // finds *camera NULL.
    if (camera == nullptr) return false;
    *camera = nullptr;
    return true;
}

constexpr const char* kNoPlace = "no place for the camera given (camera is NULL)";

// The shared path of the live and virtual opens. Zero for either count means that feature is off:
// tcap_open passes 0 for both, the frozen stream sets the first and the loop the second.
int Open(const tcap_options* options, uint32_t freezeAfterFrames, uint32_t loopFrames, tcap_camera** camera) {
    if (!Cleared(camera)) return OpenFailed(TCAP_E_INVALIDARG, kNoPlace);
    if (options == nullptr) return OpenFailed(TCAP_E_INVALIDARG, "no options given (options is NULL)");
    const int checked = CheckOptions(*options);
    if (checked != TCAP_OK) return checked;
    return Made(camera, [&](CaptureCamera& c) { return c.Open(*options, freezeAfterFrames, loopFrames); });
}

// A record the call needs: TCAP_E_INVALIDARG naming it when it is missing.
template <typename T>
bool Given(CaptureCamera& camera, const T* record, const char* name, int* result) {
    // The refusal goes through the camera, so its words are found with tcap_error_message(camera).
    // That is why this check runs inside Call, once the camera is known to be there and open;
    // *result is written only on a refusal.
    if (record != nullptr) return true;
    *result = camera.Refuse(std::string("no ") + name + " given (" + name + " is NULL)");
    return false;
}

}  // namespace

TCAP_EXPORT const char* tcap_version(void) { return IMGPROC_VERSION; }

TCAP_EXPORT void tcap_default_options(tcap_options* options) {
    if (options == nullptr) return;
    *options = tcap_options{};
    // The other fields stay zero, which the header reads as the first camera found, its first
    // optics and range, and the kit's own directories.
    options->auto_flag = 1;
    options->real_time = 1;
}

TCAP_EXPORT int tcap_open(const tcap_options* options, tcap_camera** camera) { return Open(options, 0, 0, camera); }

TCAP_EXPORT int tcap_open_recording(const char* path, int real_time, tcap_camera** camera) {
    // The place is cleared before path is looked at, so a NULL path also leaves *camera NULL.
    if (!Cleared(camera)) return OpenFailed(TCAP_E_INVALIDARG, kNoPlace);
    if (path == nullptr) return OpenFailed(TCAP_E_INVALIDARG, "no recording given (path is NULL)");
    return Made(camera, [&](CaptureCamera& c) { return c.OpenRecording(path, real_time != 0); });
}

// Both open the virtual camera, whatever options->virtual_camera says.
TCAP_EXPORT int tcap_open_virtual_frozen_after(const tcap_options* options, uint32_t frames, tcap_camera** camera) {
    // With no options there is nothing to copy; Open clears *camera and words the refusal.
    if (options == nullptr) return Open(options, frames, 0, camera);
    // The change is made on a copy, as the caller's options are const and must stay as they were.
    tcap_options virtualOptions = *options;
    virtualOptions.virtual_camera = 1;
    return Open(&virtualOptions, frames, 0, camera);
}

TCAP_EXPORT int tcap_open_virtual_loop(const tcap_options* options, uint32_t frames, tcap_camera** camera) {
    // Open refuses whichever of the two is NULL. Past this line camera can be written through,
    // which the refusal of a bad loop length relies on.
    if (options == nullptr || camera == nullptr) return Open(options, 0, 0, camera);
    // 1 and 1000 frames pass, 0 and 1001 are refused. A 0 handed on to Open would mean no loop at
    // all instead of an error.
    if (frames < 1 || frames > TCAP_MAX_LOOP_FRAMES) {
        *camera = nullptr;
        return OpenFailed(TCAP_E_INVALIDARG, "a loop of " + std::to_string(frames) + " frames (1 to " +
                                                 std::to_string(TCAP_MAX_LOOP_FRAMES) + ")");
    }
    tcap_options virtualOptions = *options;
    virtualOptions.virtual_camera = 1;
    return Open(&virtualOptions, 0, frames, camera);
}

TCAP_EXPORT uint32_t tcap_width(const tcap_camera* camera) {
    return Query(camera, 0u, [](const CaptureCamera& c) { return c.Width(); });
}

TCAP_EXPORT uint32_t tcap_height(const tcap_camera* camera) {
    return Query(camera, 0u, [](const CaptureCamera& c) { return c.Height(); });
}

TCAP_EXPORT double tcap_frame_rate(const tcap_camera* camera) {
    return Query(camera, 0.0, [](const CaptureCamera& c) { return c.FrameRate(); });
}

TCAP_EXPORT uint32_t tcap_serial(const tcap_camera* camera) {
    return Query(camera, 0u, [](const CaptureCamera& c) { return c.Serial(); });
}

TCAP_EXPORT int tcap_read(tcap_camera* camera, int timeout_ms, float* celsius, uint16_t* centikelvin, uint16_t* raw,
                          uint8_t* rgb, tcap_frame_info* info) {
    // The braces fill the record of outputs by position, so their order must match its fields. The
    // call stays inside the gate for the whole wait, which is why tcap_close has to interrupt it.
    return Call(camera, [&](CaptureCamera& c) { return c.Read(timeout_ms, {celsius, centikelvin, raw, rgb, info}); });
}

TCAP_EXPORT int tcap_frames_lost(const tcap_camera* camera, uint32_t* before_last, uint64_t* total) {
    return Call(camera, [&](CaptureCamera& c) {
        c.FramesLost(before_last, total);
        return TCAP_OK;
    });
}

TCAP_EXPORT int tcap_flag_cycle(tcap_camera* camera) {
    return Call(camera, [](CaptureCamera& c) { return c.FlagCycle(); });
}

TCAP_EXPORT void tcap_close(tcap_camera* camera) {
    if (camera == nullptr) return;
    // The order matters. Abort runs outside the gate and ends a read that is waiting for its
    // frame; Close then waits for the calls still inside and turns new ones away with
    // TCAP_E_CLOSED; only after that may the camera be deleted. From inside the alarm callback
    // Close would wait for the very read that called it.
    camera->camera.Abort();
    camera->gate.Close();
    delete camera;
}

TCAP_EXPORT const char* tcap_error_message(const tcap_camera* camera) {
    if (camera == nullptr) return t_openError.c_str();
    // The text is copied into a string of this thread, so the pointer stays good when another
    // thread's call changes the camera's words or the camera is closed. The next call for a camera
    // on this thread replaces it.
    t_cameraError = Query(camera, std::string("the camera is being closed"),
                          [](const CaptureCamera& c) { return c.Error(); });
    return t_cameraError.c_str();
}

TCAP_EXPORT const char* tcap_strerror(int code) { return CodeWords(code); }

// ---- Areas and alarms ---------------------------------------------------------------------------

TCAP_EXPORT void tcap_default_area(tcap_area* area) {
    if (area != nullptr) *area = AreaMeasurements::DefaultArea();
}

TCAP_EXPORT int tcap_add_area(tcap_camera* camera, const tcap_area* area, int32_t* id) {
    return Call(camera, [&](CaptureCamera& c) {
        int result = TCAP_OK;
        // The checks stop at the first missing record, so with both NULL the message names area.
        // Neither pointer is followed before both have passed.
        if (!Given(c, area, "area", &result) || !Given(c, id, "id", &result)) return result;
        return c.AddArea(*area, id);
    });
}

TCAP_EXPORT int tcap_change_area(tcap_camera* camera, int32_t id, const tcap_area* area) {
    return Call(camera, [&](CaptureCamera& c) {
        int result = TCAP_OK;
        // *area is read only in the branch where Given found it, and result then goes unused;
        // otherwise it holds the code of the refusal.
        return Given(c, area, "area", &result) ? c.ChangeArea(id, *area) : result;
    });
}

TCAP_EXPORT int tcap_remove_area(tcap_camera* camera, int32_t id) {
    return Call(camera, [&](CaptureCamera& c) { return c.RemoveArea(id); });
}

TCAP_EXPORT int tcap_get_area(const tcap_camera* camera, int32_t id, tcap_area_value* value) {
    return Call(camera, [&](CaptureCamera& c) {
        int result = TCAP_OK;
        return Given(c, value, "value", &result) ? c.GetArea(id, value) : result;
    });
}

TCAP_EXPORT int tcap_set_alarm_callback(tcap_camera* camera, tcap_alarm_callback callback, void* user) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetAlarmCallback(callback, user); });
}

TCAP_EXPORT int tcap_poll_alarms(tcap_camera* camera, tcap_alarm_event* events, int32_t capacity) {
    // The same int carries the number of events moved, 0 or more, or a code; callers tell them
    // apart by the sign, as the TCAP_E_ codes are negative.
    return Call(camera, [&](CaptureCamera& c) { return c.PollAlarms(events, capacity); });
}

TCAP_EXPORT uint64_t tcap_alarms_lost(const tcap_camera* camera) {
    // The type is spelled out because a plain 0 would make T an int and cut the 64-bit count.
    return Query(camera, uint64_t{0}, [](const CaptureCamera& c) { return c.AlarmsLost(); });
}

// ---- Points and spots ---------------------------------------------------------------------------

TCAP_EXPORT int tcap_set_points(tcap_camera* camera, const float* xy, int32_t count) {
    // xy holds two floats for each point, so a count of 3 stands for six values: x0, y0, x1, y1,
    // x2, y2.
    return Call(camera, [&](CaptureCamera& c) { return c.SetPoints(xy, count); });
}

TCAP_EXPORT int tcap_get_points(const tcap_camera* camera, float* celsius, int32_t count) {
    return Call(camera, [&](CaptureCamera& c) { return c.GetPoints(celsius, count); });
}

TCAP_EXPORT int tcap_set_spot_search(tcap_camera* camera, uint32_t size) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetSpotSearch(size); });
}

TCAP_EXPORT int tcap_set_spot_window(tcap_camera* camera, float low, float high) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetSpotWindow(low, high); });
}

TCAP_EXPORT int tcap_set_spot_excludes(tcap_camera* camera, const tcap_rect* rects, int32_t count) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetSpotExcludes(rects, count); });
}

TCAP_EXPORT int tcap_get_spots(const tcap_camera* camera, tcap_spot* hot, tcap_spot* cold) {
    return Call(camera, [&](CaptureCamera& c) { return c.GetSpots(hot, cold); });
}

// C callers pass an int, and any value other than 0 switches the markers on.
TCAP_EXPORT int tcap_set_spot_markers(tcap_camera* camera, int on) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetSpotMarkers(on != 0); });
}

// ---- Emissivity, colour, geometry ---------------------------------------------------------------

TCAP_EXPORT int tcap_set_emissivity(tcap_camera* camera, float emissivity, float surroundings) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetEmissivity(emissivity, surroundings); });
}

TCAP_EXPORT int tcap_get_emissivity(const tcap_camera* camera, float* emissivity, float* surroundings) {
    return Call(camera, [&](CaptureCamera& c) { return c.GetEmissivity(emissivity, surroundings); });
}

TCAP_EXPORT int tcap_set_palette(tcap_camera* camera, const char* palette) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetPalette(palette); });
}

TCAP_EXPORT int tcap_set_colour_range(tcap_camera* camera, int32_t mode, float min, float max) {
    return Call(camera, [&](CaptureCamera& c) { return c.SetColourRange(mode, min, max); });
}

TCAP_EXPORT int tcap_get_colour_range(const tcap_camera* camera, int32_t* mode, float* min, float* max) {
    return Call(camera, [&](CaptureCamera& c) { return c.GetColourRange(mode, min, max); });
}

TCAP_EXPORT int tcap_set_geometry(tcap_camera* camera, const tcap_geometry* geometry) {
    return Call(camera, [&](CaptureCamera& c) {
        int result = TCAP_OK;
        // The struct is passed by reference once it is known to exist; the limits of its values
        // are left to the camera.
        return Given(c, geometry, "geometry", &result) ? c.SetGeometry(*geometry) : result;
    });
}

TCAP_EXPORT int tcap_get_geometry(const tcap_camera* camera, tcap_geometry* geometry) {
    return Call(camera, [&](CaptureCamera& c) {
        int result = TCAP_OK;
        return Given(c, geometry, "geometry", &result) ? c.GetGeometry(geometry) : result;
    });
}

// ---- Faults of the virtual camera ---------------------------------------------------------------

TCAP_EXPORT int tcap_virtual_unplug_after(tcap_camera* camera, double seconds) {
    // Refused before the camera is touched, so its message stays as it was. NaN and the infinities
    // fail the finite test; 0 is allowed.
    if (!std::isfinite(seconds) || seconds < 0) return TCAP_E_INVALIDARG;
    return Call(camera, [&](CaptureCamera& c) { return c.UnplugAfter(seconds); });
}

TCAP_EXPORT int tcap_virtual_drop_frames(tcap_camera* camera, uint32_t frames) {
    return Call(camera, [&](CaptureCamera& c) { return c.DropFrames(frames); });
}
