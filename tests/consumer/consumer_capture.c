/* A C program built against the installed capture library through the CMake package: one calibrated
 * frame of the library's built-in virtual camera. */
#include <stdio.h>

#include <thermal-imager/thermal_capture.h>

int main(void) {
    tcap_options options;
    tcap_default_options(&options);
    options.virtual_camera = 1;
    options.real_time = 0;
    tcap_camera* camera = NULL;
    if (tcap_open(&options, &camera) != TCAP_OK) {
        fprintf(stderr, "%s\n", tcap_error_message(NULL));
        return 1;
    }
    float celsius[160 * 120];
    tcap_frame_info info;
    const int result = tcap_width(camera) * tcap_height(camera) == 160 * 120
                           ? tcap_read(camera, 5000, celsius, NULL, NULL, NULL, &info)
                           : TCAP_E_FAIL;
    if (result != TCAP_OK) fprintf(stderr, "%s\n", tcap_error_message(camera));
    tcap_close(camera);
    if (result != TCAP_OK) return 1;
    printf("capture consumer: frame %u, %.1f C in the middle\n", info.counter, celsius[60 * 160 + 80]);
    return 0;
}
