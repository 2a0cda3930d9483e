/* The virtual camera for the C programs that test the C interface library: plugs virtual cameras
 * into the simulated bus (which the library reaches once given vb_hid_calls()) and makes their
 * raw frames. Every camera streams the 160 x 121 layout at 120 Hz (a 160 x 120 image and one
 * metadata line). Every image pixel holds the camera's marker, except pixel 1, which holds the
 * sensor frame's number (14 bits), so that a held picture shows. */
#ifndef TESTS_CAPI_VIRTUALBENCH_H
#define TESTS_CAPI_VIRTUALBENCH_H

#include "HidCalls.h"
#include "OperationTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VirtualBenchCamera VirtualBenchCamera;

/* The HID calls of the simulated bus, for SetHIDCalls. */
const HidCalls* vb_hid_calls(void);

/* Plugs a camera in; null on failure. */
VirtualBenchCamera* vb_plug(uint32_t serial, uint16_t hardwareRev, uint16_t firmware, uint16_t marker);
/* Unplugs and frees it. */
void vb_unplug(VirtualBenchCamera* camera);

/* The raw frame format the library is configured with. */
FrameConfig vb_raw_config(const VirtualBenchCamera* camera);
/* Writes the next raw frame into raw and returns its time stamp; *sequence gets its number. */
int64_t vb_next_frame(VirtualBenchCamera* camera, uint16_t* raw, int64_t* sequence);

void vb_set_temperatures(VirtualBenchCamera* camera, double chip, double flag, double housing);
/* The flag temperature now: it follows the housing temperature frame by frame. */
double vb_flag_temperature(const VirtualBenchCamera* camera);
void vb_set_pif_inputs(VirtualBenchCamera* camera, uint16_t analog, bool digital);
void vb_set_frame_counter(VirtualBenchCamera* camera, uint32_t counter);
uint32_t vb_frame_counter(const VirtualBenchCamera* camera);
TFlagState vb_flag_state(const VirtualBenchCamera* camera);
/* The serial number in the camera's PIF calibration record. */
void vb_set_pif_serial(VirtualBenchCamera* camera, uint32_t serial);
/* The last analog output value the host set (raw). */
uint16_t vb_pif_out(const VirtualBenchCamera* camera);

/* The layout of the records as the library's C++ code sees them, in the order of
 * RECORD_LAYOUT in the C test; the number of values written. */
int vb_record_layout(size_t* values, int count);

/* Writes the format definition file of the virtual layouts into directory; 0 on success. */
int vb_write_formats(const char* directory);

#ifdef __cplusplus
}
#endif

#endif
