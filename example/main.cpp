// imager_example: the viewer on the cameras attached to this machine.
#include <cstdio>
#include <cstring>

#include "KitVersion.h"
#include "ViewerMain.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: imager_example CONFIG.xml\n"
                    "Shows the first attached camera live in false colour with five temperature read-outs.\n"
                    "CONFIG.xml names the optics and the range, for example\n"
                    "<imager><fov>23</fov><temperature><min>-20</min><max>100</max></temperature></imager>;\n"
                    "the camera's calibration files are read from /usr/lib/imager and /usr/lib/imager/Cali.\n"
                    "Close the window or press Ctrl+C to end.\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("imager_example (thermal imager kit) %s\n", IMGPROC_VERSION);
        return 0;
    }
    return RunViewer(argc, argv, ViewerOptions());
}
