// Lists the thermal cameras attached to this machine with their identity and temperatures.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImagerInfo.h"
#include "VirtualDemo.h"

namespace {

constexpr const char* kProgram = "imager_info";
constexpr const char* kHelp =
    "Usage: imager_info [--json] [--virtual]\n"
    "Lists the attached cameras with serial number, hardware and firmware revision and their\n"
    "chip, flag and housing temperatures. It only reads: it is safe while another program\n"
    "streams from the camera.\n"
    "\n"
    "  --json     one JSON array of cameras (absent values are null)\n"
    "  --virtual  the built-in virtual camera instead of the machine's\n"
    "  -h, --help, --version\n"
    "Exit status: 0 when a camera was listed, 1 when none was found or none could be opened,\n"
    "2 on bad arguments.\n";

}  // namespace

// Parses the options, swaps in the virtual camera if asked, and returns the listing's result as
// the exit status.
int main(int argc, char** argv) {
    CommandLine line(kProgram, kHelp);
    imager_info::Format format = imager_info::Format::text;
    bool useVirtual = false;
    // The switches capture these locals by reference, so the locals are declared before Parse and
    // read only after it.
    line.Switch("json", [&format] { format = imager_info::Format::json; });
    line.Switch("virtual", [&useVirtual] { useVirtual = true; });
    std::vector<std::string> operands;
    const int status = line.Parse(argc, argv, &operands);
    // Any status other than Proceed ends the tool here and becomes its exit status.
    if (status != CommandLine::Proceed) return status;
    if (!operands.empty()) return line.Usage("unexpected argument: " + operands[0]);
    // Declared outside the if so that the virtual camera lives until Run has returned.
    std::unique_ptr<VirtualDemo> demo;
    if (useVirtual) {
        demo = std::make_unique<VirtualDemo>();
        if (!demo->Prepare()) return line.Fail("cannot set up the virtual camera");
        // Run is given no camera, so the virtual HID access has to be selected before it is
        // called, and only once Prepare has succeeded.
        SelectHid(VirtualDemo::Seams().hid);
    }
    return imager_info::Run(stdout, stderr, format);
}
