/* thermalsrc: see gstthermalsrc.h. The element opens its camera and gives it its settings as the
   state goes from READY to PAUSED, before the base class starts, so that a camera or a setting it
   refuses stops the start with one error that names it; then it calls the capture library like
   any other caller. Every failure of the camera becomes an error message on the bus, after which
   the base class sends EOS. */
#include "gstthermalsrc.h"

#include <math.h>
#include <string.h>

#include "thermalconfig.h"

/* Other code here logs through this category, so plugin_init has to initialise it before the
   element type is registered. */
GST_DEBUG_CATEGORY_STATIC(gst_thermal_src_debug);
#define GST_CAT_DEFAULT gst_thermal_src_debug

/* A camera that delivers no frame for this long is gone: together with the time the camera
   needs to notice an unplug, the pipeline ends well within two seconds. */
#define NO_FRAME_LIMIT_US (1000 * G_TIME_SPAN_MILLISECOND)
/* The frames the camera's capture holds in its ring (the buffers it asks the driver for). */
#define CAPTURE_FRAMES 4
/* How long one read waits, so that a flush (a state change) is never held up for longer. */
#define READ_SLICE_MS 50

/* GObject reserves property id 0, so PROP_0 only takes up that place. Each other id needs a case
   in both set_property and get_property and an installation in class_init. */
enum {
    PROP_0,
    PROP_SERIAL,
    PROP_VIRTUAL,
    PROP_FOV,
    PROP_RANGE_MIN,
    PROP_RANGE_MAX,
    PROP_AUTO_FLAG,
    PROP_REAL_TIME,
    PROP_VIRTUAL_WIDTH,
    PROP_OUTPUT,
    PROP_UNPLUG_AFTER,
    PROP_FREEZE_AFTER,
    PROP_PALETTE,
    PROP_EMISSIVITY,
    PROP_SPOTS,
    PROP_SPOT_SIZE,
    PROP_AREAS,
    PROP_DISTORTION,
    PROP_ROTATION,
    PROP_MIRROR,
    PROP_ZOOM,
    PROP_RECORDING,
};

/* The ranges of the properties: serial numbers are 32-bit, fields of view degrees of a circle,
   temperatures those the kit's tenths of a degree hold. */
#define MAX_FOV 360
#define LOWEST_CELSIUS -100.0f
#define HIGHEST_CELSIUS 6453.5f
#define DEFAULT_SPOT_SIZE 3

/* These are the two formats read_frame can fill: one 16-bit value or three bytes for each pixel.
   gst_thermal_src_get_caps repeats the same names, so a new format has to be added in both places
   and in read_frame. */
#define FORMATS "{ GRAY16_LE, RGB }"
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(FORMATS)));

/* The macro also defines gst_thermal_src_parent_class, through which the overrides below chain up
   to the push source's own behaviour. */
G_DEFINE_TYPE(GstThermalSrc, gst_thermal_src, GST_TYPE_PUSH_SRC)

enum { SIGNAL_FLAG_CYCLE, SIGNAL_COUNT };
/* Filled in class_init with the id that GObject gives the signal. */
static guint signals[SIGNAL_COUNT];

/* Registers the enum once, even when two threads ask for it together: g_once_init_enter lets one
   of them through and the others wait for its result. GObject keeps the pointer to the table, so
   the table must be static. Two entries share the colour value: either spelling can be set, and
   turning the value back into a name finds the first entry, "colour". */
static GType gst_thermal_src_output_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_THERMAL_SRC_OUTPUT_TEMPERATURE, "Temperatures, GRAY16_LE in hundredths of a kelvin", "temperature"},
        {GST_THERMAL_SRC_OUTPUT_COLOUR, "False colour, RGB", "colour"},
        {GST_THERMAL_SRC_OUTPUT_COLOUR, "False colour, RGB (the same as colour)", "color"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstThermalSrcOutput", values));
    return type;
}

/* Registered in the same way as the output type. set_geometry passes the chosen value on to the
   library as a plain number, so the enum's numbers must stay those the library uses for its mirror
   setting. */
static GType gst_thermal_src_mirror_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_THERMAL_SRC_MIRROR_NONE, "As the camera sees it", "none"},
        {GST_THERMAL_SRC_MIRROR_HORIZONTAL, "Left and right exchanged", "horizontal"},
        {GST_THERMAL_SRC_MIRROR_VERTICAL, "Top and bottom exchanged", "vertical"},
        {GST_THERMAL_SRC_MIRROR_BOTH, "Both", "both"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstThermalSrcMirror", values));
    return type;
}

/* Gives the caps name of the output's format, which fixate prefers. A value other than colour
   falls back to temperatures. */
static const char* format_of_output(GstThermalSrcOutput output) {
    return output == GST_THERMAL_SRC_OUTPUT_COLOUR ? "RGB" : "GRAY16_LE";
}

/* Properties */

