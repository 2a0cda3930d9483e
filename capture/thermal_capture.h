/* libthermalcapture: a camera of the kit (a real one or the built-in virtual camera, or a
   recording of one played as a camera) delivering calibrated frames through the kit's capture
   code and processing chain, with the kit's analysis
   on them (measurement areas and their alarms, point measurements, hot and cold spots, the
   emissivity of the temperature table, false colour through a palette, the picture's geometry),
   behind a small C interface for callers in other languages (the GStreamer element, the Python
   module).

   Every call that can fail returns TCAP_OK or one of the negative TCAP_E_ codes below; the
   camera's tcap_error_message() then says what failed, in words, naming the value it refused. A
   call refused for its arguments changes nothing.

   Threads: cameras are independent of each other. The calls on one camera may come from several
   threads; they are taken one at a time, so a call waits while another thread's tcap_read waits
   for its frame (at most that read's timeout). tcap_close may be called while another thread is in
   tcap_read: the read ends soon with TCAP_E_CLOSED, and tcap_close returns once no other thread is
   inside a call of the camera; the camera must not be used after that. What stays per thread:
   tcap_error_message(NULL) is the last failed tcap_open of the calling thread, and the text
   tcap_error_message() returns stays valid until the same thread calls it again. */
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
#define TCAP_E_CLOSED (-6)     /* the camera ended after an earlier failure, or is being closed */
#define TCAP_E_FAIL (-7)       /* any other failure */
#define TCAP_E_BUSY (-8)       /* the camera is already carrying out such a request */
#define TCAP_E_END (-9)        /* a recording has no frame left */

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
    int64_t timestamp;           /* the camera's frame time, 100 ns units (a recording's: as
                                    recorded) */
    uint32_t counter;            /* frame counter (a recording's: the frame's number in it, from 0,
                                    as imager_play counts them) */
    int32_t flag_state;          /* 0 open, 1 closed, 2 opening, 3 closing, 4 error (TFlagState) */
    float temp_chip, temp_flag, temp_housing;  /* degrees C; -100: not available */
} tcap_frame_info;

/* The kit's version, "1.0.0". */
const char* tcap_version(void);
void tcap_default_options(tcap_options* options);
/* Opens the camera and sets up its calibration; *camera is NULL after a failure, whose words are
   then tcap_error_message(NULL). */
int tcap_open(const tcap_options* options, tcap_camera** camera);   /* 0 or a negative code */
/* Opens a recording of imager_record (the kit's .tirec file) as a camera: every function below
   works on its frames as on a camera's, with the temperature table it was recorded with. tcap_read
   delivers its frames in order, each once (real_time 0: as fast as they are read; non-zero: one
   each frame interval of the recording's rate, from the first read on), and then TCAP_E_END with
   the number of frames played. A recording cut short plays its complete frames; a frame whose
   marker is damaged is skipped and counted by tcap_frames_lost; both are said in the kit's log
   (standard error). The raw words of a recording are the recorded ones (the camera's words after
   its flag and pixel correction). A recording has no shutter flag and no cable: tcap_flag_cycle
   and tcap_virtual_unplug_after are refused with TCAP_E_INVALIDARG. A file that is not a
   recording the kit can play is refused with TCAP_E_NOCAMERA and the reason
   (tcap_error_message(NULL)). */
