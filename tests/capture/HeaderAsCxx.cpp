// The capture header as a C++ program sees it, compiled with -pedantic: its records as in C.
#include "thermal_capture.h"

#include <cstddef>

extern "C" size_t c_options_size(void);
extern "C" size_t c_frame_info_size(void);

bool HeaderRecordsMatchC() {
    return c_options_size() == sizeof(tcap_options) && c_frame_info_size() == sizeof(tcap_frame_info);
}
