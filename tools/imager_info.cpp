// Lists the thermal cameras attached to this machine with their identity and temperatures.
#include <cstdio>
#include <cstring>
#include <memory>

#include "ImagerInfo.h"
#include "ToolArgs.h"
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
    "  --help, --version\n"
    "Exit status: 0 when a camera was listed, 1 when none was found or none could be opened,\n"
    "2 on bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    imager_info::Format format = imager_info::Format::text;
    bool useVirtual = false;
    for (int i = 1; i < argc; ++i) {
        if (tool_args::AnswerInfoOption(argv[i], kProgram, kHelp)) return 0;
        if (std::strcmp(argv[i], "--json") == 0) {
            format = imager_info::Format::json;
        } else if (std::strcmp(argv[i], "--virtual") == 0) {
            useVirtual = true;
        } else {
            return tool_args::Usage(kProgram, std::string("unknown argument: ") + argv[i]);
        }
    }
    std::unique_ptr<VirtualDemo> demo;
    if (useVirtual) {
        demo = std::make_unique<VirtualDemo>();
        if (!demo->Prepare()) return tool_args::Fail(kProgram, "cannot set up the virtual camera");
        SelectHid(VirtualDemo::Seams().hid);
    }
    return imager_info::Run(stdout, stderr, format);
}
