/*
 * Gives C callers a handle that owns a plugged-in virtual camera together with the stream that
 * renders its frames. A handle from vcam_plug goes to the other calls unchecked, so it must not be
 * null there, and vcam_unplug ends it. The last two functions have C++ linkage and hand out the
 * objects inside the handle.
 */
#include "virtual_camera.h"

#include "FormatFileWriter.h"
#include "VirtualCameraRegistry.h"
#include "VirtualHid.h"
#include "VirtualStream.h"

struct vcam_camera {
    vcam_camera(uint32_t serial, uint16_t hardwareRev, uint16_t firmware, const VirtualLayout& layout)
        : camera(serial, hardwareRev, firmware), stream(camera.Get(), layout) {}
    // Declared before the stream, whose constructor takes it; on destruction the stream goes
    // first, then the camera is removed from the registry.
    ScopedVirtualCamera camera;
    VirtualStream stream;
};

extern "C" {

const HidCalls* vcam_hid_calls(void) { return &VirtualHid::Calls(); }

vcam_camera* vcam_plug(uint32_t serial, uint16_t hardware_rev, uint16_t firmware) {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) return nullptr;
    try {
        return new vcam_camera(serial, hardware_rev, firmware, *layout);
    } catch (...) {
        return nullptr;  // C callers get no exceptions
    }
}

void vcam_unplug(vcam_camera* camera) { delete camera; }

FrameConfig vcam_raw_config(const vcam_camera* camera) { return camera->stream.RawConfig(); }

int64_t vcam_next_frame(vcam_camera* camera, uint16_t* raw) { return camera->stream.NextFrame(raw).timestamp; }

void vcam_set_pixels(vcam_camera* camera, vcam_pixel_function pixels, void* user) {
    if (pixels == nullptr) {
        camera->stream.SetPixelSource(nullptr);
        return;
    }
    // Keeps the bare user pointer, which must stay valid until the source is replaced or the
    // camera unplugged.
    camera->stream.SetPixelSource([pixels, user](const VirtualStream::SensorFrame& frame, uint16_t* image) {
        pixels(frame.index, frame.width, frame.height, image, user);
    });
}

void vcam_set_temperatures(vcam_camera* camera, double chip, double flag, double housing) {
    // Starts from the current values, so any temperature not set here is kept.
    VirtualCamera::Temperatures t = camera->camera->GetTemperatures();
    t.chip = chip;
    t.flag = flag;
    t.housing = housing;
    camera->camera->SetTemperatures(t);
}

int vcam_write_formats(const char* directory) {
    return directory != nullptr && FormatFileWriter::Write(directory) ? 0 : -1;
}

}  // extern "C"

VirtualCamera& vcam_virtual_camera(vcam_camera* camera) { return *camera->camera; }

VirtualStream& vcam_stream(vcam_camera* camera) { return camera->stream; }
