// One calibrated temperature image of a camera into files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "CameraSession.h"
#include "CommandLine.h"
#include "OutputFile.h"
#include "TemperatureFiles.h"

namespace {

constexpr const char* kProgram = "imager_snapshot";
// The help, around the camera options' lines.
constexpr const char* kHelpStart =
    "Usage: imager_snapshot [OPTIONS] (--tiff FILE | --csv FILE | --png FILE)...\n"
    "Runs the camera for the warm-up time, cycles the shutter flag, and writes the temperatures\n"
    "of the next frame; then says what it wrote.\n"
    "\n"
    "  --tiff FILE        16-bit radiometric TIFF in hundredths of a kelvin\n"
    "  --csv FILE         degrees C, one line per image row\n"
    "  --png FILE         false-colour picture\n"
    "  --warmup S         seconds before the flag cycle (default 5)\n"
    "  --force            replace output files that exist\n";
constexpr const char* kHelpEnd =
    "  -h, --help, --version\n"
    "FILE - is standard output (for one of them).\n"
    "Exit status: 0 on success, 1 on failure, 2 on bad arguments.\n";

// A live camera with the standard stages.
constexpr int32_t kLiveChain = 0x001;

// "wrote snap.tiff, snap.png: 160 x 120 pixels, -5.1 to 70.3 degrees C".
std::string Written(const TemperatureFiles::Paths& paths, const TemperatureImage& image) {
    std::string names;
    // The separator depends on whether names already holds something, so skipped formats leave no
    // stray comma.
    for (const std::string* p : {&paths.tiff, &paths.csv, &paths.png})
        if (!p->empty()) names += (names.empty() ? "" : ", ") + (OutputFile::IsStandardOutput(*p) ? "standard output" : *p);
    // fmin and fmax return the other operand when one is NaN, so starting from NAN lets the first
    // real pixel set both ends, and NaN pixels are ignored. Pixels NaN, 20, 18 give lo = 18 and hi
    // = 20. An image without any number keeps both at NaN.
    double lo = NAN, hi = NAN;
    for (double t : image.celsius) {
        lo = std::fmin(lo, t);
        hi = std::fmax(hi, t);
    }
    // The buffer holds just the numbers; the file names, which can be of any length, are joined as
    // strings. snprintf cuts off a text that does not fit instead of writing past the end.
    char text[96];
    std::snprintf(text, sizeof text, ": %u x %u pixels, %.1f to %.1f degrees C", image.width, image.height, lo, hi);
    return "wrote " + names + text;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line(kProgram, std::string(kHelpStart) + CommandLine::CameraHelp + kHelpEnd);
    CameraSession::Options options;
    TemperatureFiles::Paths paths;
    // This value stands unless --warmup replaces it.
    double warmUp = 5.0;
    bool replace = false;
    // The handlers registered from here on write to the locals above, which therefore have to live
    // until line.Parse has run.
    line.CameraOptions(&options);
    line.Value("warmup", [&warmUp](const char* v) {
        return CommandLine::ParseSeconds(v, &warmUp) ? std::string() : "--warmup needs a number of seconds";
    });
    // The returned handler holds a copy of the target pointer, so it remains valid after path
    // returns. It accepts any text; the paths are checked after parsing.
    const auto path = [](std::string* target) {
        return [target](const char* v) {
            *target = v;
            return std::string();
        };
    };
    line.Value("tiff", path(&paths.tiff));
    line.Value("csv", path(&paths.csv));
    line.Value("png", path(&paths.png));
    line.Switch("force", [&replace] { replace = true; });
    std::vector<std::string> operands;
    int status = line.Parse(argc, argv, &operands);
    if (status != CommandLine::Proceed) return status;
    // Outputs are named by options alone, so a bare file name is an error and not taken as a
    // target.
    if (!operands.empty()) return line.Usage("unexpected argument: " + operands[0]);
    if (paths.tiff.empty() && paths.csv.empty() && paths.png.empty())
        return line.Usage("nothing to write: give --tiff, --csv or --png");
    // The arguments are checked in full before the camera is opened, so a mistake does not cost
    // the user the warm-up time.
    if ((status = line.CheckCamera(options)) != CommandLine::Proceed) return status;
    if ((status = line.CheckOutputs({paths.tiff, paths.csv, paths.png}, replace)) != CommandLine::Proceed) return status;

    CameraSession camera;
    ImgProcConfig config{};
    // The short circuit matters: WarmUp runs only on a camera that opened, and Error then
    // describes whichever step failed.
    if (!camera.Open(options, config, kLiveChain) || !camera.WarmUp(warmUp)) return line.Fail(camera.Error());
    TemperatureImage image;
    // The image is taken after WarmUp has returned, and before the files are opened because it
    // supplies their width and height.
    if (!image.Take(camera.Processing(), 0)) return line.Fail("the camera gave no temperature image");
    TemperatureFiles files;
    std::string error;
    // The steps must run in this order, and the first failure skips the rest with its reason in
    // error. The count of 1 given to Open matches the single Add.
    if (!files.Open(paths, replace, 1, image.width, image.height, &error) || !files.Add(image, &error) ||
        !files.Finish(&error))
        return line.Fail(error);
    // The summary goes to stderr when standard output carries one of the files, so the two do not
    // mix.
    const bool toStandardOutput = OutputFile::IsStandardOutput(paths.tiff) || OutputFile::IsStandardOutput(paths.csv) ||
                                  OutputFile::IsStandardOutput(paths.png);
    std::fprintf(toStandardOutput ? stderr : stdout, "%s\n", Written(paths, image).c_str());
    return CommandLine::Done;
}
