// Records a camera into a recording file of the kit's format.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Recorder.h"
#include "ToolArgs.h"

namespace {

constexpr const char* kProgram = "imager_record";
// The help, around the camera folders' lines.
constexpr const char* kHelpStart =
    "Usage: imager_record [OPTIONS] (--frames N | --seconds S) OUTPUT\n"
    "Records the camera's energy stream through the recording chain into OUTPUT (the kit's\n"
    "recording format; imager_play plays it back). Frames are written as they come, so a\n"
    "recording cut off (Ctrl+C, power loss) keeps every complete frame.\n"
    "\n"
    "  --frames N         stop after N frames\n"
    "  --seconds S        stop after S seconds of the camera's stream\n"
    "  --warmup S         run S seconds before the flag cycle that starts the recording\n"
    "                     (default 0)\n"
    "  --config FILE.xml  the optics and range, as for imager_example (not with --virtual)\n";
constexpr const char* kHelpEnd =
    "  --virtual          record the built-in virtual camera instead of a real one\n"
    "  --help, --version\n"
    "Ctrl+C ends the recording after the frame in hand; before the first frame (during the\n"
    "warm-up) it leaves no file and the status is 1.\n"
    "Exit status: 0 when the recording is complete, 1 on failure, 2 on bad arguments.\n";

volatile sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    const std::string help = std::string(kHelpStart) + tool_args::kCameraFoldersHelp + kHelpEnd;
    Recorder::Settings s;
    bool limit = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (tool_args::AnswerInfoOption(argv[i], kProgram, help.c_str())) return 0;
        if (a == "--virtual") {
            s.camera.virtualCamera = true;
        } else if (a == "--frames") {
            if (!tool_args::ParseCount(value, UINT32_MAX, &s.frames) || s.frames == 0)
                return tool_args::Usage(kProgram, "--frames needs a whole number of frames from 1");
            limit = true;
            ++i;
        } else if (a == "--seconds" || a == "--warmup") {
            double* target = a == "--seconds" ? &s.seconds : &s.warmUp;
            if (!tool_args::ParseSeconds(value, target) || (a == "--seconds" && s.seconds <= 0))
                return tool_args::Usage(kProgram, a + " needs a positive number of seconds");
            limit = limit || a == "--seconds";
            ++i;
        } else if ((a == "--config" || a == "--cali-dir" || a == "--config-dir") && value != nullptr) {
            (a == "--config" ? s.camera.configFile : a == "--cali-dir" ? s.camera.caliDirectory : s.camera.configDirectory) = value;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return tool_args::Usage(kProgram, "unknown option or missing value: " + a);
        } else if (s.output.empty()) {
            s.output = a;
        } else {
            return tool_args::Usage(kProgram, "more than one output file: " + a);
        }
    }
    if (s.output.empty()) return tool_args::Usage(kProgram, "no output file given");
    if (!limit) return tool_args::Usage(kProgram, "give --frames N or --seconds S");
    if (!s.camera.virtualCamera && s.camera.configFile.empty())
        return tool_args::Usage(kProgram, "a real camera needs --config FILE.xml (or use --virtual)");
    s.progress = isatty(STDERR_FILENO) != 0;

    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    Recorder recorder;
    const bool ok = recorder.Run(s, &g_stop);
    if (!ok) {
        if (recorder.Frames() > 0)
            return tool_args::Fail(kProgram, recorder.Error() + " (the recording holds the " +
                                                 std::to_string(recorder.Frames()) + " frames before)");
        return tool_args::Fail(kProgram, recorder.Error());
    }
    std::printf("%s: %u frames, %llu dropped%s\n", s.output.c_str(), recorder.Frames(),
                static_cast<unsigned long long>(recorder.Dropped()), g_stop ? " (stopped)" : "");
    return 0;
}
