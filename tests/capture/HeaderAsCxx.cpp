// The capture header as a C++ program sees it, compiled with -pedantic: its records as in C.
#include "thermal_capture.h"

#include <cstddef>

extern "C" size_t c_record_size(int which);

bool HeaderRecordsMatchC() {
    const size_t sizes[] = {sizeof(tcap_options), sizeof(tcap_frame_info), sizeof(tcap_rect),
                            sizeof(tcap_area), sizeof(tcap_area_value), sizeof(tcap_alarm_event),
                            sizeof(tcap_spot), sizeof(tcap_geometry)};
    for (int i = 0; i < static_cast<int>(sizeof sizes / sizeof sizes[0]); ++i)
        if (c_record_size(i) != sizes[i]) return false;
    return c_record_size(99) == 0;
}