static void gst_thermal_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstThermalSrc* self = GST_THERMAL_SRC(object);
    /* Properties are set on the application's threads while the streaming thread reads them, so
       each field is written under the object lock. The readers take the lock too, and they copy
       strings before they release it. */
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_SERIAL: self->serial = g_value_get_int64(value); break;
    case PROP_VIRTUAL: self->virtual_camera = g_value_get_boolean(value); break;
    case PROP_FOV: self->fov = g_value_get_int(value); break;
    case PROP_RANGE_MIN: self->range_min = g_value_get_float(value); break;
    case PROP_RANGE_MAX: self->range_max = g_value_get_float(value); break;
    case PROP_AUTO_FLAG: self->auto_flag = g_value_get_boolean(value); break;
    case PROP_REAL_TIME: self->real_time = g_value_get_boolean(value); break;
    case PROP_VIRTUAL_WIDTH: self->virtual_width = g_value_get_uint(value); break;
    case PROP_OUTPUT: self->output = (GstThermalSrcOutput)g_value_get_enum(value); break;
    case PROP_UNPLUG_AFTER: self->unplug_after = g_value_get_double(value); break;
    case PROP_FREEZE_AFTER: self->freeze_after = g_value_get_uint(value); break;
    /* The old string is freed and replaced inside the lock, so a reader that copies the string
       under the same lock cannot meet a freed pointer. No pending bit is set: the recording is
       read only when the camera is opened, so a change counts from the next start. */
    case PROP_RECORDING:
        g_free(self->recording);
        self->recording = g_value_dup_string(value);
        break;
    /* The analysis settings also set a bit in pending, which the streaming thread takes before its
       next frame. Nothing is sent to the camera from here, so the caller does not wait for it and
       the camera is not used from a second thread. */
    case PROP_PALETTE:
        g_free(self->palette);
        self->palette = g_value_dup_string(value);
        self->pending |= THERMAL_SET_PALETTE;
        break;
    case PROP_EMISSIVITY:
        self->emissivity = g_value_get_float(value);
        self->pending |= THERMAL_SET_EMISSIVITY;
        break;
    case PROP_SPOTS:
        self->spots = g_value_get_boolean(value);
        self->pending |= THERMAL_SET_SPOTS;
        break;
    /* Shares its bit with the spots switch, as both belong to one setting of the analysis;
       changing either sends both again. */
    case PROP_SPOT_SIZE:
        self->spot_size = g_value_get_uint(value);
        self->pending |= THERMAL_SET_SPOTS;
        break;
    case PROP_AREAS:
        g_free(self->areas);
        self->areas = g_value_dup_string(value);
        self->pending |= THERMAL_SET_AREAS;
        break;
    case PROP_DISTORTION: self->distortion = g_value_get_double(value); break;
    case PROP_ROTATION: self->rotation = g_value_get_double(value); break;
    case PROP_MIRROR: self->mirror = (GstThermalSrcMirror)g_value_get_enum(value); break;
    case PROP_ZOOM:
        g_free(self->zoom);
        self->zoom = g_value_dup_string(value);
        break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_thermal_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstThermalSrc* self = GST_THERMAL_SRC(object);
    /* g_value_set_string copies the text, so the copy has to be made before the lock is released,
       after which another thread may replace and free the string. */
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_SERIAL: g_value_set_int64(value, self->serial); break;
    case PROP_VIRTUAL: g_value_set_boolean(value, self->virtual_camera); break;
    case PROP_FOV: g_value_set_int(value, self->fov); break;
    case PROP_RANGE_MIN: g_value_set_float(value, self->range_min); break;
    case PROP_RANGE_MAX: g_value_set_float(value, self->range_max); break;
    case PROP_AUTO_FLAG: g_value_set_boolean(value, self->auto_flag); break;
    case PROP_REAL_TIME: g_value_set_boolean(value, self->real_time); break;
    case PROP_VIRTUAL_WIDTH: g_value_set_uint(value, self->virtual_width); break;
    case PROP_OUTPUT: g_value_set_enum(value, self->output); break;
    case PROP_UNPLUG_AFTER: g_value_set_double(value, self->unplug_after); break;
    case PROP_FREEZE_AFTER: g_value_set_uint(value, self->freeze_after); break;
    case PROP_RECORDING: g_value_set_string(value, self->recording); break;
    case PROP_PALETTE: g_value_set_string(value, self->palette); break;
    case PROP_EMISSIVITY: g_value_set_float(value, self->emissivity); break;
    case PROP_SPOTS: g_value_set_boolean(value, self->spots); break;
    case PROP_SPOT_SIZE: g_value_set_uint(value, self->spot_size); break;
    case PROP_AREAS: g_value_set_string(value, self->areas); break;
    case PROP_DISTORTION: g_value_set_double(value, self->distortion); break;
    case PROP_ROTATION: g_value_set_double(value, self->rotation); break;
    case PROP_MIRROR: g_value_set_enum(value, self->mirror); break;
    case PROP_ZOOM: g_value_set_string(value, self->zoom); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

/* Start and stop: the camera is opened as the element goes from READY to PAUSED and closed when
   the base class stops it, so that every PLAYING -> NULL -> PLAYING cycle releases and reopens it. */

/* The options of the properties, whose ranges are those the library takes. */
static void options_from_properties(GstThermalSrc* self, tcap_options* options) {
    /* The library's defaults come first, so an option that has no property here still has a
       defined value. */
    tcap_default_options(options);
    GST_OBJECT_LOCK(self);
    /* The property is a 64-bit integer limited to 0 to 4294967295, so narrowing it to 32 bits
       loses nothing. */
    options->serial = (uint32_t)self->serial;
    options->virtual_camera = self->virtual_camera;
    options->fov = self->fov;
    options->range_min = self->range_min;
    options->range_max = self->range_max;
    options->auto_flag = self->auto_flag;
    options->real_time = self->real_time;
    options->virtual_width = self->virtual_width;
    GST_OBJECT_UNLOCK(self);
}

/* The camera's words for the last failure, or those of the code. */
static const char* failure_words(const tcap_camera* camera, int result) {
    /* The camera may be NULL: after a failed open there is no handle, and open_camera asks with
       NULL. An empty message counts as none, so the user always gets at least the words for the
       result code. The text is borrowed and callers do not free it. */
    const char* why = tcap_error_message(camera);
    return why != NULL && why[0] != '\0' ? why : tcap_strerror(result);
}

/* Opens the camera of the options (or the recording of the property), with the virtual camera's
   faults that the properties ask for; NULL, after the error message, when it cannot. */
