/*
 * Turns temperature images in degrees C into a multi-page 16-bit TIFF, a CSV text and a PNG
 * picture, each produced only when its path is set. Open must succeed first; Add then passes each
 * image to the TIFF and the CSV and keeps a copy of the newest for the PNG; Finish commits the
 * TIFF, then the CSV, and encodes the picture last. libtiff works on a duplicate of the output
 * file's descriptor, so its handle is closed before that file is committed. Failures come back as
 * false with a text in *error.
 */
#include "TemperatureFiles.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ImageBuilder.h"
#include "PngWriter.h"

namespace {

constexpr double kZeroCelsius = 273.15;
// A page's directory and tags, generously.
constexpr uint64_t kPageOverhead = 512;
// A classic TIFF's offsets are 32 bits: beyond this the file is a BigTIFF.
constexpr uint64_t kClassicTiffBytes = 0xF0000000u;

// Adds the system's reason only when errno is set, so callers zero errno before the calls whose
// failure they report.
std::string Because(const std::string& what) {
    return what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
}

// libtiff's own messages would go to standard error beside the tool's; the tool says what failed.
void SilenceLibtiff(const char*, const char*, va_list) {}

std::string CsvBlock(const TemperatureImage& image) {
    std::string text = "# frame " + std::to_string(image.index) + "\n";
    char cell[32];
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const double t = image.celsius[static_cast<size_t>(y) * image.width + x];
            if (x > 0) text += ',';
            // The comma is already written, so NaN leaves an empty cell and the columns stay
            // aligned: 21.5, NaN, 22 gives "21.50,,22.00".
            if (std::isnan(t)) continue;
            // Two decimals with a point, whatever the process locale.
            const long long hundredths = std::llabs(std::llround(t * 100.0));
            // The sign is printed apart from the digits because -0.25 has the whole part 0 and
            // would lose it. -0.004 rounds to 0 hundredths and prints as 0.00 without a sign.
            snprintf(cell, sizeof cell, "%s%lld.%02lld", t < 0 && hundredths != 0 ? "-" : "", hundredths / 100,
                     hundredths % 100);
            text += cell;
        }
        text += '\n';
    }
    return text;
}

// The image in the viewer's false colours, as PNG bytes.
bool EncodePicture(const TemperatureImage& image, std::vector<uint8_t>* png) {
    // The viewer's colouring takes the chain's tenths with an offset of 1000; pixels without a
    // temperature show in the coldest colour of the picture.
    double coldest = NAN;
    // fmin ignores a NaN operand, so coldest stays NaN only when no pixel has a temperature; the
    // pixels then all become 0.
    for (double t : image.celsius) coldest = std::fmin(coldest, t);
    std::vector<uint16_t> tenths(image.celsius.size());
    std::transform(image.celsius.begin(), image.celsius.end(), tenths.begin(), [coldest](double t) {
        const double shown = std::isnan(t) ? coldest : t;
        // Clamped before the cast so that extreme values do not wrap: 36.6 degrees C becomes 366 +
        // 1000 = 1366.
        return static_cast<uint16_t>(std::isnan(shown) ? 0 : std::clamp(std::lround(shown * 10.0) + 1000L, 0L, 32767L));
    });
    calorix::ImageBuilder builder;
    builder.setSize(image.width, image.height);
    builder.setDynamicScaling(true);
    std::vector<uint8_t> padded(static_cast<size_t>(builder.getStride()) * image.height * 3);
    builder.convertTemperatureToPalette(tenths.data(), padded.data());
    std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
    // Copies only the first width pixels of each builder row, since EncodePng gets no stride and
    // the builder's may differ from the width.
    for (uint32_t y = 0; y < image.height; ++y)
        std::memcpy(rgb.data() + static_cast<size_t>(y) * image.width * 3,
                    padded.data() + static_cast<size_t>(y) * builder.getStride() * 3, static_cast<size_t>(image.width) * 3);
    return EncodePng(png, rgb.data(), image.width, image.height);
}

}  // namespace

namespace temperature_files {

uint16_t CentiKelvin(double celsius) {
    if (std::isnan(celsius)) return 0;
    // 25 degrees C gives 29815. The clamp precedes the cast, which is undefined for a double
    // outside the 16-bit range; from 382.20 degrees C up the result stays 65535.
    const double value = std::round((celsius + kZeroCelsius) * 100.0);
    return static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
}

}  // namespace temperature_files

TemperatureFiles::~TemperatureFiles() {
    // Non-null only if FinishTiff did not run. Members are destroyed after this body, so libtiff
    // lets go of its descriptor before m_tiffFile is cleaned up.
    if (m_tiff != nullptr) TIFFClose(m_tiff);
}

