// One calibrated temperature image of a camera into files.
#include <cstdio>
#include <string>

#include "CameraSession.h"
#include "TemperatureFiles.h"
#include "ToolArgs.h"

namespace {

constexpr const char* kProgram = "imager_snapshot";
// The help, around the camera folders' lines.
constexpr const char* kHelpStart =
    "Usage: imager_snapshot [OPTIONS] (--tiff FILE | --csv FILE | --png FILE)...\n"
    "Runs the camera for the warm-up time, cycles the shutter flag, and writes the temperatures\n"
    "of the next frame.\n"
    "\n"
    "  --tiff FILE        16-bit radiometric TIFF in hundredths of a kelvin\n"
    "  --csv FILE         degrees C, one line per image row\n"
    "  --png FILE         false-colour picture\n"
    "  --warmup S         seconds before the flag cycle (default 5)\n"
    "  --config FILE.xml  the optics and range, as for imager_example (not with --virtual)\n";
constexpr const char* kHelpEnd =
    "  --virtual          the built-in virtual camera instead of a real one\n"
    "  --help, --version\n"
    "Exit status: 0 on success, 1 on failure, 2 on bad arguments.\n";

// A live camera with the standard stages.
constexpr int32_t kLiveChain = 0x001;

}  // namespace

int main(int argc, char** argv) {
    const std::string help = std::string(kHelpStart) + tool_args::kCameraFoldersHelp + kHelpEnd;
    CameraSession::Options options;
    std::string tiff, csv, png;
    double warmUp = 5.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (tool_args::AnswerInfoOption(argv[i], kProgram, help.c_str())) return 0;
        if (a == "--virtual") {
            options.virtualCamera = true;
        } else if (a == "--warmup") {
            if (!tool_args::ParseSeconds(value, &warmUp)) return tool_args::Usage(kProgram, "--warmup needs a number of seconds");
            ++i;
        } else if ((a == "--tiff" || a == "--csv" || a == "--png") && value != nullptr) {
            (a == "--tiff" ? tiff : a == "--csv" ? csv : png) = value;
            ++i;
        } else if ((a == "--config" || a == "--cali-dir" || a == "--config-dir") && value != nullptr) {
            (a == "--config" ? options.configFile : a == "--cali-dir" ? options.caliDirectory : options.configDirectory) = value;
            ++i;
        } else {
            return tool_args::Usage(kProgram, "unknown argument or missing value: " + a);
        }
    }
    if (tiff.empty() && csv.empty() && png.empty()) return tool_args::Usage(kProgram, "nothing to write: give --tiff, --csv or --png");
    if (!options.virtualCamera && options.configFile.empty())
        return tool_args::Usage(kProgram, "a real camera needs --config FILE.xml (or use --virtual)");

    CameraSession camera;
    ImgProcConfig config{};
    if (!camera.Open(options, config, kLiveChain) || !camera.WarmUp(warmUp)) return tool_args::Fail(kProgram, camera.Error());
    TemperatureImage image;
    if (!image.Take(camera.Processing(), 0)) return tool_args::Fail(kProgram, "the camera gave no temperature image");
    TemperatureFiles files(tiff, csv, png);
    std::string error;
    if (!files.Add(image, &error) || !files.Finish(&error)) return tool_args::Fail(kProgram, error);
    return 0;
}