static tcap_camera* open_camera(GstThermalSrc* self, const tcap_options* options) {
    /* The values are copied and the lock is released before anything else happens. Opening can
       take long, and posting an error message takes the object lock itself, so doing that while
       holding it would deadlock. */
    GST_OBJECT_LOCK(self);
    const gdouble unplug_after = self->unplug_after;
    const guint freeze_after = self->freeze_after;
    /* An empty property means no recording and becomes NULL, so the rest of the function has a
       single test for it. A recording that is set wins over the camera options. */
    gchar* recording = self->recording != NULL && self->recording[0] != '\0' ? g_strdup(self->recording) : NULL;
    GST_OBJECT_UNLOCK(self);
    /* The simulated faults need the virtual camera. For example, unplug-after=5 with virtual off,
       or with a recording set, ends the start here before anything is opened, instead of being
       silently ignored. */
    if ((unplug_after > 0 || freeze_after > 0) && (!options->virtual_camera || recording != NULL)) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("unplug-after and freeze-after are for the virtual camera only"),
                          (NULL));
        g_free(recording);
        return NULL;
    }

    tcap_camera* camera = NULL;
    /* The order matters: a recording is tried first, then the freezing virtual camera, then the
       ordinary open. After the check above, freeze-after greater than 0 implies the virtual camera
       and no recording, so the second branch needs no further test. */
    const int result = recording != NULL ? tcap_open_recording(recording, options->real_time, &camera)
                       : freeze_after > 0 ? tcap_open_virtual_frozen_after(options, freeze_after, &camera)
                                          : tcap_open(options, &camera);
    if (result != TCAP_OK) {
        /* The recording string is still needed to choose the noun in this message, so it is freed
           only afterwards. */
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                          ("The %s could not be opened: %s", recording != NULL ? "recording" : "camera",
                           failure_words(NULL, result)),
                          ("%s", tcap_strerror(result)));
        g_free(recording);
        return NULL;
    }
    g_free(recording);
    /* The unplug is set on an open camera, so it can only follow the open. If it is refused, the
       camera is closed here, because the element does not hold the handle yet and nobody else
       would release it. */
    const int unplug = unplug_after > 0 ? tcap_virtual_unplug_after(camera, unplug_after) : TCAP_OK;
    if (unplug != TCAP_OK) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("unplug-after %g: %s", unplug_after, failure_words(camera, unplug)),
                          (NULL));
        tcap_close(camera);
        return NULL;
    }
    return camera;
}

/* The geometry of the properties; FALSE, with *error, when the camera refuses it. */
static gboolean set_geometry(GstThermalSrc* self, tcap_camera* camera, gchar** error) {
    tcap_geometry geometry;
    /* The geometry is gathered as one consistent set under the lock; the zoom text is copied,
       since it is parsed after the lock is released. */
    GST_OBJECT_LOCK(self);
    geometry.distortion = self->distortion;
    geometry.rotation = self->rotation;
    geometry.mirror = (int32_t)self->mirror;
    gchar* zoom = g_strdup(self->zoom);
    GST_OBJECT_UNLOCK(self);
    /* The library is called only when the zoom text could be parsed, so *error is written by one
       of the two steps at most. The caller owns the text and frees it. */
    gboolean ok = thermal_parse_rect(zoom, &geometry.zoom, error);
    if (ok && tcap_set_geometry(camera, &geometry) != TCAP_OK) {
        *error = g_strdup_printf("geometry: %s", tcap_error_message(camera));
        ok = FALSE;
    }
    g_free(zoom);
    return ok;
}

/* Gives the camera the analysis settings that changed (all of them at the start). A setting it
   refuses is an error at the start and a warning while playing, when the camera keeps what it
   measured before. */
static gboolean apply_analysis(GstThermalSrc* self, guint which, gboolean starting) {
    GST_OBJECT_LOCK(self);
    /* A snapshot of all analysis settings, with its own copies of the two strings, so that a
       property set during the call cannot change or free what is being applied. The initialiser
       goes by position and must follow the order of the fields of ThermalSettings. */
    const ThermalSettings settings = {g_strdup(self->palette), self->emissivity, self->spots, self->spot_size,
                                      g_strdup(self->areas)};
    GST_OBJECT_UNLOCK(self);
    gchar* error = NULL;
    /* The bits in which choose the settings that are applied: THERMAL_SET_ALL from
       open_with_settings, only the changed ones from apply_pending_settings. */
    const gboolean ok = thermal_analysis_apply(&self->analysis, self->camera, &settings, which, &error);
    if (!ok && starting)
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", error), (NULL));
    else if (!ok)
        GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("%s (the settings before stay)", error), (NULL));
    /* On success error is still NULL, which g_free accepts. The casts only remove the const of the
       settings' fields; the strings are the copies made above. */
    g_free(error);
    g_free((gchar*)settings.palette);
    g_free((gchar*)settings.areas);
    return ok;
}

/* Takes the handle out of the element under the lock and closes it after the lock is released. A
   caps or latency query on another thread therefore sees either an open camera with its size or no
   camera at all, and it does not wait for the close. */
static void close_camera(GstThermalSrc* self) {
    GST_OBJECT_LOCK(self);
    tcap_camera* camera = self->camera;
    self->camera = NULL;
    self->width = self->height = 0;
    GST_OBJECT_UNLOCK(self);
    tcap_close(camera);
    thermal_analysis_clear(&self->analysis);
}

/* Opens the camera with its settings and geometry; FALSE after the one error that says why. */
static gboolean open_with_settings(GstThermalSrc* self) {
    tcap_options options;
    options_from_properties(self, &options);
    tcap_camera* camera = open_camera(self, &options);
    /* open_camera has posted its error by now, so adding another message here would break the rule
       of one error for each failed start. */
    if (camera == NULL) return FALSE;
    gchar* error = NULL;
    if (!set_geometry(self, camera, &error)) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", error), (NULL));
        g_free(error);
        /* Until self->camera is set below, this function owns the handle and closes it itself;
           after that, close_camera does it. */
        tcap_close(camera);
        return FALSE;
    }
    gint fps_n = 0, fps_d = 1;
    /* Caps carry the frame rate as a fraction. A rate of 12.5 Hz becomes 25/2, for example. */
    gst_util_double_to_fraction(tcap_frame_rate(camera), &fps_n, &fps_d);
    GST_OBJECT_LOCK(self);
    self->camera = camera;
    self->width = tcap_width(camera);
    self->height = tcap_height(camera);
    self->fps_n = fps_n;
    self->fps_d = fps_d;
    /* Makes the first frame after each open set a new base for the time stamps, so that nothing
       carries over from the previous camera or run. */
    self->have_base = FALSE;
    /* All settings are applied just below, so the bits collected before the start are done with.
       They must be cleared before that call, not after it: a property set during the call sets its
       bit again and is applied before the next frame, whereas a later clear would lose it. */
    self->pending = 0;
    GST_OBJECT_UNLOCK(self);
    if (!apply_analysis(self, THERMAL_SET_ALL, TRUE)) {
        close_camera(self);
        return FALSE;
    }
    /* A flag cycle asked for before this start is dropped, so that it does not run on the first
       frame. */
    g_atomic_int_set(&self->flag_cycle_requested, 0);
    GST_INFO_OBJECT(self, "camera open: %ux%u at %d/%d Hz", self->width, self->height, fps_n, fps_d);
    return TRUE;
}