bool TemperatureFiles::Open(const Paths& paths, bool replace, uint64_t images, uint32_t width, uint32_t height,
                            std::string* error) {
    m_paths = paths;
    m_replace = replace;
    if (!paths.tiff.empty()) {
        if (!m_tiffFile.Open(paths.tiff, replace, true)) {
            *error = m_tiffFile.Error();
            return false;
        }
        // The handlers are global to libtiff, so this silences it for the whole process.
        TIFFSetErrorHandler(SilenceLibtiff);
        TIFFSetWarningHandler(SilenceLibtiff);
        // The size is estimated up front because the TIFF variant is fixed when the file is begun.
        // At 640 x 480 a page counts 614912 bytes: 6548 images still get a classic TIFF, 6549 a
        // BigTIFF.
        const uint64_t bytes = images * (static_cast<uint64_t>(width) * height * 2 + kPageOverhead);
        // libtiff closes the descriptor it is given: a copy of the file's.
        errno = 0;
        const int fd = dup(m_tiffFile.Descriptor());
        m_tiff = fd >= 0 ? TIFFFdOpen(fd, paths.tiff.c_str(), bytes > kClassicTiffBytes ? "w8" : "w") : nullptr;
        if (m_tiff == nullptr) {
            // libtiff owns the copy only once TIFFFdOpen has succeeded; until then it is closed
            // here.
            if (fd >= 0) close(fd);
            *error = Because(paths.tiff + ": cannot begin the TIFF file");
            return false;
        }
    }
    if (!paths.csv.empty() && !m_csvFile.Open(paths.csv, replace, false)) {
        *error = m_csvFile.Error();
        return false;
    }
    return true;
}

bool TemperatureFiles::AddPage(const TemperatureImage& image, std::string* error) {
    TIFF* tiff = m_tiff;
    // TIFFWriteDirectory ends a page and its tags, so every image sets them anew, before its first
    // scanline. The chain stops at the first refused tag and the row loop is then skipped. The
    // whole page is one strip.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height) &&
              TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "temperature in 0.01 K") &&
              TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint16_t> row(image.width);
    errno = 0;
    for (uint32_t y = 0; ok && y < image.height; ++y) {
        const double* t = image.celsius.data() + static_cast<size_t>(y) * image.width;
        std::transform(t, t + image.width, row.begin(), temperature_files::CentiKelvin);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    if (ok && TIFFWriteDirectory(tiff)) {
        // Counted only once the page is written, so m_pages + 1 names the failing page in the
        // message below.
        ++m_pages;
        return true;
    }
    *error = Because(m_paths.tiff + ": cannot write page " + std::to_string(m_pages + 1));
    return false;
}

bool TemperatureFiles::AddCsv(const TemperatureImage& image, std::string* error) {
    const std::string block = CsvBlock(image);
    if (m_csvFile.Write(block.data(), block.size())) return true;
    *error = m_csvFile.Error();
    return false;
}

bool TemperatureFiles::Add(const TemperatureImage& image, std::string* error) {
    if (m_tiff != nullptr && !AddPage(image, error)) return false;
    if (!m_paths.csv.empty() && !AddCsv(image, error)) return false;
    if (!m_paths.png.empty()) m_last = image;
    // Counts only images that got through all the outputs asked for; a failed one returns earlier.
    ++m_images;
    return true;
}

bool TemperatureFiles::FinishTiff(std::string* error) {
    // Closing writes what libtiff still holds; a failure there shows in the file's size.
    TIFFClose(m_tiff);
    // Keeps the destructor from closing the handle a second time, also when the commit fails.
    m_tiff = nullptr;
    if (m_tiffFile.Commit()) return true;
    *error = m_tiffFile.Error();
    return false;
}

bool TemperatureFiles::Finish(std::string* error) {
    // Checked before any commit, so a run without images puts no file in place.
    if (m_images == 0) {
        *error = "no temperature image to write";
        return false;
    }
    if (m_tiff != nullptr && !FinishTiff(error)) return false;
    if (!m_paths.csv.empty() && !m_csvFile.Commit()) {
        *error = m_csvFile.Error();
        return false;
    }
    if (m_paths.png.empty()) return true;
    std::vector<uint8_t> png;
    if (!EncodePicture(m_last, &png)) {
        *error = m_paths.png + ": the picture cannot be encoded";
        return false;
    }
    *error = OutputFile::WriteWhole(m_paths.png, png.data(), png.size(), m_replace);
    return error->empty();
}
