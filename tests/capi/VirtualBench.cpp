/*
 * Gives C code an opaque handle on a simulated camera together with its source of raw frames.
 * vb_plug ties a stream to the camera it has just plugged in, and the calls that take a handle
 * forward to one of the two, so HID values and frames come from the same state. The caller owns
 * the handle until vb_unplug; the calls in between use it without a null check.
 */
#include "VirtualBench.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "FormatFileWriter.h"
#include "VirtualCameraRegistry.h"
#include "VirtualHid.h"
#include "VirtualStream.h"

struct VirtualBenchCamera {
    // The stream is built from the camera, so camera must stay declared before it: members are
    // constructed in that order and destroyed in reverse, which ends the stream first.
    VirtualBenchCamera(uint32_t serial, uint16_t hardwareRev, uint16_t firmware, const VirtualLayout& layout)
        : camera(serial, hardwareRev, firmware), stream(camera.Get(), layout) {}
    ScopedVirtualCamera camera;
    VirtualStream stream;
};

extern "C" {

const HidCalls* vb_hid_calls(void) { return &VirtualHid::Calls(); }

VirtualBenchCamera* vb_plug(uint32_t serial, uint16_t hardwareRev, uint16_t firmware, uint16_t marker) {
    // The height of 121 includes the metadata line. The layout is looked up before anything is
    // allocated, so a failure here leaves no camera plugged in.
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) return nullptr;
    auto* bench = new (std::nothrow) VirtualBenchCamera(serial, hardwareRev, firmware, *layout);
    if (bench == nullptr) return nullptr;
    // The marker is captured by value because the function is kept by the stream and runs after
    // vb_plug has returned.
    bench->stream.SetPixelSource([marker](const VirtualStream::SensorFrame& frame, uint16_t* image) {
        std::fill(image, image + frame.width * frame.height, marker);
        // Written after the fill, which would overwrite it. The number wraps at 14 bits: frame
        // 16385 gives 1.
        image[1] = static_cast<uint16_t>(frame.index & 0x3FFF);
    });
    return bench;
}

void vb_unplug(VirtualBenchCamera* camera) { delete camera; }

FrameConfig vb_raw_config(const VirtualBenchCamera* camera) { return camera->stream.RawConfig(); }

int64_t vb_next_frame(VirtualBenchCamera* camera, uint16_t* raw, int64_t* sequence) {
    VirtualStream::FrameInfo info = camera->stream.NextFrame(raw);
    *sequence = info.sequence;
    return info.timestamp;
}

void vb_set_temperatures(VirtualBenchCamera* camera, double chip, double flag, double housing) {
    // Starts from the current record, so fields not set below keep their values.
    VirtualCamera::Temperatures t = camera->camera->GetTemperatures();
    t.chip = chip;
    t.flag = flag;
    t.housing = housing;
    camera->camera->SetTemperatures(t);
}

double vb_flag_temperature(const VirtualBenchCamera* camera) { return camera->camera->GetTemperatures().flag; }

void vb_set_pif_inputs(VirtualBenchCamera* camera, uint16_t analog, bool digital) {
    camera->camera->SetPifInputs(analog, digital);
}

void vb_set_frame_counter(VirtualBenchCamera* camera, uint32_t counter) { camera->camera->SetFrameCounter(counter); }

uint32_t vb_frame_counter(const VirtualBenchCamera* camera) { return camera->camera->FrameCounter(); }

TFlagState vb_flag_state(const VirtualBenchCamera* camera) { return camera->camera->FlagState(); }

void vb_set_pif_serial(VirtualBenchCamera* camera, uint32_t serial) {
    VirtualCamera::PifCalibration record = camera->camera->GetPifCalibration();
    record.serial = serial;
    camera->camera->SetPifCalibration(record);
}

uint16_t vb_pif_out(const VirtualBenchCamera* camera) { return camera->camera->Pif().out; }

int vb_record_layout(size_t* values, int count) {
    // Each entry of the included list expands to one value and a comma. The C test expands the
    // same list, so equal positions describe the same size or offset.
    const size_t layout[] = {
#define LAYOUT_SIZE(type) sizeof(type),
#define LAYOUT_OFFSET(type, field) offsetof(type, field),
#include "RecordLayout.inc"
#undef LAYOUT_SIZE
#undef LAYOUT_OFFSET
    };
    // Copies no more than the caller has room for and returns the number copied, not the length of
    // the list.
    const int n = std::min(count, static_cast<int>(sizeof layout / sizeof layout[0]));
    std::copy(layout, layout + n, values);
    return n;
}

int vb_write_formats(const char* directory) { return FormatFileWriter::Write(directory) ? 0 : -1; }

}  // extern "C"
