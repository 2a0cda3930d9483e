/* thermalanalysis: see thermalanalysis.h. */
#include "thermalanalysis.h"

#include <math.h>

#include "thermalconfig.h"

/* Hands the element's analysis settings to the camera, then turns what the camera measures into
   buffer metas and bus messages. ThermalAnalysis links these steps: areas and ids run in parallel,
   so an index into ids is the area's position in the property, while the camera knows an area by
   its id. Applying settings rewrites the lists; marking a buffer and posting alarms only read
   them. thermal_analysis_init must come before the other calls. */
static const char* const alarm_names[] = {"none", "above", "below"};

static const char* alarm_name(int32_t state) {
    /* The state is the index into alarm_names, so 1 gives "above"; a value outside the table reads
       as "none". */
    return state >= 0 && state < (int32_t)G_N_ELEMENTS(alarm_names) ? alarm_names[state] : "none";
}

void thermal_analysis_init(ThermalAnalysis* analysis) {
    analysis->areas = g_array_new(FALSE, FALSE, sizeof(tcap_area));
    analysis->ids = g_array_new(FALSE, FALSE, sizeof(int32_t));
    analysis->spots = FALSE;
}

void thermal_analysis_clear(ThermalAnalysis* analysis) {
    g_array_set_size(analysis->areas, 0);
    g_array_set_size(analysis->ids, 0);
    analysis->spots = FALSE;
}

/* Adds the areas to the camera, their ids into `ids`; FALSE at the first the camera refuses, with
   the areas added before it removed again. */
static gboolean add_areas(tcap_camera* camera, GArray* areas, GArray* ids, gchar** error) {
    g_array_set_size(ids, 0);
    for (guint i = 0; i < areas->len; i++) {
        int32_t id = -1;
        if (tcap_add_area(camera, &g_array_index(areas, tcap_area, i), &id) != TCAP_OK) {
            if (error != NULL) *error = g_strdup_printf("areas: area %u: %s", i + 1, tcap_error_message(camera));
            /* A refused third area, say, takes the first two out again, so the camera keeps no
               part of a set that failed. */
            for (guint k = 0; k < ids->len; k++) tcap_remove_area(camera, g_array_index(ids, int32_t, k));
            g_array_set_size(ids, 0);
            return FALSE;
        }
        g_array_append_val(ids, id);
    }
    return TRUE;
}

/* The areas of the text in place of those the camera has; the old ones stay when the text or the
   camera refuses the new. */
static gboolean apply_areas(ThermalAnalysis* analysis, tcap_camera* camera, const gchar* text, gchar** error) {
    GArray* areas = g_array_new(FALSE, FALSE, sizeof(tcap_area));
    GArray* ids = g_array_new(FALSE, FALSE, sizeof(int32_t));
    /* The text is parsed before the camera is touched, so a typing error does not disturb the
       areas being measured. */
    gboolean ok = thermal_parse_areas(text, areas, error);
    if (ok) {
        /* The old areas go first, so the camera need not hold both sets at once. */
        for (guint k = 0; k < analysis->ids->len; k++) tcap_remove_area(camera, g_array_index(analysis->ids, int32_t, k));
        ok = add_areas(camera, areas, ids, error);
        if (ok) {
            g_array_set_size(analysis->areas, 0);
            g_array_append_vals(analysis->areas, areas->data, areas->len);
            g_array_set_size(analysis->ids, 0);
            g_array_append_vals(analysis->ids, ids->data, ids->len);
        } else {
            /* The old areas are added anew and get fresh ids, which add_areas writes into
               analysis->ids; passing NULL keeps the message about the refused new area in *error. */
            add_areas(camera, analysis->areas, analysis->ids, NULL);
        }
    }
    g_array_unref(areas);
    g_array_unref(ids);
    return ok;
}

/* FALSE with *error when result is a failure of the setting. */
static gboolean taken(tcap_camera* camera, int result, const char* setting, gchar** error) {
    if (result == TCAP_OK) return TRUE;
    *error = g_strdup_printf("%s: %s", setting, tcap_error_message(camera));
    return FALSE;
}

/* The settings go in a fixed order and the first refusal ends the call. Those accepted before it
   stay in force and the later ones are not tried: when the emissivity is refused, the palette has
   already changed but the areas have not. */
gboolean thermal_analysis_apply(ThermalAnalysis* analysis, tcap_camera* camera, const ThermalSettings* s,
                                guint which, gchar** error) {
    if ((which & THERMAL_SET_PALETTE) &&
        !taken(camera, tcap_set_palette(camera, s->palette != NULL ? s->palette : "iron"), "palette", error))
        return FALSE;
    if ((which & THERMAL_SET_EMISSIVITY) &&
        !taken(camera, tcap_set_emissivity(camera, s->emissivity, NAN), "emissivity", error))
        return FALSE;
    if (which & THERMAL_SET_SPOTS) {
        /* With spots off the size given is 0, whatever spot_size says. analysis->spots changes
           only once the camera has accepted the size, so buffers are marked by what the camera
           took. */
        if (!taken(camera, tcap_set_spot_search(camera, s->spots ? s->spot_size : 0), "spot-size", error)) return FALSE;
        tcap_set_spot_markers(camera, s->spots);
        analysis->spots = s->spots;
    }
    return !(which & THERMAL_SET_AREAS) || apply_areas(analysis, camera, s->areas, error);
}

