#include "TemperatureFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ImageBuilder.h"
#include "Linux_IO.h"
#include "PngWriter.h"
#include "RadiometricTiff.h"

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

void AppendCsv(const TemperatureImage& image, std::string* text) {
    char cell[32];
    *text += "# frame " + std::to_string(image.index) + "\n";
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const double t = image.celsius[static_cast<size_t>(y) * image.width + x];
            if (x > 0) *text += ',';
            if (std::isnan(t)) continue;
            // Two decimals with a point, whatever the process locale.
            const long long hundredths = std::llabs(std::llround(t * 100.0));
            snprintf(cell, sizeof cell, "%s%lld.%02lld", t < 0 && hundredths != 0 ? "-" : "", hundredths / 100,
                     hundredths % 100);
            *text += cell;
        }
        *text += '\n';
    }
}

bool AddPage(RadiometricTiff& tiff, const TemperatureImage& image) {
    std::vector<uint16_t> centikelvin(image.celsius.size());
    std::transform(image.celsius.begin(), image.celsius.end(), centikelvin.begin(), temperature_files::CentiKelvin);
    return tiff.AddPage(centikelvin.data(), image.width, image.height);
}

bool SavePng(const std::string& path, const TemperatureImage& image, std::string* error) {
    // The viewer's colouring takes the chain's tenths with an offset of 1000; pixels without a
    // temperature show in the coldest colour of the picture.
    double coldest = NAN;
    for (double t : image.celsius) coldest = std::fmin(coldest, t);
    std::vector<uint16_t> tenths(image.celsius.size());
    std::transform(image.celsius.begin(), image.celsius.end(), tenths.begin(), [coldest](double t) {
        const double shown = std::isnan(t) ? coldest : t;
        return static_cast<uint16_t>(std::isnan(shown) ? 0 : std::clamp(std::lround(shown * 10.0) + 1000L, 0L, 32767L));
    });
    calorix::ImageBuilder builder;
    builder.setSize(image.width, image.height);
    builder.setDynamicScaling(true);
    std::vector<uint8_t> padded(static_cast<size_t>(builder.getStride()) * image.height * 3);
    builder.convertTemperatureToPalette(tenths.data(), padded.data());
    std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
    for (uint32_t y = 0; y < image.height; ++y)
        std::memcpy(rgb.data() + static_cast<size_t>(y) * image.width * 3,
                    padded.data() + static_cast<size_t>(y) * builder.getStride() * 3, static_cast<size_t>(image.width) * 3);
    errno = 0;
    if (WritePng(path, rgb.data(), image.width, image.height)) return true;
    *error = path + ": cannot write" + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
}

}  // namespace

namespace temperature_files {

uint16_t CentiKelvin(double celsius) {
    if (std::isnan(celsius)) return 0;
    const double value = std::round((celsius + kZeroCelsius) * 100.0);
    return static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
}

}  // namespace temperature_files

TemperatureFiles::TemperatureFiles(std::string tiffPath, std::string csvPath, std::string pngPath)
    : m_tiffPath(std::move(tiffPath)), m_csvPath(std::move(csvPath)), m_pngPath(std::move(pngPath)) {
    if (!m_tiffPath.empty()) m_tiff = std::make_unique<RadiometricTiff>();
}

TemperatureFiles::~TemperatureFiles() = default;

bool TemperatureFiles::Add(const TemperatureImage& image, std::string* error) {
    if ((m_tiff ? m_tiff->Size() : 0) + m_csv.size() > kMostBytes) {
        *error = "more than 1 GiB of output: choose fewer frames";
        return false;
    }
    if (m_tiff && !AddPage(*m_tiff, image)) {
        *error = m_tiffPath + ": cannot encode the TIFF image";
        return false;
    }
    if (!m_csvPath.empty()) AppendCsv(image, &m_csv);
    if (!m_pngPath.empty()) m_last = image;
    ++m_images;
    return true;
}

bool TemperatureFiles::Finish(std::string* error) {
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
