/* A C program built against the installed libTarvoDLL and virtual camera with pkg-config: it plugs
 * a virtual camera in, reads the camera's identity through the library, and takes a raw frame of
 * its own pixels from the camera's stream. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include <thermal-imager/TarvoDLL.h>
#include <thermal-imager/virtual_camera.h>

/* The kit's headers are reached through their folder only: its generic names stay out of the way. */
#if __has_include(<Timer.h>) || __has_include(<TarvoDLL.h>)
#error "the kit's headers are reachable without thermal-imager/"
#endif

#define SERIAL 4242u
#define MARKER 1234u

static void marker_pixels(uint64_t frame, int32_t width, int32_t height, uint16_t* image, void* user) {
    (void)frame;
    for (int32_t i = 0; i < width * height; ++i) image[i] = *(const uint16_t*)user;
}

/* The camera's identity through libTarvoDLL's chain and HID calls; 0 on success. */
static int read_identity(void) {
    if (CreateImagers(1) != 0) return 1;
    /* A chain for the camera's 160 x 120 image; its calibration files are not needed here. */
    char dir[] = "/tmp/imager_consumer_XXXXXX";
    if (mkdtemp(dir) == NULL) return 1;
    ImgProcConfig config;
    memset(&config, 0, sizeof config);
    config.SerialNumber = SERIAL;
    mbstowcs(config.ConfigDirectory, dir, IMGPROC_DIR_LENGTH - 1);
    wcscpy(config.CaliDirectory, config.ConfigDirectory);
    wcscpy(config.ApplDirectory, config.ConfigDirectory);
    FrameConfig frame = {160, 121, 16, 83333};
    void* input = NULL;
    ConfigImageProcessing(0, &config, &frame, &input);
    uint16_t hw = 0, fw = 0;
    unsigned long pifSerial = 0;
    bool limit = false;
    const int32_t result = ConfigHID(0, 0x0403, 0xDE37, SERIAL, &hw, &fw, &pifSerial, &limit);
    ReleaseImagers();
    rmdir(dir);
    if (result != 0 || hw != 30 || fw != 2213) {
        fprintf(stderr, "ConfigHID %d: hardware %u, firmware %u\n", result, hw, fw);
        return 1;
    }
    return 0;
}

int main(void) {
    int64_t version = 0;
    if (GetDLLVersion(0, &version) != 0 || version != KIT_VERSION_NUMBER) {
        fprintf(stderr, "version %lld, expected %lld\n", (long long)version, (long long)KIT_VERSION_NUMBER);
        return 1;
    }
    if (SetHIDCalls(vcam_hid_calls()) != 0) return 1;
    vcam_camera* camera = vcam_plug(SERIAL, 30, 2213);
    if (camera == NULL) return 1;
    int failed = read_identity();

    const uint16_t marker = MARKER;
    vcam_set_pixels(camera, marker_pixels, (void*)&marker);
    const FrameConfig raw = vcam_raw_config(camera);
    uint16_t* words = calloc((size_t)raw.Width * (size_t)raw.Height, sizeof *words);
    int marked = 0;
    if (words != NULL) {
        vcam_next_frame(camera, words);
        for (int32_t i = 0; i < raw.Width * raw.Height; ++i) marked += (words[i] & 0x3FFF) == MARKER;
    }
    free(words);
    vcam_unplug(camera);
    if (marked != 160 * 120) {
        fprintf(stderr, "%d of the raw frame's words hold the camera's pixels, expected %d\n", marked, 160 * 120);
        failed = 1;
    }
    if (failed) return 1;
    printf("C consumer: camera %u, hardware 30, firmware 2213, a %d x %d raw frame of its own pixels\n", SERIAL,
           raw.Width, raw.Height);
    return 0;
}