int tcap_open_recording(const char* path, int real_time, tcap_camera** camera);
/* The size of the picture that tcap_read delivers (after the geometry, see tcap_set_geometry). */
uint32_t tcap_width(const tcap_camera* camera);
uint32_t tcap_height(const tcap_camera* camera);
double tcap_frame_rate(const tcap_camera* camera);
/* The camera's serial number (the one the virtual camera was given). */
uint32_t tcap_serial(const tcap_camera* camera);
/* Waits for the next calibrated frame (at most timeout_ms) and fills what is asked for (NULL:
   not wanted): temperatures in degrees C, in hundredths of a kelvin (uint16, 0: invalid pixel),
   the raw sensor words, false colour as packed RGB (3 bytes a pixel). Each buffer holds
   tcap_width() x tcap_height() pixels, row after row; a pixel without a valid temperature is NaN
   in degrees C. The raw words are the sensor's: they are only delivered while the geometry leaves
   the picture as the sensor sees it (TCAP_E_INVALIDARG otherwise). A negative timeout_ms waits as
   long as the camera may stay silent. An unplugged camera or a frozen stream ends the call with
   its code within about two seconds, a shutter flag that does not complete the first cycle with
   TCAP_E_FAIL; the camera then answers TCAP_E_CLOSED until it is closed. A recording ends with
   TCAP_E_END, which every later read returns again. The analysis below
   (areas, points, spots, alarms) is brought up to date by every frame read. */
int tcap_read(tcap_camera* camera, int timeout_ms, float* celsius, uint16_t* centikelvin,
              uint16_t* raw, uint8_t* rgb, tcap_frame_info* info);
/* Frames the camera took that never reached the library (gaps in its frame counter, as when
   frames are read too late; of a recording, the damaged frames skipped): before the frame
   tcap_read returned last, and since the camera was opened. Either pointer may be NULL. */
int tcap_frames_lost(const tcap_camera* camera, uint32_t* before_last, uint64_t* total);
int tcap_flag_cycle(tcap_camera* camera);
/* Closes the camera and frees it; NULL is ignored. Not from inside the camera's alarm callback. */
void tcap_close(tcap_camera* camera);
/* The last failure, in words; NULL: the last failed tcap_open of the calling thread. */
const char* tcap_error_message(const tcap_camera* camera);
const char* tcap_strerror(int code);

/* ---- Measurement areas and their alarms ---------------------------------------------------
   An area is a rectangle of the picture (optionally thinned by a mask) whose minimum, mean and
   maximum temperature are measured over `frames` consecutive frames; its mode picks the one of
   them that is its value and that its alarm watches. Up to TCAP_MAX_AREAS areas at once. */

#define TCAP_MAX_AREAS 64

#define TCAP_AREA_MIN 0
#define TCAP_AREA_MEAN 1
#define TCAP_AREA_MAX 2

#define TCAP_ALARM_NONE 0   /* inside the limits */
#define TCAP_ALARM_ABOVE 1  /* the value rose above alarm_above */
#define TCAP_ALARM_BELOW 2  /* the value fell below alarm_below */

/* Pixels of the picture: columns left to right - 1, rows top to bottom - 1. */
typedef struct tcap_rect {
    int32_t left, top, right, bottom;
} tcap_rect;

typedef struct tcap_area {
    tcap_rect rect;           /* inside the picture */
    int32_t mode;             /* TCAP_AREA_MIN, TCAP_AREA_MEAN or TCAP_AREA_MAX */
    int32_t frames;           /* frames one measurement spans, 1 to 1000 */
    const uint8_t* mask;      /* NULL, or one byte per pixel of rect, row after row: the pixels
                                 whose byte is not 0 are measured (copied by the call) */
    float alarm_above;        /* the alarm is raised when the value rises above this; NaN: never */
    float alarm_below;        /* ... or falls below this; NaN: never */
    float hysteresis;         /* kelvin >= 0: the alarm ends only when the value is back inside
                                 the limit by this much */
} tcap_area;

typedef struct tcap_area_value {
    float value;              /* of the area's mode, degrees C; NaN: no measurement yet */
    float min, mean, max;     /* degrees C; NaN: no measurement yet */
    int64_t timestamp;        /* frame time of the frame that completed the measurement */
    int32_t alarm;            /* the area's alarm state, TCAP_ALARM_... */
} tcap_area_value;

typedef struct tcap_alarm_event {
    int32_t area;             /* the area's id */
    int32_t state;            /* the new state, TCAP_ALARM_... */
    float value;              /* the value that changed it, degrees C */
    int64_t timestamp;        /* its frame time */
} tcap_alarm_event;

