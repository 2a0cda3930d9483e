// imager_virtual: the viewer on the built-in virtual camera, with a window when there is a
// display, and headless otherwise.
//
//   imager_virtual [--frames N] [--snapshot FILE.png] [--headless] [--unplug-after SECONDS]
//
// Headless, it processes N raw frames (default 900, 7.5 seconds of the camera's 120 Hz stream)
// and writes the last picture to FILE.png (default imager_virtual.png).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KitVersion.h"
#include "VirtualDemo.h"
#include "ViewerMain.h"

namespace {

constexpr uint64_t kHeadlessFrames = 900;
constexpr const char* kHeadlessSnapshot = "imager_virtual.png";

struct DemoArguments {
    bool headless = false;
    uint64_t frames = 0;
    std::string snapshot;
    double unplugAfter = 0;
};

bool ParseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && *value >= 0 && *value < 1e9;
}

bool Parse(int argc, char** argv, DemoArguments* args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (a == "--headless") {
            args->headless = true;
        } else if (a == "--frames" && hasValue && ParseNumber(argv[++i], &number) && number >= 1) {
            args->frames = static_cast<uint64_t>(number);
        } else if (a == "--snapshot" && hasValue) {
            args->snapshot = argv[++i];
        } else if (a == "--unplug-after" && hasValue && ParseNumber(argv[++i], &number)) {
            args->unplugAfter = number;
        } else {
            return false;
        }
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') args->headless = true;
    if (args->headless && args->frames == 0) args->frames = kHeadlessFrames;
    if (args->headless && args->snapshot.empty()) args->snapshot = kHeadlessSnapshot;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: imager_virtual [--frames N] [--snapshot FILE.png] [--headless] [--unplug-after SECONDS]\n"
                    "The viewer on the built-in virtual camera: in a window when there is a display, otherwise\n"
                    "headless for N frames (default 900) into FILE.png (default imager_virtual.png).\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("imager_virtual (thermal imager kit) %s\n", IMGPROC_VERSION);
        return 0;
    }
    DemoArguments args;
    if (!Parse(argc, argv, &args)) {
        std::printf("usage: %s [--frames N] [--snapshot FILE.png] [--headless] [--unplug-after SECONDS]\n", argv[0]);
        return -1;
    }
    VirtualDemo demo;
    if (!demo.Prepare()) return -1;
    ViewerOptions options = demo.Viewer();
    options.window = !args.headless;
    options.frames = args.frames;
    options.snapshot = args.snapshot;
    if (args.headless) std::printf("No display: running %llu frames headless\n", static_cast<unsigned long long>(args.frames));
    if (args.unplugAfter > 0) demo.UnplugAfter(args.unplugAfter);
    std::string config = demo.ConfigFile();
    char* viewerArgv[] = {argv[0], &config[0], nullptr};
    return RunViewer(2, viewerArgv, options);
}
