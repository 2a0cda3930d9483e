/* The kit's virtual camera for C programs (libimager-virtual): cameras plugged into a virtual USB
   bus of this process, which the kit's libraries reach through the virtual camera's HID calls
   (SetHIDCalls(vcam_hid_calls()) for libTarvoDLL), and the raw frames such a camera streams, for
   libTarvoDLL's NewFrame. A program tests its camera code with it as it would run on the hardware.

   A camera answers the whole HID command set (identity, temperatures, flag, bias values, process
   interface) and streams the 160 x 121 layout at 120 Hz: a 160 x 120 image of 14-bit sensor words
   and one line of metadata with its status record. Its frame clock advances with every frame
   asked for, so a run takes no real time and is the same every time. By default the image is a
   pattern that changes every frame; vcam_set_pixels gives it the caller's pixels.

   The calls on one camera come from one thread at a time; the HID side may be used from other
   threads meanwhile. */
#ifndef IMGPROC_VIRTUAL_CAMERA_H
#define IMGPROC_VIRTUAL_CAMERA_H

#include <stdint.h>

#include "HidCalls.h"
#include "OperationTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vcam_camera vcam_camera;

/* The HID calls of the virtual bus: hand them to SetHIDCalls (libTarvoDLL) or SelectHid (C++). */
const HidCalls* vcam_hid_calls(void);

/* Plugs a camera with this serial number, hardware revision and firmware version into the virtual
   bus; NULL when it cannot be made. Every camera needs a serial number of its own. */
vcam_camera* vcam_plug(uint32_t serial, uint16_t hardware_rev, uint16_t firmware);
/* Unplugs the camera (handles still open on it fail from then on) and frees it; NULL is ignored. */
void vcam_unplug(vcam_camera* camera);

/* The raw frame format of the camera's stream, as libTarvoDLL is configured with it. */
FrameConfig vcam_raw_config(const vcam_camera* camera);
/* Writes the next raw frame (Width x Height words of vcam_raw_config) into raw and advances the
   camera's clock by one frame; returns the frame's time stamp in 100 ns units. */
int64_t vcam_next_frame(vcam_camera* camera, uint16_t* raw);

/* Fills width x height sensor words (row by row; the low 14 bits count) of the sensor frame
   number `frame`, 0 first. */
typedef void (*vcam_pixel_function)(uint64_t frame, int32_t width, int32_t height, uint16_t* image, void* user);
/* The camera's image from now on; NULL restores the default pattern. */
void vcam_set_pixels(vcam_camera* camera, vcam_pixel_function pixels, void* user);

/* The chip, flag and housing temperatures the camera reports, degrees C. */
void vcam_set_temperatures(vcam_camera* camera, double chip, double flag, double housing);

/* Writes the format definition file "Formats.def" of the virtual camera's layouts into the
   directory, where the kit reads it from the configuration directory; 0 on success, -1 when it
   cannot be written. */
int vcam_write_formats(const char* directory);

#ifdef __cplusplus
}

class VirtualCamera;
class VirtualStream;
// The camera and the stream behind a vcam_camera, for C++ code that needs more of them than the C
// calls give (faults, process interface, flag, frame counter).
VirtualCamera& vcam_virtual_camera(vcam_camera* camera);
VirtualStream& vcam_stream(vcam_camera* camera);
#endif

#endif
