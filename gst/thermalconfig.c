/* thermalconfig: see thermalconfig.h. Numbers are read without the locale (a decimal point is
   always "."). */
#include "thermalconfig.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <string.h>

/* A whole number that fills the text. */
static gboolean whole_number(const gchar* text, gint64 low, gint64 high, gint64* value) {
    gchar* end = NULL;
    errno = 0;
    const gint64 v = g_ascii_strtoll(text, &end, 10);
    /* A text without digits leaves end at text, "12px" leaves it at the "p", and a number too big
       for 64 bits sets errno. *value is not written on failure. */
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return FALSE;
    *value = v;
    return TRUE;
}

/* A number that fills the text and is finite as a float too: 1e300 is no temperature. */
static gboolean real_number(const gchar* text, float* value) {
    gchar* end = NULL;
    errno = 0;
    const gdouble v = g_ascii_strtod(text, &end);
    /* The negated <= refuses NaN as well: "nan" parses, but every comparison with it is false. */
    if (errno != 0 || end == text || *end != '\0' || !(fabs(v) <= FLT_MAX)) return FALSE;
    *value = (float)v;
    return TRUE;
}

/* The four coordinates of fields[0..3]; FALSE naming the first that is not one. */
static gboolean coordinates(gchar** fields, tcap_rect* rect, gchar** bad) {
    gint64 v[4];
    for (int i = 0; i < 4; i++) {
        /* g_strsplit ends its list with NULL, so stopping there keeps the loop from reading past a
           text with fewer than four fields. */
        if (fields[i] == NULL) {
            *bad = g_strdup("four coordinates left,top,right,bottom are needed");
            return FALSE;
        }
        if (!whole_number(g_strstrip(fields[i]), G_MININT32, G_MAXINT32, &v[i])) {
            *bad = g_strdup_printf("\"%s\" is not a pixel coordinate", fields[i]);
            return FALSE;
        }
    }
    *rect = (tcap_rect){(int32_t)v[0], (int32_t)v[1], (int32_t)v[2], (int32_t)v[3]};
    return TRUE;
}

/* One option of an area; FALSE naming it when it is not one. */
static gboolean area_option(gchar* option, tcap_area* area, gchar** bad) {
    static const char* const modes[] = {"min", "mean", "max"};
    g_strstrip(option);
    for (int m = 0; m < 3; m++)
        if (strcmp(option, modes[m]) == 0) {
            /* The position in modes is stored as the mode, so the order of the names matters:
               "max" gives 2. */
            area->mode = m;
            return TRUE;
        }
    gint64 frames = 0;
    gboolean ok = FALSE;
    if (g_str_has_prefix(option, "frames=")) {
        /* The 7 skips "frames="; a count of 0 fails the lower limit of 1. An option that matches
           no branch leaves ok FALSE and gets the same message as a bad number. */
        ok = whole_number(option + 7, 1, G_MAXINT32, &frames);
        area->frames = (int32_t)frames;
    } else if (g_str_has_prefix(option, "above=")) {
        ok = real_number(option + 6, &area->alarm_above);
    } else if (g_str_has_prefix(option, "below=")) {
        ok = real_number(option + 6, &area->alarm_below);
    } else if (g_str_has_prefix(option, "hysteresis=")) {
        ok = real_number(option + 11, &area->hysteresis);
    }
    if (!ok)
        *bad = g_strdup_printf("\"%s\" is not min, mean, max, frames=N, above=T, below=T or hysteresis=T", option);
    return ok;
}

static gboolean parse_area(gchar* text, tcap_area* area, gchar** bad) {
    /* Defaults come first, so an option not written keeps the library's value, and a repeated one
       overrides the earlier. */
    tcap_default_area(area);
    gchar** fields = g_strsplit(text, ",", -1);
    gboolean ok = coordinates(fields, &area->rect, bad);
    for (int i = 4; ok && fields[i] != NULL; i++) ok = area_option(fields[i], area, bad);
    g_strfreev(fields);
    return ok;
}

gboolean thermal_parse_areas(const gchar* text, GArray* areas, gchar** error) {
    g_array_set_size(areas, 0);
    gchar* copy = g_strstrip(g_strdup(text != NULL ? text : ""));
    gboolean ok = TRUE;
    if (*copy != '\0') {
        gchar** parts = g_strsplit(copy, ";", -1);
        /* A ";" at the end leaves an empty last part, which has no coordinates: "0,0,20,20;" is
           refused at area 2. */
        for (int i = 0; ok && parts[i] != NULL; i++) {
            gchar* bad = NULL;
            tcap_area area;
            ok = parse_area(parts[i], &area, &bad);
            /* Tested before the append, so exactly TCAP_MAX_AREAS areas are accepted and the next
               one is refused. */
            if (ok && areas->len == TCAP_MAX_AREAS) {
                bad = g_strdup_printf("more than %d areas", TCAP_MAX_AREAS);
                ok = FALSE;
            }
            if (ok)
                g_array_append_val(areas, area);
            else
                *error = g_strdup_printf("areas: area %d: %s", i + 1, bad);
            g_free(bad);
        }
        g_strfreev(parts);
    }
    g_free(copy);
    /* Areas read before the bad one are dropped too, so a failure leaves no partial list. */
    if (!ok) g_array_set_size(areas, 0);
    return ok;
}

gboolean thermal_parse_rect(const gchar* text, tcap_rect* rect, gchar** error) {
    *rect = (tcap_rect){0, 0, 0, 0};
    gchar* copy = g_strstrip(g_strdup(text != NULL ? text : ""));
    gboolean ok = TRUE;
    if (*copy != '\0') {
        gchar** fields = g_strsplit(copy, ",", -1);
        gchar* bad = NULL;
        /* fields[4] is read only after four fields were found, so it is the closing NULL or a
           fifth field. A fifth leaves bad NULL and *rect already filled, so callers must go by the
           return value. */
        ok = coordinates(fields, rect, &bad) && fields[4] == NULL;
        if (!ok) *error = g_strdup_printf("zoom \"%s\": %s", copy, bad != NULL ? bad : "more than four coordinates");
        g_free(bad);
        g_strfreev(fields);
    }
    g_free(copy);
    return ok;
}
