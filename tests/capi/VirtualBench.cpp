/*
 * Lets C test code drive a virtual camera through an opaque handle that pairs the camera with its
 * marker value. Plugging registers a pixel callback with the handle as its user pointer, so each
 * frame drawn reads the marker back from the handle. The other calls forward to the camera or its
 * stream and need a non-null handle; only unplugging accepts null.
 */
#include "VirtualBench.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "VirtualCamera.h"
#include "VirtualStream.h"
#include "virtual_camera.h"

// A camera of the installed virtual camera's C interface whose image holds the marker.
struct VirtualBenchCamera {
    vcam_camera* camera;
    uint16_t marker;
};

static void MarkerPixels(uint64_t frame, int32_t width, int32_t height, uint16_t* image, void* user) {
    std::fill(image, image + width * height, static_cast<const VirtualBenchCamera*>(user)->marker);
    // Must follow the fill, which would overwrite it. The 14-bit mask wraps the number: frame
    // 16385 stores 1.
    image[1] = static_cast<uint16_t>(frame & 0x3FFF);
}

static VirtualCamera& Camera(const VirtualBenchCamera* bench) { return vcam_virtual_camera(bench->camera); }

extern "C" {

const HidCalls* vb_hid_calls(void) { return vcam_hid_calls(); }

VirtualBenchCamera* vb_plug(uint32_t serial, uint16_t hardwareRev, uint16_t firmware, uint16_t marker) {
    vcam_camera* camera = vcam_plug(serial, hardwareRev, firmware);
    auto* bench = camera != nullptr ? new (std::nothrow) VirtualBenchCamera{camera, marker} : nullptr;
    if (bench == nullptr) {
        // Both failures end here; if only the handle's allocation failed, the camera is already
        // plugged in and has to be removed.
        vcam_unplug(camera);
        return nullptr;
    }
    vcam_set_pixels(camera, MarkerPixels, bench);
    return bench;
}

void vb_unplug(VirtualBenchCamera* camera) {
    // Unplug before the delete, since the camera still holds the handle as its callback's user
    // pointer.
    if (camera != nullptr) vcam_unplug(camera->camera);
    delete camera;
}

FrameConfig vb_raw_config(const VirtualBenchCamera* camera) { return vcam_raw_config(camera->camera); }

int64_t vb_next_frame(VirtualBenchCamera* camera, uint16_t* raw, int64_t* sequence) {
    VirtualStream::FrameInfo info = vcam_stream(camera->camera).NextFrame(raw);
    *sequence = info.sequence;
    return info.timestamp;
}

void vb_set_temperatures(VirtualBenchCamera* camera, double chip, double flag, double housing) {
    vcam_set_temperatures(camera->camera, chip, flag, housing);
}

double vb_flag_temperature(const VirtualBenchCamera* camera) { return Camera(camera).GetTemperatures().flag; }

void vb_set_pif_inputs(VirtualBenchCamera* camera, uint16_t analog, bool digital) {
    Camera(camera).SetPifInputs(analog, digital);
}

void vb_set_frame_counter(VirtualBenchCamera* camera, uint32_t counter) { Camera(camera).SetFrameCounter(counter); }

uint32_t vb_frame_counter(const VirtualBenchCamera* camera) { return Camera(camera).FrameCounter(); }

TFlagState vb_flag_state(const VirtualBenchCamera* camera) { return Camera(camera).FlagState(); }

void vb_set_pif_serial(VirtualBenchCamera* camera, uint32_t serial) {
    // Reads the whole record first so that only the serial changes and the other calibration
    // fields are written back as they were.
    VirtualCamera::PifCalibration record = Camera(camera).GetPifCalibration();
    record.serial = serial;
    Camera(camera).SetPifCalibration(record);
}

uint16_t vb_pif_out(const VirtualBenchCamera* camera) { return Camera(camera).Pif().out; }

int vb_record_layout(size_t* values, int count) {
    const size_t layout[] = {
#define LAYOUT_SIZE(type) sizeof(type),
#define LAYOUT_OFFSET(type, field) offsetof(type, field),
#include "RecordLayout.inc"
#undef LAYOUT_SIZE
#undef LAYOUT_OFFSET
    };
    // A short buffer gets only the first count values, so the caller sees a smaller result than
    // its own list's length.
    const int n = std::min(count, static_cast<int>(sizeof layout / sizeof layout[0]));
    std::copy(layout, layout + n, values);
    return n;
}

int vb_write_formats(const char* directory) { return vcam_write_formats(directory); }

}  // extern "C"