/* Opens the camera before the parent's READY to PAUSED step, because that step starts the base
   class, whose start callback expects an open camera. If the parent then fails, the camera is
   closed here. On the way down nothing is done here: the base class calls stop, which closes it. */
static GstStateChangeReturn gst_thermal_src_change_state(GstElement* element, GstStateChange transition) {
    GstThermalSrc* self = GST_THERMAL_SRC(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && !open_with_settings(self)) return GST_STATE_CHANGE_FAILURE;
    const GstStateChangeReturn result = GST_ELEMENT_CLASS(gst_thermal_src_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE && transition == GST_STATE_CHANGE_READY_TO_PAUSED) close_camera(self);
    return result;
}

/* The camera is open by now (the state change opened it). */
static gboolean gst_thermal_src_start(GstBaseSrc* base) {
    GstThermalSrc* self = GST_THERMAL_SRC(base);
    GST_OBJECT_LOCK(self);
    /* When this is FALSE the base class gives up its start, so streaming does not begin without a
       camera. */
    const gboolean open = self->camera != NULL;
    GST_OBJECT_UNLOCK(self);
    return open;
}

/* Releases what belongs to one run. The packed frame is sized for this camera, so it has to go as
   well: the next start may open a camera with another image size, and target_of allocates only
   when the pointer is NULL. */
static gboolean gst_thermal_src_stop(GstBaseSrc* base) {
    GstThermalSrc* self = GST_THERMAL_SRC(base);
    close_camera(self);
    g_clear_pointer(&self->packed, g_free);
    return TRUE;
}

/* Caps: before the camera is open, the template; once it is, its geometry and frame rate in
   either format. */

static GstCaps* gst_thermal_src_get_caps(GstBaseSrc* base, GstCaps* filter) {
    GstThermalSrc* self = GST_THERMAL_SRC(base);
    GstCaps* caps;
    GST_OBJECT_LOCK(self);
    /* The camera, the size and the rate are read under one lock, so the caps cannot mix an open
       camera with the zero size that close_camera leaves. */
    if (self->camera == NULL) {
        GST_OBJECT_UNLOCK(self);
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    } else {
        caps = gst_caps_new_empty();
        static const char* const formats[] = {"GRAY16_LE", "RGB"};
        /* Each format gets its own structure with the same size, rate and square pixels.
           Temperatures come first, which makes them the first choice where nothing else decides. */
        for (size_t i = 0; i < G_N_ELEMENTS(formats); i++)
            gst_caps_append_structure(
                caps, gst_structure_new("video/x-raw", "format", G_TYPE_STRING, formats[i], "width", G_TYPE_INT,
                                        (gint)self->width, "height", G_TYPE_INT, (gint)self->height, "framerate",
                                        GST_TYPE_FRACTION, self->fps_n, self->fps_d, "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, NULL));
        GST_OBJECT_UNLOCK(self);
    }
    if (filter != NULL) {
        /* GST_CAPS_INTERSECT_FIRST keeps the order of the filter, which is the peer's preference.
           The filter stays the caller's; the intersection is a new reference that replaces ours. */
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

/* Where downstream takes both formats, the output property chooses. */
static GstCaps* gst_thermal_src_fixate(GstBaseSrc* base, GstCaps* caps) {
    GstThermalSrc* self = GST_THERMAL_SRC(base);
    GST_OBJECT_LOCK(self);
    const char* preferred = format_of_output(self->output);
    GST_OBJECT_UNLOCK(self);
    GstCaps* wanted = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, preferred, NULL);
    /* An empty intersection means that downstream does not take the preferred format, and the caps
       stay as they were. With output=colour and a peer that takes only GRAY16_LE, for example, the
       stream still runs, with temperatures. */
    GstCaps* chosen = gst_caps_intersect(caps, wanted);
    gst_caps_unref(wanted);
    if (gst_caps_is_empty(chosen)) {
        gst_caps_unref(chosen);
    } else {
        gst_caps_unref(caps);
        caps = chosen;
    }
    /* The incoming caps belong to this function, which is why one of the two sets was released
       above. The parent fixes whatever is still open and takes over the remaining reference. */
    return GST_BASE_SRC_CLASS(gst_thermal_src_parent_class)->fixate(base, caps);
}

static gboolean gst_thermal_src_set_caps(GstBaseSrc* base, GstCaps* caps) {
    GstThermalSrc* self = GST_THERMAL_SRC(base);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    /* The library writes frames of the camera's size and nothing here scales them, so caps of
       another size are refused; buffers made for them would not fit the frame. */
    if ((guint)GST_VIDEO_INFO_WIDTH(&info) != self->width || (guint)GST_VIDEO_INFO_HEIGHT(&info) != self->height) {
        GST_ERROR_OBJECT(self, "caps %" GST_PTR_FORMAT " do not have the camera's size %ux%u", caps, self->width,
                         self->height);
        return FALSE;
    }
    /* Kept for the later steps: decide_allocation takes the buffer size from it, and fill maps
       every buffer with it. */
    self->info = info;
    return TRUE;
}

/* A pool of video buffers of the negotiated size, downstream's when it offers one. */
static gboolean gst_thermal_src_decide_allocation(GstBaseSrc* base, GstQuery* query) {
    GstThermalSrc* self = GST_THERMAL_SRC(base);
    GstBufferPool* pool = NULL;
    guint size = 0, min = 0, max = 0;
    const gboolean offered = gst_query_get_n_allocation_pools(query) > 0;
    if (offered) gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    /* A proposed pool may name a smaller size than a frame needs, so the larger of the two is
       used. Without a proposal size is 0 and the frame size wins. */
    size = MAX(size, (guint)GST_VIDEO_INFO_SIZE(&self->info));
    if (pool == NULL) pool = gst_video_buffer_pool_new();

    GstCaps* caps = NULL;
    gst_query_parse_allocation(query, &caps, NULL);
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    /* The pool may attach video metas, which describe strides and offsets, only if downstream has
       said that it understands them. */
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL))
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    /* The pool takes ownership of config, whether it accepts it or not, so config must not be
       freed or used after this call. */
    const gboolean configured = gst_buffer_pool_set_config(pool, config);
    if (configured) {
        /* A proposed pool is replaced in its own place in the query, otherwise ours is added, so
           that the parent finds the configured pool there. A pool that refused its configuration
           is not put in the query, and the negotiation fails. */
        if (offered)
            gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
        else
            gst_query_add_allocation_pool(query, pool, size, min, max);
    }
    /* Both ways of getting the pool gave us a reference; the query holds its own. */
    gst_object_unref(pool);
    return configured && GST_BASE_SRC_CLASS(gst_thermal_src_parent_class)->decide_allocation(base, query);
}

/* Live source: one frame of latency, and the capture's ring of frames before one is lost. */
static gboolean gst_thermal_src_query(GstBaseSrc* base, GstQuery* query) {
    GstThermalSrc* self = GST_THERMAL_SRC(base);
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_BASE_SRC_CLASS(gst_thermal_src_parent_class)->query(base, query);
    GST_OBJECT_LOCK(self);
    const gboolean open = self->camera != NULL && self->fps_n > 0;
    /* At 25/1 Hz this is 1000000000 * 1 / 25 = 40000000 ns, so the query reports at least 40 ms
       and at most 160 ms of latency, four frames. The test for fps_n > 0 also keeps the division
       from having a zero divisor. */
    const GstClockTime frame = open ? gst_util_uint64_scale_int(GST_SECOND, self->fps_d, self->fps_n) : 0;
    GST_OBJECT_UNLOCK(self);
    /* Without an open camera the frame time is unknown, so the query fails rather than reporting
       zero latency. */
    if (!open) return FALSE;
    gst_query_set_latency(query, TRUE, frame, frame * CAPTURE_FRAMES);
    return TRUE;
}

/* Called from another thread to interrupt a waiting fill. It only sets the flag: read_frame looks
   at it each time a read slice times out, so the wait ends after about one slice of 50 ms. */
static gboolean gst_thermal_src_unlock(GstBaseSrc* base) {
    g_atomic_int_set(&GST_THERMAL_SRC(base)->flushing, 1);
    return TRUE;
}

/* Until the base class calls this, a read that times out returns GST_FLOW_FLUSHING, so streaming
   can resume only once the flag is cleared. */
static gboolean gst_thermal_src_unlock_stop(GstBaseSrc* base) {
    g_atomic_int_set(&GST_THERMAL_SRC(base)->flushing, 0);
    return TRUE;
}

/* Frames */

/* Where the library writes a frame: straight into the buffer when its rows are packed as the
   library writes them, else into a frame of packed rows (made once) that is then copied row by
   row. */
static guint8* target_of(GstThermalSrc* self, GstVideoFrame* frame, gsize row) {
    /* GStreamer's default strides are rounded up to 4 bytes. An image 382 pixels wide has RGB rows
       of 382 * 3 = 1146 bytes in a stride of 1148, so it goes through the packed frame, while its
       temperature rows of 764 bytes fit exactly and are written in place. */
    if ((gsize)GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0) == row) return GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
    /* Three bytes a pixel is the larger of the two formats, so the same memory still serves after
       a renegotiation from temperatures to colour. */
    if (self->packed == NULL) self->packed = g_malloc((gsize)self->width * self->height * 3);
    return self->packed;
}

