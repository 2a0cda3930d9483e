/* The capture header as a C program sees it: the sizes of its records. */
#include <stddef.h>

#include "thermal_capture.h"

size_t c_options_size(void);
size_t c_frame_info_size(void);

size_t c_options_size(void) { return sizeof(tcap_options); }
size_t c_frame_info_size(void) { return sizeof(tcap_frame_info); }
