/* libthermalcapture: a camera of the kit (a real one or the built-in virtual camera) delivering
   calibrated frames through the kit's capture code and processing chain, behind a small C
   interface for callers in other languages (the GStreamer element, the Python module).

   Every call that can fail returns TCAP_OK or one of the negative TCAP_E_ codes below; the
   camera's tcap_error_message() then says what failed, in words. A camera is used by one thread
   at a time; different cameras are independent. */
#ifndef THERMAL_CAPTURE_H
#define THERMAL_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TCAP_OK 0
#define TCAP_E_INVALIDARG (-1) /* a null pointer or a value out of range */
#define TCAP_E_NOCAMERA (-2)   /* no camera with that serial, or it cannot be opened and set up */
#define TCAP_E_TIMEOUT (-3)    /* no frame within the time asked for */
#define TCAP_E_UNPLUGGED (-4)  /* the camera went away */
#define TCAP_E_FROZEN (-5)     /* the camera is there but its stream stopped */
#define TCAP_E_CLOSED (-6)     /* the camera ended after an earlier failure */
#define TCAP_E_FAIL (-7)       /* any other failure */

typedef struct tcap_camera tcap_camera;

typedef struct tcap_options {
    uint32_t serial;             /* 0: the first camera found */
    int virtual_camera;          /* non-zero: the kit's built-in virtual camera */
    int32_t fov;                 /* field of view of the optics, degrees; 0: the camera's first */
    float range_min, range_max;  /* temperature range in degrees C; both 0: the first range */
    int auto_flag;               /* non-zero: flag cycles when the camera's temperatures move */
    int real_time;               /* virtual camera only: frames at the camera's rate (default 1) */
    const char* config_dir;      /* NULL: the kit's defaults */
    const char* cali_dir;
    uint32_t virtual_width;      /* virtual camera only: image width 160, 382 or 640; 0: 160 */
} tcap_options;

typedef struct tcap_frame_info {
    int64_t timestamp;           /* the camera's frame time, 100 ns units */
    uint32_t counter;            /* frame counter */
    int32_t flag_state;          /* 0 open, 1 closed, 2 opening, 3 closing, 4 error (TFlagState) */
    float temp_chip, temp_flag, temp_housing;  /* degrees C; -100: not available */
} tcap_frame_info;

void tcap_default_options(tcap_options* options);
/* Opens the camera and sets up its calibration; *camera is NULL after a failure, whose words are
   then tcap_error_message(NULL). */
int tcap_open(const tcap_options* options, tcap_camera** camera);   /* 0 or a negative code */
uint32_t tcap_width(const tcap_camera* camera);
uint32_t tcap_height(const tcap_camera* camera);
double tcap_frame_rate(const tcap_camera* camera);
/* Waits for the next calibrated frame (at most timeout_ms) and fills what is asked for (NULL:
   not wanted): temperatures in degrees C, in hundredths of a kelvin (uint16, 0: invalid pixel),
   the raw sensor words, false colour as packed RGB (3 bytes a pixel). Each buffer holds
   tcap_width() x tcap_height() pixels, row after row; a pixel without a valid temperature is NaN
   in degrees C. A negative timeout_ms waits as long as the camera may stay silent. An unplugged
   camera or a frozen stream ends the call with its code within about two seconds, a shutter flag
   that does not complete the first cycle with TCAP_E_FAIL; the camera then answers
   TCAP_E_CLOSED until it is closed. */
int tcap_read(tcap_camera* camera, int timeout_ms, float* celsius, uint16_t* centikelvin,
              uint16_t* raw, uint8_t* rgb, tcap_frame_info* info);
int tcap_flag_cycle(tcap_camera* camera);
/* Closes the camera and frees it; NULL is ignored. */
void tcap_close(tcap_camera* camera);
/* The last failure, in words; NULL: the last failed tcap_open of the calling thread. */
const char* tcap_error_message(const tcap_camera* camera);
const char* tcap_strerror(int code);

/* Faults of the built-in virtual camera, for testing what a program does when a camera fails
   (TCAP_E_INVALIDARG for a real camera). Pulls the camera's cable after the given time; may be
   called from any thread, and leaves tcap_error_message() as it was. */
int tcap_virtual_unplug_after(tcap_camera* camera, double seconds);
/* Opens the virtual camera (whatever options->virtual_camera says) with a stream that repeats its
   last frame, word for word, after the given number of frames. */
int tcap_open_virtual_frozen_after(const tcap_options* options, uint32_t frames, tcap_camera** camera);

#ifdef __cplusplus
}
#endif

#endif