/* Reads the next frame into the buffer. GST_FLOW_FLUSHING when a state change interrupts the
   wait; GST_FLOW_EOS at the end of a recording; GST_FLOW_ERROR, after the error message, when the
   camera failed or fell silent. */
static GstFlowReturn read_frame(GstThermalSrc* self, GstVideoFrame* frame, tcap_frame_info* info) {
    const gboolean colour = GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_RGB;
    const gsize row = (gsize)self->width * (colour ? 3 : sizeof(uint16_t));
    guint8* target = target_of(self, frame, row);
    /* Exactly one of centikelvin and rgb points at the target and the other is NULL, so the
       library fills only the negotiated format. */
    uint16_t* centikelvin = colour ? NULL : (uint16_t*)target;
    uint8_t* rgb = colour ? target : NULL;

    /* Silence is counted from the start of this call, so time that downstream spends on the
       previous frame does not count against the camera. The monotonic clock does not jump when the
       system time is set. */
    const gint64 silent_since = g_get_monotonic_time();
    int result;
    while ((result = tcap_read(self->camera, READ_SLICE_MS, NULL, centikelvin, NULL, rgb, info)) == TCAP_E_TIMEOUT) {
        /* Tested before the silence limit, so that a state change ends the wait without an error
           message even if the limit has just passed. */
        if (g_atomic_int_get(&self->flushing)) return GST_FLOW_FLUSHING;
        if (g_get_monotonic_time() - silent_since >= NO_FRAME_LIMIT_US) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The camera delivered no frame for %d ms",
                                                     (int)(NO_FRAME_LIMIT_US / G_TIME_SPAN_MILLISECOND)),
                              (NULL));
            return GST_FLOW_ERROR;
        }
    }
    /* The end of a recording is a normal end: no message is posted, and the base class sends EOS. */
    if (result == TCAP_E_END) return GST_FLOW_EOS;
    if (result != TCAP_OK) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The camera stopped: %s", failure_words(self->camera, result)),
                          ("%s", tcap_strerror(result)));
        return GST_FLOW_ERROR;
    }
    guint8* pixels = GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
    /* Copies the pixels of each row and steps by the stride in the buffer but by the packed row in
       the source. With 1146 bytes in a stride of 1148, the last two bytes of each row are padding
       and are not written. */
    if (target != pixels)
        for (guint y = 0; y < self->height; y++)
            memcpy(pixels + (gsize)y * GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), target + y * row, row);
    return GST_FLOW_OK;
}

