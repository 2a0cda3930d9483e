/*
 * Collects temperature images in memory and writes them as TIFF, CSV and PNG, each only if its
 * path is not empty. Add() passes an image to the TIFF encoder, appends it to the CSV text and
 * keeps it as the picture for the PNG, which thus shows the last image. The output files are
 * written by Finish(), in that order; it stops at the first failure and leaves the files already
 * written in place. A pixel without a temperature is NaN on the way in.
 */
#include "TemperatureFiles.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ImageBuilder.h"
#include "Linux_IO.h"
#include "PngWriter.h"

namespace {

constexpr double kZeroCelsius = 273.15;
// The files are composed in memory before they are written: beyond this the frames are too many.
constexpr size_t kMostBytes = size_t{1} << 30;

bool Saved(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    errno = 0;
    if (WriteFileAtomic(path, bytes.data(), bytes.size(), WriteTarget::UserOutput)) return true;
    *error = path + ": cannot write" + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
}

void SilenceLibtiff(const char*, const char*, va_list) {}

void AppendCsv(const TemperatureImage& image, std::string* text) {
    char cell[32];
    *text += "# frame " + std::to_string(image.index) + "\n";
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const double t = image.celsius[static_cast<size_t>(y) * image.width + x];
            if (x > 0) *text += ',';
            // Skipped after the comma is written, so a missing temperature leaves an empty cell
            // and the columns stay aligned.
            if (std::isnan(t)) continue;
            // Two decimals with a point, whatever the process locale.
            const long long hundredths = std::llabs(std::llround(t * 100.0));
            // The sign is printed apart because the whole degrees of -0.25 are 0, which carries no
            // minus. A value such as -0.004 rounds to 0 hundredths and appears as 0.00.
            snprintf(cell, sizeof cell, "%s%lld.%02lld", t < 0 && hundredths != 0 ? "-" : "", hundredths / 100,
                     hundredths % 100);
            *text += cell;
        }
        *text += '\n';
    }
}

bool SavePng(const std::string& path, const TemperatureImage& image, std::string* error) {
    // The viewer's colouring takes the chain's tenths with an offset of 1000; pixels without a
    // temperature show in the coldest colour of the picture.
    double coldest = NAN;
    // fmin() returns the other operand when one is NaN, so the result stays NaN only if no pixel
    // has a temperature.
    for (double t : image.celsius) coldest = std::fmin(coldest, t);
    std::vector<uint16_t> tenths(image.celsius.size());
    std::transform(image.celsius.begin(), image.celsius.end(), tenths.begin(), [coldest](double t) {
        const double shown = std::isnan(t) ? coldest : t;
        // 25.3 degrees become 253 + 1000 = 1253. The clamp comes before the cast, so values below
        // -100.0 end at 0 instead of wrapping around.
        return static_cast<uint16_t>(std::isnan(shown) ? 0 : std::clamp(std::lround(shown * 10.0) + 1000L, 0L, 32767L));
    });
    calorix::ImageBuilder builder;
    builder.setSize(image.width, image.height);
    builder.setDynamicScaling(true);
    std::vector<uint8_t> padded(static_cast<size_t>(builder.getStride()) * image.height * 3);
    builder.convertTemperatureToPalette(tenths.data(), padded.data());
    std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
    // Drops the padding at the end of the builder's rows, as WritePng() is given no stride.
    for (uint32_t y = 0; y < image.height; ++y)
        std::memcpy(rgb.data() + static_cast<size_t>(y) * image.width * 3,
                    padded.data() + static_cast<size_t>(y) * builder.getStride() * 3, static_cast<size_t>(image.width) * 3);
    errno = 0;
    if (WritePng(path, rgb.data(), image.width, image.height)) return true;
    *error = path + ": cannot write" + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
}

}  // namespace

