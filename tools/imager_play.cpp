// Plays a recording back and writes the temperatures of chosen frames.
#include <cstdio>
#include <set>
#include <string>

#include "RecordingPlayer.h"
#include "TemperatureFiles.h"
#include "ToolArgs.h"

namespace {

constexpr const char* kProgram = "imager_play";
constexpr const char* kHelp =
    "Usage: imager_play [OPTIONS] RECORDING\n"
    "Plays a recording of imager_record back through the playback chain with the camera's\n"
    "calibration and writes the temperatures of the chosen frames.\n"
    "\n"
    "  --frame N      choose frame N (counted from 0); may be given several times\n"
    "  --all          choose every frame (the default; at most 1 GiB of output)\n"
    "  --tiff FILE    16-bit radiometric TIFF, one page per frame, hundredths of a kelvin\n"
    "  --csv FILE     degrees C, one block of rows per frame\n"
    "  --png FILE     false-colour picture of the last chosen frame\n"
    "  --help, --version\n"
    "A recording cut off mid-frame plays every complete frame, with a warning. A frame whose\n"
    "marker is damaged is skipped and the frames after it play; the status is then 1.\n"
    "Exit status: 0 on success, 1 on failure (damaged recording, unwritable output), 2 on bad\n"
    "arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string input, tiff, csv, png;
    std::set<uint32_t> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t n = 0;
        if (tool_args::AnswerInfoOption(argv[i], kProgram, kHelp)) return 0;
        if (a == "--all") {
            chosen.clear();
        } else if (a == "--frame") {
            if (!tool_args::ParseCount(value, UINT32_MAX - 1, &n))
                return tool_args::Usage(kProgram, "--frame needs a frame number from 0");
            chosen.insert(static_cast<uint32_t>(n));
            ++i;
        } else if ((a == "--tiff" || a == "--csv" || a == "--png") && value != nullptr) {
            (a == "--tiff" ? tiff : a == "--csv" ? csv : png) = value;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return tool_args::Usage(kProgram, "unknown option or missing value: " + a);
        } else if (input.empty()) {
            input = a;
        } else {
            return tool_args::Usage(kProgram, "more than one recording: " + a);
        }
    }
    if (input.empty()) return tool_args::Usage(kProgram, "no recording given");
    if (tiff.empty() && csv.empty() && png.empty()) return tool_args::Usage(kProgram, "nothing to write: give --tiff, --csv or --png");

    RecordingReader reader;
    if (!reader.Open(input)) return tool_args::Fail(kProgram, reader.Error());
    if (reader.Truncated())
        std::fprintf(stderr, "%s: warning: %s is cut short; playing its %u complete frames\n", kProgram, input.c_str(),
                     reader.Frames());
    if (!chosen.empty() && *chosen.rbegin() >= reader.Frames())
        return tool_args::Fail(kProgram, "frame " + std::to_string(*chosen.rbegin()) + " is not in the recording (" +
                                             std::to_string(reader.Frames()) + " frames)");
    for (const uint32_t frame : chosen)
        if (reader.Damaged(frame))
            return tool_args::Fail(kProgram, input + ": frame " + std::to_string(frame) + " is damaged");
    RecordingPlayer player(reader);
    if (!player.Open()) return tool_args::Fail(kProgram, input + ": " + player.Error());
    TemperatureFiles files(tiff, csv, png);
    const uint32_t last = chosen.empty() ? reader.Frames() - 1 : *chosen.rbegin();
    std::string error;
    TemperatureImage image;
    uint32_t played = 0;
    uint32_t skipped = 0;
    for (uint32_t i = 0; i <= last; ++i) {
        // Frames before a chosen one play only to bring the chain to it.
        if (reader.Damaged(i)) {
            skipped += chosen.empty() ? 1 : 0;
            continue;
        }
        if (!player.Play(i)) return tool_args::Fail(kProgram, input + ": " + player.Error());
        ++played;
        if (!chosen.empty() && chosen.count(i) == 0) continue;
        if (!player.Temperatures(&image))
            return tool_args::Fail(kProgram, input + ": frame " + std::to_string(i) + " gave no temperature image");
        if (!files.Add(image, &error)) return tool_args::Fail(kProgram, error);
    }
    if (!files.Finish(&error)) return tool_args::Fail(kProgram, error);
    std::printf("%s: played %u frames, wrote %zu\n", input.c_str(), played, chosen.empty() ? played : chosen.size());
    // The frames around a damaged one are written; the recording still lost it.
    if (skipped > 0)
        return tool_args::Fail(kProgram, input + ": " + std::to_string(skipped) + " damaged frame" +
                                             (skipped == 1 ? " was" : "s were") + " skipped");
    return 0;
}