/* The running time of the pipeline's clock now, or 0 without a clock. */
static GstClockTime running_time_now(GstThermalSrc* self) {
    /* Gives us a reference to the clock, which is released below once the time has been read. */
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == NULL) return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
    gst_object_unref(clock);
    /* Clock times are unsigned, so a clock that is still before the base time gives 0 instead of
       wrapping to a huge value. With the clock at 5 s and the base time at 3 s the result is 2 s. */
    return now > base_time ? now - base_time : 0;
}

/* Time stamps follow the camera's frame times from the running time of the first frame on; a
   camera whose frame times start again from an earlier value starts a new base one frame after
   the last. */
static void stamp(GstThermalSrc* self, GstBuffer* buffer, const tcap_frame_info* info) {
    const GstClockTime duration =
        self->fps_n > 0 ? gst_util_uint64_scale_int(GST_SECOND, self->fps_d, self->fps_n) : GST_CLOCK_TIME_NONE;
    /* The pipeline's clock is read for the first frame only. Later stamps come from the camera's
       own times, so delays in reading or scheduling do not show up as jitter in the stream. */
    if (!self->have_base) {
        self->base_running_time = running_time_now(self);
        self->base_camera_time = info->timestamp;
        self->have_base = TRUE;
    } else if (info->timestamp < self->last_camera_time) {
        GST_WARNING_OBJECT(self, "the camera's frame times started again");
        /* Continuing one frame after the last stamp keeps the stamps rising: at 25 Hz, a last
           stamp of 10 s is followed by 10.04 s. An unknown duration is the all-ones value
           GST_CLOCK_TIME_NONE, and adding that would wrap, so 0 is added instead. */
        self->base_running_time = self->last_pts + (GST_CLOCK_TIME_IS_VALID(duration) ? duration : 0);
        self->base_camera_time = info->timestamp;
    }
    /* The camera's times count units of 100 ns, hence the factor. With a base of 2 s and camera
       times 1000000 at the base and 1400000 now, the difference of 400000 becomes 40000000 ns and
       the stamp is 2.04 s. The base is never later than the frame here, because a step back has
       just started a new one. */
    const GstClockTime pts = self->base_running_time + (GstClockTime)(info->timestamp - self->base_camera_time) * 100;
    /* Stored for the next frame: the camera time detects a restart, and the stamp is where the new
       base continues. */
    self->last_pts = pts;
    self->last_camera_time = info->timestamp;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    GST_BUFFER_OFFSET(buffer) = info->counter;
    /* Widened to 64 bits before the addition, so a counter at the top of a narrower type does not
       wrap to 0. */
    GST_BUFFER_OFFSET_END(buffer) = (guint64)info->counter + 1;
}

/* Flag states of the camera other than open and error. */
static gboolean flag_moving_or_closed(int32_t state) { return state >= 1 && state <= 3; }

/* Marks frames taken while the flag is in one of the states 1 to 3, so that downstream can skip or
   label them. A frame without the meta had the flag in another state. If the meta cannot be added,
   the frame still goes on, unmarked. */
static void mark_flag(GstBuffer* buffer, const tcap_frame_info* info) {
    if (!flag_moving_or_closed(info->flag_state)) return;
    GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, GST_THERMAL_FLAG_META_NAME);
    if (meta == NULL) return;
    gst_structure_set(gst_custom_meta_get_structure(meta), "flag-state", G_TYPE_INT, (gint)info->flag_state,
                      "counter", G_TYPE_UINT, (guint)info->counter, NULL);
}

/* The handler of the flag-cycle signal runs on the thread that emits it, so it only notes the
   request; the streaming thread gives the command to the camera. Several emissions before the next
   frame become one cycle. */
static void gst_thermal_src_flag_cycle(GstThermalSrc* self) { g_atomic_int_set(&self->flag_cycle_requested, 1); }

/* A flag cycle the camera refuses is worth a warning, not the end of the stream. */
static void start_requested_flag_cycle(GstThermalSrc* self) {
    /* Tests and clears the request in one atomic step, so each request is taken once and one that
       arrives later is kept for the next frame. */
    if (!g_atomic_int_compare_and_exchange(&self->flag_cycle_requested, 1, 0)) return;
    const int result = tcap_flag_cycle(self->camera);
    if (result != TCAP_OK)
        GST_ELEMENT_WARNING(self, RESOURCE, WRITE, ("The flag cycle did not start: %s", failure_words(self->camera, result)),
                            (NULL));
}

/* Settings changed while playing are taken before the next frame, on the thread that reads. */
static void apply_pending_settings(GstThermalSrc* self) {
    GST_OBJECT_LOCK(self);
    /* Reading and clearing the bits under the same lock that set_property holds means that no
       change is lost: one made after this point sets its bit again for the next frame. */
    const guint which = (guint)self->pending;
    self->pending = 0;
    GST_OBJECT_UNLOCK(self);
    /* Called after the unlock, because apply_analysis takes the object lock itself and that lock
       is not recursive. Its result is not needed: a refused setting has already posted its warning
       and the stream goes on. */
    if (which != 0) apply_analysis(self, which, FALSE);
}

/* Makes one frame, on the streaming thread. Requests and changed settings go to the camera first,
   so that they are in place when the frame is read; then the frame is read into the mapped buffer,
   and only a good frame is stamped and marked. */
static GstFlowReturn gst_thermal_src_fill(GstPushSrc* push, GstBuffer* buffer) {
    GstThermalSrc* self = GST_THERMAL_SRC(push);
    start_requested_flag_cycle(self);
    apply_pending_settings(self);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &self->info, buffer, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Could not map the output buffer"), (NULL));
        return GST_FLOW_ERROR;
    }
    tcap_frame_info info;
    const GstFlowReturn result = read_frame(self, &frame, &info);
    /* Unmapped before the result is looked at, so that flushing, the end and errors release the
       mapping as well. */
    gst_video_frame_unmap(&frame);
    /* Nothing below may run without a frame, as info is only relied on after a successful read. */
    if (result != GST_FLOW_OK) return result;
    stamp(self, buffer, &info);
    mark_flag(buffer, &info);
    thermal_analysis_mark(&self->analysis, self->camera, buffer);
    /* Uses the time stamp that stamp wrote into the buffer, so stamp has to come first. */
    thermal_analysis_post_alarms(&self->analysis, self->camera, GST_ELEMENT(self), GST_BUFFER_PTS(buffer), info.timestamp);
    return GST_FLOW_OK;
}

