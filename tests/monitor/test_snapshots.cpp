// Snapshots on alarm, read back with libtiff and libpng: the TIFF holds the scene's temperatures
// of the frame that raised the alarm, the PNG its false colour; the directory keeps to its size
// limit by removing the oldest snapshots, and leaves other files alone.
#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>

#include "MonitorTestSupport.h"

namespace {

std::vector<std::string> Names(const std::string& dir, const std::string& end) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        const std::string n = e->d_name;
        if (n.size() > end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0) names.push_back(n);
    }
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t Bytes(const std::string& dir) {
    uint64_t total = 0;
    for (const char* end : {".tiff", ".png"})
        for (const std::string& n : Names(dir, end)) {
            struct stat st{};
            stat((dir + "/" + n).c_str(), &st);
            total += static_cast<uint64_t>(st.st_size);
        }
    return total;
}

bool ReadTiff(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint16_t>* pixels) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return false;
    uint16_t bits = 0;
    bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
              TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 16;
    pixels->resize(static_cast<size_t>(*width) * *height);
    for (uint32_t y = 0; ok && y < *height; ++y)
        ok = TIFFReadScanline(tiff, pixels->data() + static_cast<size_t>(y) * *width, y) == 1;
    TIFFClose(tiff);
    return ok;
}

bool ReadPngSize(const std::string& path, uint32_t* width, uint32_t* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    *width = image.width;
    *height = image.height;
    png_image_free(&image);
    return true;
}

}  // namespace

TEST(Snapshots, AlarmWritesTheFrameAndTheDirectoryKeepsItsLimit) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/line/#");
    TempDir dir;
    const std::string snaps = dir.File("snapshots");
    ASSERT_EQ(mkdir(snaps.c_str(), 0750), 0);
    dir.Write("snapshots/notes.txt", "not the service's");
    // A tenth of a megabyte: about two snapshots of 160 x 120.
    const Crossing crossing{2.0};
    RunningService service(BrokerPart(broker.Port()) + "[snapshots]\ndirectory = \"" + snaps +
                           "\"\nmax_megabytes = 0.1\n" + crossing.Camera("line", ", snapshot = true"));
    const auto in = [](const Json& j) { return j["state"] == "in"; };
    const int first = bus.WaitForMessage("test/line/alarms/gate", in, 15.0);
    ASSERT_GE(first, 0);
    const Json raised = bus.Messages()[first].Body();
    // Named by camera, area and the alarm's time.
    std::string stamp = raised["time"];
    stamp.erase(std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }), stamp.end());
    const std::string base = snaps + "/line_gate_" + stamp;
    const auto until = SteadyClock::now() + std::chrono::seconds(5);
    while (SteadyClock::now() < until && Names(snaps, ".png").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    uint32_t width = 0, height = 0;
    std::vector<uint16_t> centikelvin;
    ASSERT_TRUE(ReadTiff(base + ".tiff", &width, &height, &centikelvin)) << base;
    ASSERT_EQ(width, 160u);
    ASSERT_EQ(height, 120u);
    // The frame of the alarm: the disc over the area, the background elsewhere.
    const double seconds = raised["frame_time"];
    const double centre = Scene::CrossingCentre(seconds, 0.1, 2.0, 160, 120) * 160;
    EXPECT_NEAR(crossing.At(static_cast<int32_t>(centre), 60, seconds), 60.0, 1e-9);
    // The frame shows the scene at its frame time while the camera keeps its rate.
    const auto measured = bus.On("test/line/measurements");
    const bool keptUp = !measured.empty() && measured.back().Body()["frames_lost"] == 0;
    if (keptUp) {
        EXPECT_NEAR(centikelvin[60 * 160 + static_cast<size_t>(centre)], 33315, 20);
    }
    EXPECT_NEAR(centikelvin[10 * 160 + 10], 29815, 20);
    ASSERT_TRUE(ReadPngSize(base + ".png", &width, &height));
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 120u);

    // Alarms go on; the directory holds the newest snapshots only, within its limit.
    ASSERT_TRUE(bus.WaitFor([&](const std::vector<Message>& all) {
        return std::count_if(all.begin(), all.end(), [&](const Message& m) {
                   return m.topic == "test/line/alarms/gate" && in(m.Body());
               }) >= 5;
    }, 15.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(Bytes(snaps), 104857u) << "over the limit";
    const auto tiffs = Names(snaps, ".tiff");
    EXPECT_GE(tiffs.size(), 1u);
    EXPECT_LT(tiffs.size(), 5u) << "the oldest were not removed";
    EXPECT_EQ(std::count(tiffs.begin(), tiffs.end(), "line_gate_" + stamp + ".tiff"), 0) << "the first is still there";
    EXPECT_EQ(Names(snaps, ".txt"), std::vector<std::string>{"notes.txt"});
    if (!keptUp) GTEST_SKIP() << "the camera lost frames: the snapshot was not held to the scene at its time";
}