/* The area's defaults: the mean over one frame, no mask, no alarm, no hysteresis. */
void tcap_default_area(tcap_area* area);
/* Adds an area; *id names it from then on (0 to TCAP_MAX_AREAS - 1). */
int tcap_add_area(tcap_camera* camera, const tcap_area* area, int32_t* id);
/* Changes an area: its measurement starts again. */
int tcap_change_area(tcap_camera* camera, int32_t id, const tcap_area* area);
int tcap_remove_area(tcap_camera* camera, int32_t id);
/* The latest measurement of an area. */
int tcap_get_area(const tcap_camera* camera, int32_t id, tcap_area_value* value);

/* Alarm changes are kept in a queue of TCAP_ALARM_QUEUE events until they are polled; when more
   come between two polls, the oldest give way and are counted. With a callback set they go to
   the callback instead, on the thread of tcap_read, from inside it (the callback may call the
   camera's functions except tcap_close). NULL: back to the queue. */
#define TCAP_ALARM_QUEUE 64
typedef void (*tcap_alarm_callback)(void* user, const tcap_alarm_event* event);
int tcap_set_alarm_callback(tcap_camera* camera, tcap_alarm_callback callback, void* user);
/* Moves up to `capacity` queued events, oldest first, into events; returns how many (0: none) or
   a negative code. */
int tcap_poll_alarms(tcap_camera* camera, tcap_alarm_event* events, int32_t capacity);
/* Events the queue had to give up since the camera was opened. */
uint64_t tcap_alarms_lost(const tcap_camera* camera);

/* ---- Point measurements --------------------------------------------------------------------
   Temperatures at points of the picture in pixels, x = 3.0 being column 3, interpolated between
   pixels. Replaces the points measured so far (count 0: none, up to 4096). */
int tcap_set_points(tcap_camera* camera, const float* xy, int32_t count);  /* x0, y0, x1, y1, ... */
/* The points' temperatures at the last frame, degrees C; NaN outside the picture or before. */
int tcap_get_points(const tcap_camera* camera, float* celsius, int32_t count);

/* ---- Hot and cold spots ---------------------------------------------------------------------
   The hottest and the coldest square of size x size pixels of the picture, by the mean of its
   pixels; squares touching an excluded rectangle or outside the temperature window are passed
   over. */

typedef struct tcap_spot {
    int32_t found;            /* 0: none found (yet) */
    int32_t x, y;             /* the square's centre pixel (for an even size, the one right of and
                                 below its middle) */
    float celsius;            /* the square's mean temperature in the last frame */
} tcap_spot;

/* size: 1 to the picture's smaller side; 0 switches the search off. */
int tcap_set_spot_search(tcap_camera* camera, uint32_t size);
/* Squares whose mean lies outside low to high are passed over; NaN: no bound. */
int tcap_set_spot_window(tcap_camera* camera, float low, float high);
/* Replaces the excluded rectangles (count 0: none, up to 64). */
int tcap_set_spot_excludes(tcap_camera* camera, const tcap_rect* rects, int32_t count);
int tcap_get_spots(const tcap_camera* camera, tcap_spot* hot, tcap_spot* cold);
/* Non-zero: the false colour picture shows the spots found, with crosshairs. */
int tcap_set_spot_markers(tcap_camera* camera, int on);

/* ---- Emissivity ---------------------------------------------------------------------------
   The temperature table for a surface of this emissivity (0 excluded to 1) that reflects
   surroundings at `surroundings` degrees C (within the calibrated range widened by 25 degrees);
   NaN surroundings: the housing's temperature less 5 degrees, following it (for a recording,
   the surroundings it was recorded with). */
int tcap_set_emissivity(tcap_camera* camera, float emissivity, float surroundings);
/* The emissivity, and the surroundings' temperature in use now. */
int tcap_get_emissivity(const tcap_camera* camera, float* emissivity, float* surroundings);

/* ---- False colour ---------------------------------------------------------------------------
   The picture's colours come from a palette over the colour range: 240 classes from the coldest
   to the hottest temperature of the range, each painted with its palette entry; a pixel without
   a valid temperature takes the palette's first entry. */