/* Type */

static void gst_thermal_src_finalize(GObject* object) {
    GstThermalSrc* self = GST_THERMAL_SRC(object);
    g_free(self->packed);
    g_free(self->palette);
    g_free(self->areas);
    g_free(self->zoom);
    g_free(self->recording);
    g_array_unref(self->analysis.areas);
    g_array_unref(self->analysis.ids);
    G_OBJECT_CLASS(gst_thermal_src_parent_class)->finalize(object);
}

static void gst_thermal_src_class_init(GstThermalSrcClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push_class = GST_PUSH_SRC_CLASS(klass);
    /* The library's own defaults serve as the declared defaults here and as the initial values in
       gst_thermal_src_init, so the two agree without being written twice. */
    tcap_options defaults;
    tcap_default_options(&defaults);
    /* Properties with these flags are read while the camera is being opened. The flag only
       documents that: set_property stores a later value too, but it has no effect until the next
       READY to PAUSED. */
    const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;

    object_class->set_property = gst_thermal_src_set_property;
    object_class->get_property = gst_thermal_src_get_property;
    object_class->finalize = gst_thermal_src_finalize;

    /* A signed 64-bit property holds the full range of unsigned 32-bit serial numbers, which is
       what allows the cast in options_from_properties. */
    g_object_class_install_property(
        object_class, PROP_SERIAL,
        g_param_spec_int64("serial", "Serial number",
                           "Serial number of the camera, 1 to 4294967295 (0: the first camera found)", 0, G_MAXUINT32,
                           defaults.serial, flags));
    g_object_class_install_property(
        object_class, PROP_VIRTUAL,
        g_param_spec_boolean("virtual", "Virtual camera", "Use the kit's built-in virtual camera",
                             defaults.virtual_camera != 0, flags));
    g_object_class_install_property(
        object_class, PROP_FOV,
        g_param_spec_int("fov", "Field of view",
                         "Field of view of the optics in degrees, one the calibration has (0: the camera's first)", 0,
                         MAX_FOV, defaults.fov, flags));
    g_object_class_install_property(
        object_class, PROP_RANGE_MIN,
        g_param_spec_float("range-min", "Range minimum",
                           "Lower end of the temperature range in degrees C, a range the calibration has (0 with "
                           "range-max 0: the camera's first)",
                           LOWEST_CELSIUS, HIGHEST_CELSIUS, defaults.range_min, flags));
    g_object_class_install_property(
        object_class, PROP_RANGE_MAX,
        g_param_spec_float("range-max", "Range maximum", "Upper end of the temperature range in degrees C",
                           LOWEST_CELSIUS, HIGHEST_CELSIUS, defaults.range_max, flags));
    g_object_class_install_property(
        object_class, PROP_AUTO_FLAG,
        g_param_spec_boolean("auto-flag", "Automatic flag cycle",
                             "Run a shutter-flag cycle when the camera's temperatures move", defaults.auto_flag != 0,
                             flags));
    g_object_class_install_property(
        object_class, PROP_REAL_TIME,
        g_param_spec_boolean("real-time", "Real time",
                             "Virtual camera and recording only: frames at the camera's or the recording's rate "
                             "(off: as fast as they are taken)",
                             defaults.real_time != 0, flags));
    g_object_class_install_property(
        object_class, PROP_VIRTUAL_WIDTH,
        g_param_spec_uint("virtual-width", "Virtual width",
                          "Virtual camera only: the width of its image, 160 (160 x 120), 382 (382 x 288) or 640 "
                          "(640 x 480); 0: 160",
                          0, 8192, defaults.virtual_width, flags));
    g_object_class_install_property(
        object_class, PROP_OUTPUT,
        g_param_spec_enum("output", "Output",
                          "The format chosen when downstream takes both: temperatures (GRAY16_LE, hundredths of a "
                          "kelvin, 0 for an invalid pixel) or false colour (RGB; colour or color)",
                          gst_thermal_src_output_get_type(), GST_THERMAL_SRC_OUTPUT_TEMPERATURE, flags));
    g_object_class_install_property(
        object_class, PROP_UNPLUG_AFTER,
        g_param_spec_double("unplug-after", "Unplug after",
                            "Virtual camera only, for tests: pull its cable this many seconds after the start (0: never)",
                            0, 86400, 0, flags));
    g_object_class_install_property(
        object_class, PROP_FREEZE_AFTER,
        g_param_spec_uint("freeze-after", "Freeze after",
                          "Virtual camera only, for tests: its stream repeats its last frame after this many frames "
                          "(0: never)",
                          0, G_MAXUINT, 0, flags));
    g_object_class_install_property(
        object_class, PROP_RECORDING,
        g_param_spec_string("recording", "Recording",
                            "A recording of imager_record (.tirec) to play in place of a camera, its frames with the "
                            "analysis on them and then the end of the stream (empty: a camera)",
                            "", flags));

    /* These properties may change while playing. Each of them sets a bit in pending in
       set_property; a new one needs both this flag and such a bit, or its change would not reach
       the camera until the next start. */
    const GParamFlags playing = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
    g_object_class_install_property(
        object_class, PROP_PALETTE,
        g_param_spec_string("palette", "Palette",
                            "The false colours: iron (the built-in palette) or the path of a palette file", "iron",
                            playing));
    g_object_class_install_property(
        object_class, PROP_EMISSIVITY,
        g_param_spec_float("emissivity", "Emissivity",
                           "Emissivity of the surfaces seen, for the temperature table (surroundings 5 degrees below "
                           "the camera's housing)",
                           0.01f, 1.0f, 1.0f, playing));
    g_object_class_install_property(
        object_class, PROP_SPOTS,
        g_param_spec_boolean("spots", "Spots",
                             "Search each frame for the hot and cold spot: in the buffers' analysis meta, and marked "
                             "in the false colour picture",
                             FALSE, playing));
    g_object_class_install_property(
        object_class, PROP_SPOT_SIZE,
        g_param_spec_uint("spot-size", "Spot size", "Side of the squares the spot search compares, pixels", 1, 4096,
                          DEFAULT_SPOT_SIZE, playing));
    g_object_class_install_property(
        object_class, PROP_AREAS,
        g_param_spec_string("areas", "Areas",
                            "Measurement areas separated by \";\": left,top,right,bottom[,min|mean|max][,frames=N]"
                            "[,above=T][,below=T][,hysteresis=T], e.g. \"60,40,100,80,max,above=50,hysteresis=1\"",
                            "", playing));
    g_object_class_install_property(
        object_class, PROP_DISTORTION,
        g_param_spec_double("distortion", "Distortion",
                            "k of the lens's radial distortion 1 + k r^2 to correct (0: none)", -1.0, 1.0, 0.0, flags));
    g_object_class_install_property(
        object_class, PROP_ROTATION,
        g_param_spec_double("rotation", "Rotation",
                            "Degrees counter-clockwise (90, 180, 270: exact turns)", -360.0, 360.0, 0.0, flags));
    g_object_class_install_property(
        object_class, PROP_MIRROR,
        g_param_spec_enum("mirror", "Mirror", "Mirroring after the rotation", gst_thermal_src_mirror_get_type(),
                          GST_THERMAL_SRC_MIRROR_NONE, flags));
    g_object_class_install_property(
        object_class, PROP_ZOOM,
        g_param_spec_string("zoom", "Zoom",
                            "The part left,top,right,bottom of the rotated and mirrored picture shown (empty: all)",
                            "", flags));

    /* An action signal, so applications can emit it by name to ask for a flag cycle. It takes no
       arguments and returns nothing, so a refusal is reported later, as a warning on the bus. */
    signals[SIGNAL_FLAG_CYCLE] =
        g_signal_new_class_handler("flag-cycle", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION,
                                   G_CALLBACK(gst_thermal_src_flag_cycle), NULL, NULL, NULL, G_TYPE_NONE, 0);

    gst_element_class_set_static_metadata(element_class, "Thermal camera source", "Source/Video",
                                          "Calibrated frames of a radiometric USB thermal camera, as temperatures "
                                          "(GRAY16_LE, hundredths of a kelvin) or false colour (RGB)",
                                          KIT_MAINTAINER);
    /* The base source class creates its pad from the template named "src", so the class must have
       this one before an instance is made. */
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_type_mark_as_plugin_api(gst_thermal_src_output_get_type(), 0);
    gst_type_mark_as_plugin_api(gst_thermal_src_mirror_get_type(), 0);
    element_class->change_state = gst_thermal_src_change_state;

    /* The base class calls these on its own schedule: start after change_state has opened the
       camera, then the caps and allocation steps, and stop at the end. unlock and unlock_stop come
       from the thread that changes the state, so they touch only an atomic flag. */
    base_class->start = gst_thermal_src_start;
    base_class->stop = gst_thermal_src_stop;
    base_class->get_caps = gst_thermal_src_get_caps;
    base_class->fixate = gst_thermal_src_fixate;
    base_class->set_caps = gst_thermal_src_set_caps;
    base_class->decide_allocation = gst_thermal_src_decide_allocation;
    base_class->query = gst_thermal_src_query;
    base_class->unlock = gst_thermal_src_unlock;
    base_class->unlock_stop = gst_thermal_src_unlock_stop;
    /* With fill, the base class takes the buffer from the negotiated pool and this element only
       writes into it. */
    push_class->fill = gst_thermal_src_fill;
}

