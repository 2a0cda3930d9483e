// The files the tools write temperatures into, written image by image as they come (a long
// recording needs no more memory than one image), each put in place only when it is complete
// (see OutputFile):
// - a radiometric TIFF: 16-bit grey, one page per image, each pixel the temperature in
//   hundredths of a kelvin (0 where there is no valid temperature); BigTIFF when the pages would
//   not fit the 4 GiB of a classic TIFF;
// - CSV: per image a line "# frame N", then one line of comma-separated degrees C (two decimals,
//   empty where there is no valid temperature) per image row;
// - a false-colour PNG of the last image in the viewer's palette, scaled to the image's own range.
#ifndef IMGPROC_TOOLS_TEMPERATUREFILES_H
#define IMGPROC_TOOLS_TEMPERATUREFILES_H

#include <cstdint>
#include <string>

#include "OutputFile.h"
#include "TemperatureImage.h"

// libtiff's file, as its header names it.
struct tiff;

namespace temperature_files {

// Hundredths of a kelvin of a temperature in degrees C, 0 for NaN, clamped to 16 bits.
uint16_t CentiKelvin(double celsius);

}  // namespace temperature_files

class TemperatureFiles {
public:
    struct Paths {
        std::string tiff;
        std::string csv;
        std::string png;
    };

    TemperatureFiles() = default;
    // What is not finished is discarded.
    ~TemperatureFiles();
    TemperatureFiles(const TemperatureFiles&) = delete;
    TemperatureFiles& operator=(const TemperatureFiles&) = delete;

    // Begins the files asked for (an empty path: that file is not written) for about `images`
    // images of width x height pixels; an existing file is replaced only when allowed.
    bool Open(const Paths& paths, bool replace, uint64_t images, uint32_t width, uint32_t height, std::string* error);
    // Adds an image: a TIFF page, a CSV block, and the PNG's picture (the last image added).
    bool Add(const TemperatureImage& image, std::string* error);
    // Completes the files and puts them in place; false at the first that cannot be.
    bool Finish(std::string* error);

private:
    bool AddPage(const TemperatureImage& image, std::string* error);
    bool AddCsv(const TemperatureImage& image, std::string* error);
    bool FinishTiff(std::string* error);

    Paths m_paths;
    bool m_replace = false;
    OutputFile m_tiffFile;
    tiff* m_tiff = nullptr;
    uint32_t m_pages = 0;
    OutputFile m_csvFile;
    TemperatureImage m_last;
    uint64_t m_images = 0;
};

#endif
