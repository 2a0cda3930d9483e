/* The element's settings that are written as text: the measurement areas of the "areas" property
   and the rectangle of "zoom".

   areas: the areas separated by ";", each "left,top,right,bottom" in pixels of the picture
   (right and bottom excluded), then options separated by ",": "min", "mean" (the default) or
   "max" (the area's value), "frames=N" (frames one measurement spans), "above=T" and "below=T"
   (alarm limits in degrees C), "hysteresis=T" (kelvin). Blanks around the parts are allowed; an
   empty text is no area. Example: "60,40,100,80,max,above=50,hysteresis=1; 0,0,20,20".

   zoom: "left,top,right,bottom", or an empty text for the whole picture. */
#ifndef GST_THERMAL_CONFIG_H
#define GST_THERMAL_CONFIG_H

#include <glib.h>

#include "thermal_capture.h"

G_BEGIN_DECLS

/* The areas of the text into `areas` (an array of tcap_area, emptied first); FALSE with *error
   (to be freed) naming the part that is not understood. */
gboolean thermal_parse_areas(const gchar* text, GArray* areas, gchar** error);
/* A rectangle; an empty text is all 0. FALSE with *error naming what is not understood. */
gboolean thermal_parse_rect(const gchar* text, tcap_rect* rect, gchar** error);

G_END_DECLS

#endif
