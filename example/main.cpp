// imager_example: the viewer on the cameras attached to this machine.
#include <cstdio>
#include <cstring>

#include "KitVersion.h"
#include "ViewerMain.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: imager_example CONFIG.xml\n"
                    "Shows the first attached camera live in false colour with five temperature read-outs.\n"
                    "CONFIG.xml names the optics and the range, each element on a line of its own after <imager>:\n"
                    "  <imager>\n"
                    "  <fov>23</fov>\n"
                    "  <temperature><min>-20</min><max>100</max></temperature>\n"
                    "  </imager>\n"
                    "The camera's calibration files are read from /usr/lib/imager and /usr/lib/imager/Cali.\n"
                    "Keys in the window: q or Esc quit, s snapshot (PNG), p next palette, l lock the range, f flag cycle.\n"
                    "Close the window or press Ctrl+C to end.\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("imager_example (thermal imager kit) %s\n", IMGPROC_VERSION);
        return 0;
    }
    if (argc != 2) {
        // Line by line, as the viewer's other messages.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::printf("usage: %s <xml configuration file>\n", argc > 0 ? argv[0] : "imager_example");
        return -1;
    }
    ViewerOptions options;
    options.camera.configFile = argv[1];
    return RunViewer(options);
}
