/* The seam through which the camera transport reaches the HID devices of the machine: the hidapi
 * calls it makes, as a table. By default they are the system's hidapi (hidraw back end); a program
 * that runs on the virtual camera selects the virtual camera's table instead, and every transport
 * opened from then on uses it. The code above the seam is the same with either. Plain C, so that
 * the C interface can take a table too. */
#ifndef IMGPROC_HIDCALLS_H
#define IMGPROC_HIDCALLS_H

#include <stddef.h>

struct hid_device_info;
struct hid_device_;

typedef struct HidCalls {
    struct hid_device_info* (*enumerate)(unsigned short vendor_id, unsigned short product_id);
    void (*free_enumeration)(struct hid_device_info* devices);
    struct hid_device_* (*open_path)(const char* path);
    int (*write)(struct hid_device_* device, const unsigned char* data, size_t length);
    int (*read_timeout)(struct hid_device_* device, unsigned char* data, size_t length, int milliseconds);
    void (*close)(struct hid_device_* device);
} HidCalls;

#ifdef __cplusplus
// The system's hidapi.
const HidCalls& SystemHid();
// The table that transports opened from now on use; null selects the system's hidapi again.
// Transports already open keep the table they were opened with.
void SelectHid(const HidCalls* calls);
const HidCalls& SelectedHid();
#endif

#endif
