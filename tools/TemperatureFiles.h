// The files the tools write temperatures into, each through the kit's atomic writer:
// - a radiometric TIFF: 16-bit grey, one page per image, each pixel the temperature in
//   hundredths of a kelvin (0 where there is no valid temperature);
// - CSV: per image a line "# frame N", then one line of comma-separated degrees C (two decimals,
//   empty where there is no valid temperature) per image row;
// - a false-colour PNG of one image in the viewer's palette, scaled to the image's own range.
#ifndef IMGPROC_TOOLS_TEMPERATUREFILES_H
#define IMGPROC_TOOLS_TEMPERATUREFILES_H

#include <memory>
#include <string>
#include <vector>

#include "RadiometricTiff.h"
#include "TemperatureImage.h"

namespace temperature_files {

// Hundredths of a kelvin of a temperature in degrees C, 0 for NaN, clamped to 16 bits.
uint16_t CentiKelvin(double celsius);

}  // namespace temperature_files

// Collects images for the files asked for (an empty path: that file is not written) and writes
// them at the end, so that a file is never left half written.
class TemperatureFiles {
public:
    TemperatureFiles(std::string tiffPath, std::string csvPath, std::string pngPath);
    ~TemperatureFiles();
    TemperatureFiles(const TemperatureFiles&) = delete;
    TemperatureFiles& operator=(const TemperatureFiles&) = delete;

    // Adds an image: a TIFF page, a CSV block, and the PNG's picture (the last image added).
    bool Add(const TemperatureImage& image, std::string* error);
    // Writes the files; false at the first that cannot be written.
    bool Finish(std::string* error);

private:
    std::string m_tiffPath;
    std::string m_csvPath;
    std::string m_pngPath;
    std::unique_ptr<RadiometricTiff> m_tiff;
    std::string m_csv;
    TemperatureImage m_last;
    size_t m_images = 0;
};

#endif
