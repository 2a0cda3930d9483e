/* The capture header as a C program sees it: the sizes of its records. */
#include <stddef.h>

#include "thermal_capture.h"

size_t c_record_size(int which);

size_t c_record_size(int which) {
    const size_t sizes[] = {sizeof(tcap_options), sizeof(tcap_frame_info), sizeof(tcap_rect),
                            sizeof(tcap_area), sizeof(tcap_area_value), sizeof(tcap_alarm_event),
                            sizeof(tcap_spot), sizeof(tcap_geometry)};
    return which >= 0 && which < (int)(sizeof sizes / sizeof sizes[0]) ? sizes[which] : 0;
}