static GstStructure* spot_structure(const tcap_spot* spot) {
    return gst_structure_new("spot", "x", G_TYPE_INT, (gint)spot->x, "y", G_TYPE_INT, (gint)spot->y, "celsius",
                             G_TYPE_DOUBLE, (gdouble)spot->celsius, NULL);
}

static void set_spot(GstStructure* s, const char* field, const tcap_spot* spot) {
    if (!spot->found) return;
    GstStructure* found = spot_structure(spot);
    gst_structure_set(s, field, GST_TYPE_STRUCTURE, found, NULL);
    gst_structure_free(found);
}

static void set_areas(GstStructure* s, const ThermalAnalysis* analysis, tcap_camera* camera) {
    GValue list = G_VALUE_INIT;
    gst_value_array_init(&list, analysis->ids->len);
    for (guint i = 0; i < analysis->ids->len; i++) {
        tcap_area_value v;
        /* An area that cannot be read is left out, but the others keep their position: if the
           second of three fails, the list holds areas 0 and 2. */
        if (tcap_get_area(camera, g_array_index(analysis->ids, int32_t, i), &v) != TCAP_OK) continue;
        GValue item = G_VALUE_INIT;
        g_value_init(&item, GST_TYPE_STRUCTURE);
        g_value_take_boxed(&item, gst_structure_new("area", "area", G_TYPE_INT, (gint)i, "value", G_TYPE_DOUBLE,
                                                    (gdouble)v.value, "min", G_TYPE_DOUBLE, (gdouble)v.min, "mean",
                                                    G_TYPE_DOUBLE, (gdouble)v.mean, "max", G_TYPE_DOUBLE,
                                                    (gdouble)v.max, "alarm", G_TYPE_STRING, alarm_name(v.alarm),
                                                    NULL));
        /* Ownership moves from structure to item to list and at last to s, so nothing is freed
           here. */
        gst_value_array_append_and_take_value(&list, &item);
    }
    gst_structure_take_value(s, "areas", &list);
}

void thermal_analysis_mark(const ThermalAnalysis* analysis, tcap_camera* camera, GstBuffer* buffer) {
    if (!analysis->spots && analysis->ids->len == 0) return;
    GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, GST_THERMAL_ANALYSIS_META_NAME);
    if (meta == NULL) return;
    GstStructure* s = gst_custom_meta_get_structure(meta);
    if (analysis->spots) {
        tcap_spot hot, cold;
        if (tcap_get_spots(camera, &hot, &cold) == TCAP_OK) {
            set_spot(s, "hot", &hot);
            set_spot(s, "cold", &cold);
        }
    }
    set_areas(s, analysis, camera);
}

static gint area_position(const ThermalAnalysis* analysis, int32_t id) {
    for (guint i = 0; i < analysis->ids->len; i++)
        if (g_array_index(analysis->ids, int32_t, i) == id) return (gint)i;
    return -1;
}

void thermal_analysis_post_alarms(const ThermalAnalysis* analysis, tcap_camera* camera, GstElement* element,
                                  GstClockTime buffer_time, int64_t camera_time) {
    tcap_alarm_event events[TCAP_ALARM_QUEUE];
    const int count = tcap_poll_alarms(camera, events, TCAP_ALARM_QUEUE);
    for (int i = 0; i < count; i++) {
        /* An event of an area that the "areas" property has replaced since is not told. */
        const gint area = area_position(analysis, events[i].area);
        if (area < 0) continue;
        /* Camera times count in steps of 100 ns, GStreamer's in ns: an event 400000 steps before
           the buffer's frame gives -40000000, or 40 ms earlier. */
        const gint64 offset = (events[i].timestamp - camera_time) * 100;
        /* GstClockTime is unsigned, so an event from before time 0 is held at 0 instead of
           wrapping round: 40 ms back from a buffer at 30 ms gives 0, from one at 100 ms it gives
           60 ms. */
        const GstClockTime at = offset < 0 && (GstClockTime)(-offset) > buffer_time ? 0 : buffer_time + offset;
        GstStructure* s = gst_structure_new("thermal-alarm", "area", G_TYPE_INT, area,
                                            "state", G_TYPE_STRING, alarm_name(events[i].state), "value",
                                            G_TYPE_DOUBLE, (gdouble)events[i].value, "running-time", G_TYPE_UINT64,
                                            (guint64)at, NULL);
        gst_element_post_message(element, gst_message_new_element(GST_OBJECT(element), s));
    }
}
