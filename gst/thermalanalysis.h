/* The analysis the element runs on its camera's frames and what it tells about it: the palette,
   emissivity, spot search and measurement areas of its properties given to the camera; on each
   buffer the custom meta GST_THERMAL_ANALYSIS_META_NAME with the hot and cold spots and the
   areas' values; on the bus an element message "thermal-alarm" for each change of an area's
   alarm. */
#ifndef GST_THERMAL_ANALYSIS_H
#define GST_THERMAL_ANALYSIS_H

#include <gst/gst.h>

#include "thermal_capture.h"

G_BEGIN_DECLS

/* The custom meta (GstCustomMeta) of every buffer while spots or areas are measured. Its
   structure holds "hot" and "cold" (GstStructure "spot": "x", "y" ints, "celsius" double; only
   when found) and "areas" (an array of GstStructure "area": "area" int, its position in the
   "areas" property from 0; "value", "min", "mean", "max" doubles in degrees C, NaN before the
   first measurement; "alarm" string "none", "above" or "below"). */
#define GST_THERMAL_ANALYSIS_META_NAME "GstThermalAnalysisMeta"

/* The element's analysis properties. */
typedef struct {
    const gchar* palette;
    gfloat emissivity;
    gboolean spots;
    guint spot_size;
    const gchar* areas;
} ThermalSettings;

/* Which of the settings to give the camera. */
enum {
    THERMAL_SET_PALETTE = 1 << 0,
    THERMAL_SET_EMISSIVITY = 1 << 1,
    THERMAL_SET_SPOTS = 1 << 2,
    THERMAL_SET_AREAS = 1 << 3,
    THERMAL_SET_ALL = (1 << 4) - 1,
};

/* What the camera measures now. */
typedef struct {
    GArray* areas;  /* tcap_area, in the order of the property */
    GArray* ids;    /* int32_t, the camera's id of each */
    gboolean spots;
} ThermalAnalysis;

void thermal_analysis_init(ThermalAnalysis* analysis);
/* Forgets the areas (the camera that had them is closed). */
void thermal_analysis_clear(ThermalAnalysis* analysis);
/* Gives the camera the settings named by `which`; FALSE, with *error (to be freed) naming the
   setting, when the camera refuses one; the areas stay as they were then. */
gboolean thermal_analysis_apply(ThermalAnalysis* analysis, tcap_camera* camera, const ThermalSettings* settings,
                                guint which, gchar** error);
/* The meta of a buffer just read. */
void thermal_analysis_mark(const ThermalAnalysis* analysis, tcap_camera* camera, GstBuffer* buffer);
/* An element message "thermal-alarm" from `element` for each change since the last call:
   "area" (int, its position in the "areas" property), "state" ("none", "above", "below"),
   "value" (double, degrees C) and "running-time" (guint64, of the frame that changed it, given
   the buffer's running time and camera time). */
void thermal_analysis_post_alarms(const ThermalAnalysis* analysis, tcap_camera* camera, GstElement* element,
                                  GstClockTime buffer_time, int64_t camera_time);

G_END_DECLS

#endif
