// Plays a recording back and writes the temperatures of chosen frames.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FrameSelection.h"
#include "OutputFile.h"
#include "ProgressLine.h"
#include "RecordingPlayer.h"
#include "TemperatureFiles.h"

namespace {

constexpr const char* kProgram = "imager_play";
constexpr const char* kHelp =
    "Usage: imager_play [OPTIONS] RECORDING\n"
    "Plays a recording of imager_record back through the playback chain with the camera's\n"
    "calibration and writes the temperatures of the chosen frames, frame by frame as they play.\n"
    "\n"
    "  --frame N          choose frame N (counted from 0), or --frame FIRST-LAST a range; may be\n"
    "                     given several times\n"
    "  --all              choose every frame (the default)\n"
    "  --tiff FILE        16-bit radiometric TIFF, one page per frame, hundredths of a kelvin\n"
    "  --csv FILE         degrees C, one block of rows per frame\n"
    "  --png FILE         false-colour picture of the last chosen frame\n"
    "  --force            replace output files that exist\n"
    "  -h, --help, --version\n"
    "FILE - is standard output (for one of them). A progress line shows on a terminal.\n"
    "A recording cut off mid-frame plays every complete frame, with a warning. A frame whose\n"
    "marker is damaged is skipped and the frames after it play; the status is then 1.\n"
    "Exit status: 0 on success, 1 on failure (damaged recording, unwritable output), 2 on bad\n"
    "arguments, 130 when Ctrl+C (143 when SIGTERM) stopped it: nothing is written then.\n";

struct Arguments {
    std::string recording;
    FrameSelection frames;
    TemperatureFiles::Paths paths;
    bool replace = false;
};

// The handlers registered here keep pointers to *a and to the local all, so the options have to be
// parsed before this function returns. Any result other than Proceed is an exit status that main
// returns unchanged.
int Parse(CommandLine& line, int argc, char** argv, Arguments* a) {
    bool all = false;
    // A handler answers with an empty string when it accepts the value and with the error text
    // when it does not. Repeated --frame options add to the same selection.
    line.Value("frame", [a](const char* v) {
        return a->frames.Add(v) ? std::string() : "--frame needs a frame number from 0, or a range FIRST-LAST";
    });
    // The switch sets a local flag because a selection without --frame already means every frame.
    // The clash with --frame is tested after parsing, so the order of the two options does not
    // matter.
    line.Switch("all", [&all] { all = true; });
    // Builds the handler for one path option. The inner lambda copies the target pointer, so it
    // stays usable after this call returns; an option given twice keeps its last value.
    const auto path = [](std::string* target) {
        return [target](const char* v) {
            *target = v;
            return std::string();
        };
    };
    line.Value("tiff", path(&a->paths.tiff));
    line.Value("csv", path(&a->paths.csv));
    line.Value("png", path(&a->paths.png));
    line.Switch("force", [a] { a->replace = true; });
    std::vector<std::string> operands;
    int status = line.Parse(argc, argv, &operands);
    if (status != CommandLine::Proceed) return status;
    if (operands.empty()) return line.Usage("no recording given");
    if (operands.size() > 1) return line.Usage("more than one recording: " + operands[1]);
    a->recording = operands[0];
    if (all && !a->frames.All()) return line.Usage("--all and --frame exclude each other");
    // An empty path means that format was not asked for, here and in the checks below.
    if (a->paths.tiff.empty() && a->paths.csv.empty() && a->paths.png.empty())
        return line.Usage("nothing to write: give --tiff, --csv or --png");
    // Not even --force writes over the recording being played.
    struct stat recording {}, output {};
    // Device and inode numbers are compared rather than names, so a link or another spelling of
    // the same path is caught too. An output that does not exist yet fails stat and passes.
    for (const std::string* path : {&a->paths.tiff, &a->paths.csv, &a->paths.png})
        if (!path->empty() && stat(path->c_str(), &output) == 0 && stat(a->recording.c_str(), &recording) == 0 &&
            output.st_dev == recording.st_dev && output.st_ino == recording.st_ino)
            return line.Usage(*path + " is the recording itself");
    return line.CheckOutputs({a->paths.tiff, a->paths.csv, a->paths.png}, a->replace);
}

// Refuses what cannot be played as chosen before anything is begun.
int CheckChoice(const CommandLine& line, const Arguments& a, const RecordingReader& reader) {
    // Comparing the highest chosen number is enough to validate the whole selection. With 10
    // frames, numbered 0 to 9, --frame 12 gives last = 12 and is refused.
    const uint32_t last = a.frames.Last(reader.Frames());
    if (!a.frames.All() && last >= reader.Frames())
        return line.Fail("frame " + std::to_string(last) + " is not in the recording (" +
                         std::to_string(reader.Frames()) + " frames)");
    // A damaged frame among the singles ends the run before playback. Other damaged frames are
    // left to the loop in main, which skips them and counts the chosen ones.
    for (const uint32_t frame : a.frames.Singles())
        if (reader.Damaged(frame)) return line.Fail(a.recording + ": frame " + std::to_string(frame) + " is damaged");
    return CommandLine::Proceed;
}

// The counts are positions in the recording up to the last chosen frame, so they also step over
// damaged frames that were not played.
std::string Played(uint64_t frames, uint64_t total) {
    return "played " + std::to_string(frames) + " of " + std::to_string(total) + " frames";
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line(kProgram, kHelp);
    Arguments a;
    int status = Parse(line, argc, argv, &a);
    if (status != CommandLine::Proceed) return status;

    // From here on a stop request is noticed when the frame loop asks StopSignal, which lets main
    // end the progress line and return the matching status.
    CommandLine::CatchStopSignals();
    RecordingReader reader;
    if (!reader.Open(a.recording)) return line.Fail(reader.Error());
    // A cut recording is still playable, so this is a warning and not a failure. It goes to stderr
    // because standard output may carry image data.
    if (reader.Truncated())
        std::fprintf(stderr, "%s: warning: %s is cut short; playing its %u complete frames\n", kProgram,
                     a.recording.c_str(), reader.Frames());
    // This needs the opened reader for the frame count and the damage marks, and it comes before
    // files.Open so that a refused choice never gets as far as the outputs.
    if ((status = CheckChoice(line, a, reader)) != CommandLine::Proceed) return status;
    RecordingPlayer player(reader);
    if (!player.Open()) return line.Fail(a.recording + ": " + player.Error());
    TemperatureFiles files;
    std::string error;
    const FrameConfig& image = reader.Header().details.IR;
    // The frame count comes from the selection and the recording's length alone. Fewer images may
    // follow, since the loop adds nothing for a damaged frame.
    if (!files.Open(a.paths, a.replace, a.frames.Count(reader.Frames()), static_cast<uint32_t>(image.Width),
                    static_cast<uint32_t>(image.Height), &error))
        return line.Fail(error);

    // Playback ends at the last chosen frame; what follows it in the recording cannot affect the
    // result.
    const uint32_t last = a.frames.Last(reader.Frames());
    ProgressLine progress;
    TemperatureImage temperatures;
    uint32_t played = 0, skipped = 0;
    uint64_t written = 0;
    // Playback starts at frame 0 whatever was chosen. With --frame 5 alone and no damage, frames 0
    // to 5 play and one is added, so the report says 6 played and 1 written.
    for (uint32_t i = 0; i <= last; ++i) {
        // The signal is looked at once per frame. This return, like the failure returns further
        // down the loop, leaves without calling files.Finish.
        if (CommandLine::StopSignal() != 0) {
            progress.End();
            // The status that Fail returns is dropped on purpose: StoppedStatus tells the caller
            // which signal ended the run.
            line.Fail("stopped at frame " + std::to_string(i) + ": nothing was written");
            return CommandLine::StoppedStatus();
        }
        // Frames before a chosen one play only to bring the chain to it.
        if (reader.Damaged(i)) {
            // A damaged frame that was not chosen is passed over without being counted, so it does
            // not turn the exit status into a failure.
            skipped += a.frames.Contains(i) ? 1 : 0;
            continue;
        }
        // Play comes before the Contains test because unchosen frames must go through the chain as
        // well, and before Temperatures, which reads the result of the frame just played.
        if (!player.Play(i)) return line.Fail(a.recording + ": " + player.Error());
        ++played;
        progress.Show(Played(i + 1, last + 1));
        if (!a.frames.Contains(i)) continue;
        if (!player.Temperatures(&temperatures))
            return line.Fail(a.recording + ": frame " + std::to_string(i) + " gave no temperature image");
        if (!files.Add(temperatures, &error)) return line.Fail(error);
        ++written;
    }
    // The line is closed with the full count because the loop may end on a damaged frame, for
    // which Show was not called.
    progress.Finish(Played(last + 1, last + 1));
    // Finish can still fail after every Add succeeded, so the success report waits for it.
    if (!files.Finish(&error)) return line.Fail(error);
    // When one output is standard output the report moves to stderr, or its text would end up
    // inside the image data.
    const bool toStandardOutput = OutputFile::IsStandardOutput(a.paths.tiff) ||
                                  OutputFile::IsStandardOutput(a.paths.csv) || OutputFile::IsStandardOutput(a.paths.png);
    std::fprintf(toStandardOutput ? stderr : stdout, "%s: played %u frames, wrote %llu\n", a.recording.c_str(), played,
                 static_cast<unsigned long long>(written));
    // The frames around a damaged one are written; the recording still lost it.
    if (skipped > 0)
        return line.Fail(a.recording + ": " + std::to_string(skipped) + " damaged frame" +
                         (skipped == 1 ? " was" : "s were") + " skipped");
    return CommandLine::Done;
}
