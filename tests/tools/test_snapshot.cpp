// A snapshot of the virtual camera written to a radiometric TIFF and a PNG, read back with the
// libraries that wrote them: the TIFF holds the scene's temperatures, the PNG shows the scene.
#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <vector>

#include "CameraSession.h"
#include "TemperatureFiles.h"
#include "support/TempDir.h"

namespace {

constexpr int32_t kLiveChain = 0x001;

// The one page of a 16-bit grey TIFF, in hundredths of a kelvin.
bool ReadTiff(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint16_t>* pixels) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return false;
    uint16_t bits = 0, samples = 0;
    bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
              TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) && TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) &&
              bits == 16 && samples == 1;
    pixels->resize(static_cast<size_t>(*width) * *height);
    for (uint32_t y = 0; ok && y < *height; ++y) ok = TIFFReadScanline(tiff, pixels->data() + static_cast<size_t>(y) * *width, y) == 1;
    ok = ok && !TIFFReadDirectory(tiff);  // one page
    TIFFClose(tiff);
    return ok;
}

bool ReadPng(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    *width = image.width;
    *height = image.height;
    rgb->resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}

int Brightness(const std::vector<uint8_t>& rgb, size_t pixel) { return rgb[3 * pixel] + rgb[3 * pixel + 1] + rgb[3 * pixel + 2]; }

}  // namespace

TEST(Snapshot, RadiometricTiffHoldsTheSceneAndThePngShowsIt) {
    CameraSession camera;
    CameraSession::Options options;
    options.virtualCamera = true;
    options.realTime = false;
    ImgProcConfig config{};
    ASSERT_TRUE(camera.Open(options, config, kLiveChain)) << camera.Error();
    ASSERT_TRUE(camera.WarmUp(0.5)) << camera.Error();
    TemperatureImage image;
    ASSERT_TRUE(image.Take(camera.Processing(), 0));

    TempDir dir;
    TemperatureFiles files;
    std::string error;
    ASSERT_TRUE(files.Open({dir.File("snap.tiff"), "", dir.File("snap.png")}, false, 1, image.width, image.height, &error) &&
                files.Add(image, &error) && files.Finish(&error))
        << error;

    uint32_t width = 0, height = 0;
    std::vector<uint16_t> centiKelvin;
    ASSERT_TRUE(ReadTiff(dir.File("snap.tiff"), &width, &height, &centiKelvin));
    ASSERT_EQ(width, image.width);
    ASSERT_EQ(height, image.height);

    // Compared where the scene stays put for a while around the frame's time, so that the moving
    // objects' edges do not count; those places include the middle of both objects.
    const SensorModel& sensor = camera.Virtual()->Sensor();
    const double t = camera.Timestamp() * 1e-7;
    double worst = 0, sum = 0;
    size_t compared = 0, within = 0, hot = 0, cold = 0, hottest = 0, background = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double scene = sensor.SceneTemperature(x, y, t);
            if (std::fabs(sensor.SceneTemperature(x, y, t - 0.2) - scene) > 0.01 ||
                std::fabs(sensor.SceneTemperature(x, y, t + 0.2) - scene) > 0.01)
                continue;
            const size_t i = static_cast<size_t>(y) * width + x;
            const double error = std::fabs(centiKelvin[i] / 100.0 - 273.15 - scene);
            worst = std::max(worst, error);
            sum += error;
            within += error <= 0.2 + 1e-6;
            ++compared;
            if (scene > VirtualDemo::HotObject - 1) {
                ++hot;
                hottest = i;
            }
            if (scene < VirtualDemo::ColdObject + 1) ++cold;
            if (std::fabs(scene - VirtualDemo::Background) < 0.01) background = i;
        }
    }
    EXPECT_GT(compared, static_cast<size_t>(width) * height / 2);
    EXPECT_GT(hot, 10u);
    EXPECT_GT(cold, 10u);
    // The sensor has 50 mK of noise and the chain gives tenths of a degree: about one pixel in a
    // thousand lies a little beyond 0.2 degrees, more or fewer with the noise's draw. A chain off
    // by a tenth of a degree puts several per cent there, and its mean error fails below.
    EXPECT_GE(within, compared - compared / 200);
    EXPECT_LE(worst, 0.35);
    EXPECT_LE(sum / compared, 0.06);

    // The false-colour picture: the hot object brighter than the room, the room brighter than the
    // cold object, in the palette's order.
    std::vector<uint8_t> rgb;
    uint32_t pw = 0, ph = 0;
    ASSERT_TRUE(ReadPng(dir.File("snap.png"), &pw, &ph, &rgb));
    ASSERT_EQ(pw, width);
    ASSERT_EQ(ph, height);
    size_t coldest = 0;
    for (size_t i = 0; i < image.celsius.size(); ++i)
        if (image.celsius[i] < image.celsius[coldest]) coldest = i;
    EXPECT_GT(Brightness(rgb, hottest), Brightness(rgb, background));
    EXPECT_GT(Brightness(rgb, background), Brightness(rgb, coldest));
}
