// imager_virtual: the viewer on the built-in virtual camera, with a window when there is a
// display, and headless otherwise.
//
//   imager_virtual [--frames N] [--snapshot FILE.png] [--headless] [--unplug-after SECONDS]
//                  [--freeze-after FRAMES]
//
// Headless, it processes N raw frames (default 900, 7.5 seconds of the camera's 120 Hz stream)
// and writes the last picture to FILE.png (default imager_virtual.png).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KitVersion.h"
#include "ViewerMain.h"

namespace {

constexpr uint64_t kHeadlessFrames = 900;
constexpr const char* kHeadlessSnapshot = "imager_virtual.png";

constexpr const char* kUsage =
    "usage: %s [--frames N] [--snapshot FILE.png] [--headless] [--unplug-after SECONDS] [--freeze-after FRAMES]\n";

struct DemoArguments {
    bool headless = false;
    uint64_t frames = 0;
    std::string snapshot;
    uint64_t unplugAfter = 0;
    uint64_t freezeAfter = 0;
};

// Decimal digits only, 1 to 10^9: "0", "1.5", "0x10", "+3" and "" are not counts.
bool ParseCount(const char* text, uint64_t* value) {
    uint64_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && n <= 1000000000u; ++p) n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (p == text || *p != '\0' || n == 0 || n > 1000000000u) return false;
    *value = n;
    return true;
}

bool Parse(int argc, char** argv, DemoArguments* args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        uint64_t* count = a == "--frames"         ? &args->frames
                          : a == "--unplug-after" ? &args->unplugAfter
                          : a == "--freeze-after" ? &args->freezeAfter
                                                  : nullptr;
        if (a == "--headless") {
            args->headless = true;
        } else if (a == "--snapshot" && i + 1 < argc) {
            args->snapshot = argv[++i];
        } else if (count != nullptr && i + 1 < argc) {
            if (!ParseCount(argv[++i], count)) {
                std::fprintf(stderr, "%s: %s needs a positive whole number, not \"%s\"\n", argv[0], a.c_str(), argv[i]);
                return false;
            }
        } else {
            std::fprintf(stderr, "%s: unknown argument or missing value: %s\n", argv[0], a.c_str());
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
                    "                      [--freeze-after FRAMES]\n"
                    "The viewer on the built-in virtual camera: in a window when there is a display, otherwise\n"
                    "headless for N frames (default 900) into FILE.png (default imager_virtual.png). A snapshot\n"
                    "asked for before the first picture waits for it: warm-up takes 5 s.\n"
                    "Keys in the window: q or Esc quit, s snapshot (PNG), p next palette, l lock the range, f flag cycle.\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("imager_virtual (thermal imager kit) %s\n", IMGPROC_VERSION);
        return 0;
    }
    DemoArguments args;
    if (!Parse(argc, argv, &args)) {
        std::printf(kUsage, argv[0]);
        return -1;
    }
    ViewerOptions options;
    options.camera.virtualCamera = true;
    options.camera.freezeAfterFrames = args.freezeAfter;
    options.unplugAfterSeconds = static_cast<double>(args.unplugAfter);
    options.window = !args.headless;
    options.frames = args.frames;
    options.snapshot = args.snapshot;
    if (args.headless) std::printf("No display: running %llu frames headless\n", static_cast<unsigned long long>(args.frames));
    return RunViewer(options);
}