// A TIFF encoded into memory, so that the file is written in one piece by the atomic writer.
class TemperatureFiles::MemoryTiff {
public:
    MemoryTiff() {
        // The kit's messages go through its own channels, not libtiff's default printing.
        TIFFSetErrorHandler(SilenceLibtiff);
        // Both handlers apply to the whole process and stay set after this object is gone.
        TIFFSetWarningHandler(SilenceLibtiff);
        // libtiff keeps this pointer and hands it to the callbacks below, so the object must not
        // move while the TIFF is open; the owner's unique_ptr keeps its address fixed.
        m_tiff = TIFFClientOpen("memory", "w", reinterpret_cast<thandle_t>(this), Read, Write, Seek, Close, Size, Map,
                                Unmap);
    }
    ~MemoryTiff() { Finish(); }
    size_t Size() const { return m_bytes.size(); }
    bool AddPage(const TemperatureImage& image);
    // Completes the file; its bytes, or null when encoding failed.
    const std::vector<uint8_t>* Finish() {
        // Closing can still write through the callbacks, so m_bytes is complete only afterwards.
        // The null pointer keeps the destructor's call from closing twice.
        if (m_tiff != nullptr) TIFFClose(m_tiff);
        m_tiff = nullptr;
        return m_ok ? &m_bytes : nullptr;
    }

private:
    static MemoryTiff& Self(thandle_t h) { return *reinterpret_cast<MemoryTiff*>(h); }
    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    // Overwrites as well as appends: with 100 bytes held and the position at 90, 20 bytes give end
    // = 110, so ten are replaced and ten added.
    static tmsize_t Write(thandle_t h, void* data, tmsize_t size) {
        MemoryTiff& t = Self(h);
        const size_t end = t.m_position + static_cast<size_t>(size);
        if (end > t.m_bytes.size()) t.m_bytes.resize(end);
        std::memcpy(t.m_bytes.data() + t.m_position, data, static_cast<size_t>(size));
        t.m_position = end;
        return size;
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        MemoryTiff& t = Self(h);
        const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(t.m_position)
                             : whence == SEEK_END ? static_cast<int64_t>(t.m_bytes.size())
                                                  : 0;
        // toff_t is unsigned; the cast turns a step backwards, passed as a huge number, into a
        // negative offset again.
        const int64_t position = base + static_cast<int64_t>(offset);
        if (position < 0) return static_cast<toff_t>(-1);
        t.m_position = static_cast<size_t>(position);
        return static_cast<toff_t>(position);
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return Self(h).m_bytes.size(); }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    TIFF* m_tiff = nullptr;
    bool m_ok = true;
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};

bool TemperatureFiles::MemoryTiff::AddPage(const TemperatureImage& image) {
    TIFF* tiff = m_tiff;
    bool ok = tiff != nullptr && TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height) &&
              TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "temperature in 0.01 K") &&
              TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint16_t> row(image.width);
    for (uint32_t y = 0; ok && y < image.height; ++y) {
        const double* t = image.celsius.data() + static_cast<size_t>(y) * image.width;
        std::transform(t, t + image.width, row.begin(), temperature_files::CentiKelvin);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    // A failure sticks: once a page has failed, later calls fail too and Finish() returns null, so
    // an incomplete TIFF is not saved.
    m_ok = m_ok && ok && TIFFWriteDirectory(tiff);
    return m_ok;
}

namespace temperature_files {

uint16_t CentiKelvin(double celsius) {
    if (std::isnan(celsius)) return 0;
    const double value = std::round((celsius + kZeroCelsius) * 100.0);
    return static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
}

}  // namespace temperature_files

TemperatureFiles::TemperatureFiles(std::string tiffPath, std::string csvPath, std::string pngPath)
    : m_tiffPath(std::move(tiffPath)), m_csvPath(std::move(csvPath)), m_pngPath(std::move(pngPath)) {
    if (!m_tiffPath.empty()) m_tiff = std::make_unique<MemoryTiff>();
}

// Defined here because unique_ptr needs the complete MemoryTiff to delete it.
TemperatureFiles::~TemperatureFiles() = default;

bool TemperatureFiles::Add(const TemperatureImage& image, std::string* error) {
    // Tested before the image is added, so the total may pass the limit by one image.
    if ((m_tiff ? m_tiff->Size() : 0) + m_csv.size() > kMostBytes) {
        *error = "more than 1 GiB of output: choose fewer frames";
        return false;
    }
    if (m_tiff && !m_tiff->AddPage(image)) {
        *error = m_tiffPath + ": cannot encode the TIFF image";
        return false;
    }
    // Comes after the TIFF page, so a frame the encoder refused is missing from the text as well.
    if (!m_csvPath.empty()) AppendCsv(image, &m_csv);
    if (!m_pngPath.empty()) m_last = image;
    ++m_images;
    return true;
}

bool TemperatureFiles::Finish(std::string* error) {
    // Also keeps SavePng() from an m_last that was never filled.
    if (m_images == 0) {
        *error = "no temperature image to write";
        return false;
    }
    if (m_tiff) {
        const std::vector<uint8_t>* bytes = m_tiff->Finish();
        if (bytes == nullptr) {
            *error = m_tiffPath + ": cannot encode the TIFF image";
            return false;
        }
        if (!Saved(m_tiffPath, *bytes, error)) return false;
    }
    if (!m_csvPath.empty() && !Saved(m_csvPath, std::vector<uint8_t>(m_csv.begin(), m_csv.end()), error)) return false;
    return m_pngPath.empty() || SavePng(m_pngPath, m_last, error);
}
