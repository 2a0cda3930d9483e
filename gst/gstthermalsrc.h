/* thermalsrc: a live GStreamer source over a camera of the kit (a real one, or the built-in
   virtual camera), delivering its calibrated frames as temperatures (GRAY16_LE, hundredths of a
   kelvin, 0 for an invalid pixel) or as false colour (RGB), with the kit's analysis on them:
   measurement areas and their alarms, hot and cold spots, the emissivity, the palette and the
   picture's geometry (see thermalanalysis.h for the meta and the messages). The action signal
   "flag-cycle" runs a shutter-flag cycle before the next frame. */
#ifndef GST_THERMAL_SRC_H
#define GST_THERMAL_SRC_H

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include "thermal_capture.h"
#include "thermalanalysis.h"

G_BEGIN_DECLS

#define GST_TYPE_THERMAL_SRC (gst_thermal_src_get_type())
G_DECLARE_FINAL_TYPE(GstThermalSrc, gst_thermal_src, GST, THERMAL_SRC, GstPushSrc)

/* The custom meta (GstCustomMeta) on every frame taken while the shutter flag was not open (its
   picture is the one held from before the flag moved). Its structure carries "flag-state" (int:
   the camera's flag state) and "counter" (uint: the frame counter). */
#define GST_THERMAL_FLAG_META_NAME "GstThermalFlagMeta"

typedef enum {
    GST_THERMAL_SRC_OUTPUT_TEMPERATURE,
    GST_THERMAL_SRC_OUTPUT_COLOUR,
} GstThermalSrcOutput;

typedef enum {
    GST_THERMAL_SRC_MIRROR_NONE = TCAP_MIRROR_NONE,
    GST_THERMAL_SRC_MIRROR_HORIZONTAL = TCAP_MIRROR_HORIZONTAL,
    GST_THERMAL_SRC_MIRROR_VERTICAL = TCAP_MIRROR_VERTICAL,
    GST_THERMAL_SRC_MIRROR_BOTH = TCAP_MIRROR_BOTH,
} GstThermalSrcMirror;

struct _GstThermalSrc {
    GstPushSrc parent;

    /* Properties, under the object lock. */
    gint64 serial;
    gboolean virtual_camera;
    gint fov;
    gfloat range_min;
    gfloat range_max;
    gboolean auto_flag;
    gboolean real_time;
    guint virtual_width;
    GstThermalSrcOutput output;
    /* The analysis (taken by the streaming thread before the next frame when they change while
       playing; pending holds THERMAL_SET_ bits) and the geometry (taken at the start). */
    gchar* palette;
    gfloat emissivity;
    gboolean spots;
    guint spot_size;
    gchar* areas;
    gint pending;
    gdouble distortion;
    gdouble rotation;
    GstThermalSrcMirror mirror;
    gchar* zoom;
    /* A recording of imager_record played in place of a camera; NULL or empty: a camera. */
    gchar* recording;
    /* Faults of the virtual camera, for testing what a pipeline does when a camera fails. */
    gdouble unplug_after;
    guint freeze_after;

    /* The open camera and its picture's geometry; set as the state goes from READY to PAUSED and
       cleared in stop, read under the object lock by caps queries from any thread. */
    tcap_camera* camera;
    guint width;
    guint height;
    gint fps_n;
    gint fps_d;

    /* The negotiated format, and for buffers whose rows are wider than the packed pixels a frame
       of packed pixels that is copied row by row. */
    GstVideoInfo info;
    guint8* packed;

    /* Time stamps: the running time of the first frame and the camera's frame time then. */
    gboolean have_base;
    GstClockTime base_running_time;
    gint64 base_camera_time;
    GstClockTime last_pts;
    gint64 last_camera_time;

    /* What the camera measures: set up with the camera, then used by the streaming thread only. */
    ThermalAnalysis analysis;

    gint flushing;
    /* A flag cycle asked for by the action signal "flag-cycle", started by the streaming thread,
       which is the one that uses the camera. */
    gint flag_cycle_requested;
};

G_END_DECLS

#endif
