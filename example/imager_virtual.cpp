// imager_virtual: the viewer on the built-in virtual camera, with a window when there is a
// display, and headless otherwise.
//
//   imager_virtual [--frames N] [--snapshot FILE.png] [--force] [--headless]
//                  [--unplug-after SECONDS] [--freeze-after FRAMES]
//
// Headless, it processes N raw frames (default 900, 7.5 seconds of the camera's 120 Hz stream)
// and writes the last picture to FILE.png (default imager_virtual.png).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ViewerMain.h"

namespace {

constexpr const char* kProgram = "imager_virtual";
constexpr uint64_t kHeadlessFrames = 900;
constexpr const char* kHeadlessSnapshot = "imager_virtual.png";
// Counts from 1 to this.
constexpr uint64_t kMostCount = 1000000000;

constexpr const char* kHelp =
    "Usage: imager_virtual [--frames N] [--snapshot FILE.png] [--force] [--headless]\n"
    "                      [--unplug-after SECONDS] [--freeze-after FRAMES]\n"
    "The viewer on the built-in virtual camera: in a window when there is a display, otherwise\n"
    "headless for N frames (default 900) into FILE.png (default imager_virtual.png, replaced at\n"
    "each run). A snapshot asked for before the first picture waits for it: warm-up takes 5 s.\n"
    "FILE.png - is standard output; an existing FILE.png is replaced only with --force.\n"
    "Keys in the window: q or Esc quit, s snapshot (PNG), p next palette, l lock the range, f flag cycle.\n"
    "Messages go to standard error.\n"
    "  -h, --help, --version\n"
    "Exit status: 0 at a regular end, 1 on failure (the camera unplugged or frozen, a snapshot\n"
    "that cannot be written), 2 on bad arguments.\n";

// A handler of a count option: decimal digits only, 1 to 10^9 ("0", "1.5", "0x10", "+3" and ""
// are not counts).
CommandLine::Handler Count(const char* name, uint64_t* value) {
    return [name, value](const char* text) {
        if (CommandLine::ParseCount(text, kMostCount, value) && *value > 0) return std::string();
        return std::string("--") + name + " needs a positive whole number, not \"" + text + "\"";
    };
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line(kProgram, kHelp);
    ViewerOptions options;
    options.camera.virtualCamera = true;
    bool headless = false;
    uint64_t unplugAfter = 0;
    line.Value("frames", Count("frames", &options.frames));
    line.Value("unplug-after", Count("unplug-after", &unplugAfter));
    line.Value("freeze-after", Count("freeze-after", &options.camera.freezeAfterFrames));
    line.Value("snapshot", [&options](const char* v) {
        options.snapshot = v;
        return std::string();
    });
    line.Switch("force", [&options] { options.replaceSnapshot = true; });
    line.Switch("headless", [&headless] { headless = true; });
    std::vector<std::string> operands;
    int status = line.Parse(argc, argv, &operands);
    if (status != CommandLine::Proceed) return status;
    if (!operands.empty()) return line.Usage("unexpected argument: " + operands[0]);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') headless = true;
    if (headless && options.frames == 0) options.frames = kHeadlessFrames;
    // The demo's own picture, not one the user named: each run writes it anew.
    if (headless && options.snapshot.empty()) {
        options.snapshot = kHeadlessSnapshot;
        options.replaceSnapshot = true;
    }
    if ((status = line.CheckOutputs({options.snapshot}, options.replaceSnapshot)) != CommandLine::Proceed) return status;
    options.unplugAfterSeconds = static_cast<double>(unplugAfter);
    options.window = !headless;
    if (headless) std::fprintf(stderr, "No display: running %llu frames headless\n", static_cast<unsigned long long>(options.frames));
    return RunViewer(options, line);
}
