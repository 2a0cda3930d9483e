/* A C program built against the installed libTarvoDLL with pkg-config: it reaches a virtual
 * camera through the library and reads the camera's identity. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include <TarvoDLL.h>

#include "VirtualBench.h"

#define SERIAL 4242u

int main(void) {
    int64_t version = 0;
    if (GetDLLVersion(0, &version) != 0 || version != KIT_VERSION_NUMBER) {
        fprintf(stderr, "version %lld, expected %lld\n", (long long)version, (long long)KIT_VERSION_NUMBER);
        return 1;
    }
    if (SetHIDCalls(vb_hid_calls()) != 0) return 1;
    VirtualBenchCamera* camera = vb_plug(SERIAL, 30, 2213, 1000);
    if (camera == NULL || CreateImagers(1) != 0) return 1;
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
    vb_unplug(camera);
    rmdir(dir);
    if (result != 0 || hw != 30 || fw != 2213) {
        fprintf(stderr, "ConfigHID %d: hardware %u, firmware %u\n", result, hw, fw);
        return 1;
    }
    printf("C consumer: camera %u, hardware %u, firmware %u\n", SERIAL, hw, fw);
    return 0;
}