/* The properties are not construct properties, so GObject does not apply their declared defaults;
   the values here must match those in class_init. Fields not set here start at zero, because
   GObject clears the instance, and that matches the declared defaults of spots, distortion,
   rotation, unplug-after and freeze-after. */
static void gst_thermal_src_init(GstThermalSrc* self) {
    tcap_options defaults;
    tcap_default_options(&defaults);
    self->serial = defaults.serial;
    self->virtual_camera = defaults.virtual_camera != 0;
    self->fov = defaults.fov;
    self->range_min = defaults.range_min;
    self->range_max = defaults.range_max;
    self->auto_flag = defaults.auto_flag != 0;
    self->real_time = defaults.real_time != 0;
    self->virtual_width = defaults.virtual_width;
    self->output = GST_THERMAL_SRC_OUTPUT_TEMPERATURE;
    /* Strings are allocated copies even when they are constant or empty, because set_property and
       finalize free them with g_free. */
    self->palette = g_strdup("iron");
    self->emissivity = 1.0f;
    self->spot_size = DEFAULT_SPOT_SIZE;
    self->areas = g_strdup("");
    self->zoom = g_strdup("");
    self->recording = g_strdup("");
    self->mirror = GST_THERMAL_SRC_MIRROR_NONE;
    thermal_analysis_init(&self->analysis);
    gst_video_info_init(&self->info);
    /* A live source gives no data in PAUSED, and the pipeline takes its latency into account. The
       time format is what makes the stamps of stamp valid positions in the segment. */
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

/* Plugin */

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(gst_thermal_src_debug, "thermalsrc", 0, "Thermal camera source");
    static const gchar* no_tags[] = {NULL};
    /* mark_flag adds its meta by this name, so the names must be registered before an element can
       run. If either registration fails, the plugin does not load, instead of running without its
       marks. */
    if (gst_meta_register_custom(GST_THERMAL_FLAG_META_NAME, no_tags, NULL, NULL, NULL) == NULL ||
        gst_meta_register_custom(GST_THERMAL_ANALYSIS_META_NAME, no_tags, NULL, NULL, NULL) == NULL)
        return FALSE;
    /* Rank none keeps automatic element selection from picking this source; a pipeline has to name
       it. */
    return gst_element_register(plugin, "thermalsrc", GST_RANK_NONE, GST_TYPE_THERMAL_SRC);
}

/* GST_PLUGIN_DEFINE uses the PACKAGE macro as the name of the source module, so it must be defined
   before it. */
#define PACKAGE "thermal-imager"
/* GStreamer derives the entry symbol from the file name of the library, so the name thermalimager
   must match the built file, as in libgstthermalimager.so. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, thermalimager,
                  "Calibrated frames of radiometric USB thermal cameras", plugin_init, KIT_VERSION, "MIT/X11", PACKAGE,
                  KIT_HOMEPAGE)
