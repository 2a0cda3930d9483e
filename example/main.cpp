// imager_example: the viewer on the cameras attached to this machine.
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ViewerMain.h"

namespace {

constexpr const char* kProgram = "imager_example";
constexpr const char* kHelp =
    "Usage: imager_example CONFIG.xml\n"
    "Shows the first attached camera live in false colour with five temperature read-outs.\n"
    "CONFIG.xml names the optics and the range, for example\n"
    "  <imager>\n"
    "  <fov>23</fov>\n"
    "  <temperature><min>-20</min><max>100</max></temperature>\n"
    "  </imager>\n"
    "The camera's calibration files are read from /usr/lib/imager and /usr/lib/imager/Cali.\n"
    "Keys in the window: q or Esc quit, s snapshot (PNG), p next palette, l lock the range, f flag cycle.\n"
    "Close the window or press Ctrl+C to end. Messages go to standard error.\n"
    "  -h, --help, --version\n"
    "Exit status: 0 at a regular end, 1 on failure (no camera, a camera that is gone), 2 on bad\n"
    "arguments.\n";

}  // namespace

// Each step yields a status, and anything other than Proceed becomes the exit status at once, so
// the viewer starts only after both the arguments and the camera options have passed.
int main(int argc, char** argv) {
    CommandLine line(kProgram, kHelp);
    std::vector<std::string> operands;
    int status = line.Parse(argc, argv, &operands);
    if (status != CommandLine::Proceed) return status;
    // Guards the operands[0] below: no operand or two of them end here with the usage status.
    if (operands.size() != 1) return line.Usage("give one argument, the XML configuration file");
    // The defaults stay for all but the camera: a window, no frame limit (frames is 0) and no
    // picture written at the end.
    ViewerOptions options;
    options.camera.configFile = operands[0];
    // Comes after configFile is set, so that the check sees the user's path.
    if ((status = line.CheckCamera(options.camera)) != CommandLine::Proceed) return status;
    return RunViewer(options, line);
}