/* "iron" (the built-in palette, the default) or the path of a palette file. */
int tcap_set_palette(tcap_camera* camera, const char* palette);

#define TCAP_RANGE_FIXED 0    /* from min to max */
#define TCAP_RANGE_MINMAX 1   /* each frame's coldest to hottest pixel (the default) */
#define TCAP_RANGE_SIGMA 2    /* each frame's mean less to plus one standard deviation */
#define TCAP_RANGE_3SIGMA 3   /* ... three standard deviations */
/* The automatic ranges are at least 4 degrees wide and narrow only by more than 5 degrees at a
   time, so that colours keep their meaning from frame to frame; min and max are only read for
   TCAP_RANGE_FIXED. */
int tcap_set_colour_range(tcap_camera* camera, int32_t mode, float min, float max);
/* The mode, and the range the last frame was painted over. */
int tcap_get_colour_range(const tcap_camera* camera, int32_t* mode, float* min, float* max);

/* ---- Geometry -------------------------------------------------------------------------------
   The picture is the sensor's image with its lens distortion corrected, rotated, mirrored and
   zoomed, in this order. Areas, points, spots and excluded rectangles are in the picture's
   pixels and stay where they are when the geometry changes (what leaves the picture is not
   measured); tcap_width() and tcap_height() give the picture's new size. */

#define TCAP_MIRROR_NONE 0
#define TCAP_MIRROR_HORIZONTAL 1   /* left and right exchanged */
#define TCAP_MIRROR_VERTICAL 2     /* top and bottom exchanged */
#define TCAP_MIRROR_BOTH 3

typedef struct tcap_geometry {
    double distortion;        /* k of the radial distortion 1 + k r^2 of the lens; 0: none */
    double rotation;          /* degrees counter-clockwise; multiples of 90 are exact turns */
    int32_t mirror;           /* TCAP_MIRROR_... */
    tcap_rect zoom;           /* the part of the rotated and mirrored picture shown, at full
                                 resolution (an odd width grows by one); all 0: the whole */
} tcap_geometry;

int tcap_set_geometry(tcap_camera* camera, const tcap_geometry* geometry);
int tcap_get_geometry(const tcap_camera* camera, tcap_geometry* geometry);

/* ---- Load mode of the built-in virtual camera, for tests and benchmarks of many cameras ------
   Opens the virtual camera (whatever options->virtual_camera says) in load mode: it renders a loop
   of `frames` frames (1 to TCAP_MAX_LOOP_FRAMES) of its room once and then shows them again and
   again, frame k the image of frame k modulo the loop's length, still on its own clock and with
   its state, frame counter and lost frames live. A frame in which the flag is not open, or in
   which the camera's temperatures or bias values differ from the loop's, is rendered afresh. Each
   frame of the loop keeps one raw image. */
#define TCAP_MAX_LOOP_FRAMES 1000
int tcap_open_virtual_loop(const tcap_options* options, uint32_t frames, tcap_camera** camera);

/* ---- Faults of the built-in virtual camera, for testing what a program does when a camera
   fails (TCAP_E_INVALIDARG for a real camera) ------------------------------------------------ */

/* Pulls the camera's cable after the given time; may be called from any thread without waiting
   for a read, and then leaves tcap_error_message() as it was. Once only: TCAP_E_BUSY afterwards;
   a recording refuses it with its message. */
int tcap_virtual_unplug_after(tcap_camera* camera, double seconds);
/* The camera's next frames never reach the library: its frame counter jumps by `frames` (1 to
   1000000), as when a reader is late. */
int tcap_virtual_drop_frames(tcap_camera* camera, uint32_t frames);
/* Opens the virtual camera (whatever options->virtual_camera says) with a stream that repeats its
   last frame, word for word, after the given number of frames. */
int tcap_open_virtual_frozen_after(const tcap_options* options, uint32_t frames, tcap_camera** camera);

#ifdef __cplusplus
}
#endif

#endif
