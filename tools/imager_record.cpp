// Records a camera into a recording file of the kit's format.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "OutputFile.h"
#include "Recorder.h"

namespace {

constexpr const char* kProgram = "imager_record";
// The help, around the camera options' lines.
constexpr const char* kHelpStart =
    "Usage: imager_record [OPTIONS] (--frames N | --seconds S) OUTPUT\n"
    "Records the camera's energy stream through the recording chain into OUTPUT (the kit's\n"
    "recording format; imager_play plays it back; - is standard output). Frames are written as\n"
    "they come, so a recording cut off (Ctrl+C, power loss) keeps every complete frame.\n"
    "\n"
    "  --frames N         stop after N recorded frames\n"
    "  --seconds S        stop after S seconds of the camera's stream\n"
    "  --fps N            record N frames a second (a whole number up to the camera's rate):\n"
    "                     the camera's frame that begins each 1/N second, as it came (frames\n"
    "                     are not averaged); default every frame\n"
    "  --warmup S         run S seconds before the flag cycle that starts the recording\n"
    "                     (default 0)\n"
    "  --force            replace OUTPUT if it exists\n";
constexpr const char* kHelpEnd =
    "  -h, --help, --version\n"
    "Ctrl+C ends the recording after the frame in hand; before the first frame (during the\n"
    "warm-up) it leaves no file and the status is 1.\n"
    "Exit status: 0 when the recording is complete, 1 on failure, 2 on bad arguments, 130 when\n"
    "Ctrl+C (143 when SIGTERM) ended it early: the recording then holds the frames before.\n";

// "N frames", or "N of M frames" for a recording stopped early.
std::string FramesOf(const Recorder& recorder, bool early) {
    // The limit is named when the recording ended early: 120 frames under a limit of 300 read "120
    // of 300 frames", while a complete one reads "300 frames".
    const std::string of = early ? " of " + std::to_string(recorder.Limit()) : "";
    return std::to_string(recorder.Frames()) + of + " frames";
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line(kProgram, std::string(kHelpStart) + CommandLine::CameraHelp + kHelpEnd);
    // The option handlers below write into s through references, so s has to outlive line.Parse.
    Recorder::Settings s;
    line.CameraOptions(&s.camera);
    // Zero is refused here because a frames value of 0 later stands for "option not given". The
    // upper bound keeps the count within 32 bits.
    line.Value("frames", [&s](const char* v) {
        const bool ok = CommandLine::ParseCount(v, UINT32_MAX, &s.frames) && s.frames > 0;
        return ok ? std::string() : "--frames needs a whole number of frames from 1";
    });
    // As with --frames, zero is refused so that it can mean "not given" in the checks after
    // parsing.
    line.Value("seconds", [&s](const char* v) {
        const bool ok = CommandLine::ParseSeconds(v, &s.seconds) && s.seconds > 0;
        return ok ? std::string() : "--seconds needs a positive number of seconds";
    });
    // Zero is accepted here, unlike for --seconds: it asks for no warm-up, which is also the
    // default.
    line.Value("warmup", [&s](const char* v) {
        return CommandLine::ParseSeconds(v, &s.warmUp) ? std::string() : "--warmup needs a number of seconds";
    });
    // The number is parsed into a 64-bit local and copied to s.fps after the range test. With a
    // maximum of 1000 the narrowing cast cannot lose anything, and a refused value leaves s.fps as
    // it was.
    line.Value("fps", [&s](const char* v) {
        uint64_t fps = 0;
        if (!CommandLine::ParseCount(v, 1000, &fps) || fps == 0) return std::string("--fps needs a whole number of frames a second from 1");
        s.fps = static_cast<uint32_t>(fps);
        return std::string();
    });
    line.Switch("force", [&s] { s.replace = true; });
    std::vector<std::string> operands;
    int status = line.Parse(argc, argv, &operands);
    if (status != CommandLine::Proceed) return status;
    if (operands.empty()) return line.Usage("no output file given");
    if (operands.size() > 1) return line.Usage("more than one output file: " + operands[1]);
    s.output = operands[0];
    // Exactly one of the two limits must be set. This test and the next rely on the handlers above
    // having turned away an explicit zero.
    if (s.frames == 0 && s.seconds == 0) return line.Usage("give --frames N or --seconds S");
    if (s.frames != 0 && s.seconds != 0) return line.Usage("give --frames N or --seconds S, not both");
    // Both checks run before the recorder exists, so a bad argument is reported without starting a
    // recording.
    if ((status = line.CheckCamera(s.camera)) != CommandLine::Proceed) return status;
    if ((status = line.CheckOutputs({s.output}, s.replace)) != CommandLine::Proceed) return status;
    struct stat st {};
    // This holds even with --force: an existing directory, device or pipe is refused. stat follows
    // symbolic links, so a link is judged by its target, and a path that does not exist yet
    // passes.
    if (!OutputFile::IsStandardOutput(s.output) && stat(s.output.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return line.Fail(s.output + ": a recording must be a regular file (or - for standard output)");
    // Progress is shown when stderr is a terminal, which keeps it out of redirected logs.
    s.progress = isatty(STDERR_FILENO) != 0;

    // The signals are caught before Run, so a stop during the warm-up also reaches the recorder
    // instead of ending the process at once.
    CommandLine::CatchStopSignals();
    Recorder recorder;
    // Run gets the address of the signal value itself, not a copy, so it can see a signal that
    // arrives while it is recording.
    const bool ok = recorder.Run(s, &CommandLine::StopSignal());
    if (!ok) {
        // A failure partway does not discard what was recorded, so the message says how many
        // frames are in the file. With none recorded, the plain error is enough.
        if (recorder.Frames() > 0)
            return line.Fail(recorder.Error() + " (the recording holds the " + std::to_string(recorder.Frames()) +
                             " frames before)");
        return line.Fail(recorder.Error());
    }
    // The report goes beside the recording when that goes to standard output.
    FILE* report = OutputFile::IsStandardOutput(s.output) ? stderr : stdout;
    // The value is read once, so the test for an early end and the wording of the report rest on
    // the same signal.
    const int stopped = CommandLine::StopSignal();
    // A signal after the last frame stopped nothing.
    const bool early = stopped != 0 && (recorder.Limit() == 0 || recorder.Frames() < recorder.Limit());
    std::fprintf(report, "%s: %s, %llu dropped%s\n", s.output.c_str(), FramesOf(recorder, early).c_str(),
                 static_cast<unsigned long long>(recorder.Dropped()),
                 !early ? "" : stopped == SIGINT ? "; stopped early by Ctrl+C" : "; stopped early by SIGTERM");
    // An early end is a success for Run, yet the caller still gets the signal's status and can
    // tell the recording is shorter than asked.
    return early ? CommandLine::StoppedStatus() : CommandLine::Done;
}
