// A recording of the virtual camera played back: the same temperature frames as the live chain
// gave while recording, from the whole file and from a copy cut off mid-frame; and recordings
// that are damaged are refused with a message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Recorder.h"
#include "RecordingPlayer.h"
#include "VirtualDemo.h"
#include "support/TempDir.h"

namespace {

using Frames = std::vector<std::vector<float>>;

std::vector<float> Floats(const TemperatureImage& image) { return std::vector<float>(image.celsius.begin(), image.celsius.end()); }

// Records `frames` frames of the virtual camera (as fast as they are processed) into path and
// returns the live chain's temperature images of the recorded frames.
Frames Record(const std::string& path, uint64_t frames) {
    Recorder::Settings s;
    s.camera.virtualCamera = true;
    s.camera.realTime = false;
    s.output = path;
    s.frames = frames;
    Frames live;
    Recorder recorder;
    const bool ok = recorder.Run(s, nullptr, [&live](ImageProcessing& ip, uint32_t index) {
        TemperatureImage image;
        EXPECT_TRUE(image.Take(ip, index));
        live.push_back(Floats(image));
    });
    EXPECT_TRUE(ok) << recorder.Error();
    EXPECT_EQ(recorder.Frames(), frames);
    return live;
}

// Plays every complete frame of the recording; fails the test on any refusal.
Frames Play(const std::string& path, bool* truncated) {
    RecordingReader reader;
    Frames played;
    if (!reader.Open(path)) {
        ADD_FAILURE() << reader.Error();
        return played;
    }
    *truncated = reader.Truncated();
    RecordingPlayer player(reader);
    if (!player.Open()) {
        ADD_FAILURE() << player.Error();
        return played;
    }
    TemperatureImage image;
    for (uint32_t i = 0; i < reader.Frames(); ++i) {
        if (!player.Play(i) || !player.Temperatures(&image)) {
            ADD_FAILURE() << "frame " << i << ": " << player.Error();
            break;
        }
        played.push_back(Floats(image));
    }
    return played;
}

// The largest difference between the frames both hold, over all pixels.
double LargestDifference(const Frames& a, const Frames& b) {
    double worst = 0;
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
        if (a[f].size() != b[f].size()) return INFINITY;
        for (size_t i = 0; i < a[f].size(); ++i) {
            if (std::isnan(a[f][i]) != std::isnan(b[f][i])) return INFINITY;
            if (!std::isnan(a[f][i])) worst = std::max(worst, static_cast<double>(std::fabs(a[f][i] - b[f][i])));
        }
    }
    return worst;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(RecordAndPlay, ThousandFramesPlayBackAsTheLiveChainGaveThem) {
    TempDir dir;
    const std::string path = dir.File("camera.tirec");
    const Frames live = Record(path, 1000);
    ASSERT_EQ(live.size(), 1000u);
    // The live images are real: the first pixel sees the wall under the ceiling of the demo's room.
    EXPECT_NEAR(live[500][0], VirtualDemo::DemoScene().Temperature({0, 0, 160, 120, 0.0}), 0.3);

    bool truncated = true;
    const Frames played = Play(path, &truncated);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(played.size(), live.size());
    EXPECT_LE(LargestDifference(live, played), 0.01);

    // A copy cut off in the middle of frame 400: frames 0 to 399 play, as recorded.
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    const size_t record = recording::FrameMarkerSize + reader.Header().FrameBytes();
    const std::string whole = ReadFile(path);
    const std::string cut = dir.Write("cut.tirec", whole.substr(0, recording::HeaderSize + 400 * record + record / 2));
    const Frames partial = Play(cut, &truncated);
    EXPECT_TRUE(truncated);
    ASSERT_EQ(partial.size(), 400u);
    EXPECT_LE(LargestDifference(live, partial), 0.01);
}

TEST(RecordAndPlay, DamagedRecordingsAreRefusedWithAReason) {
    TempDir dir;
    const std::string path = dir.File("short.tirec");
    Record(path, 3);
    const std::string good = ReadFile(path);
    ASSERT_GT(good.size(), recording::HeaderSize);
    RecordingReader probe;
    ASSERT_TRUE(probe.Open(path));
    const size_t record = recording::FrameMarkerSize + probe.Header().FrameBytes();

    struct Case {
        const char* name;
        size_t offset;  // byte changed
        uint8_t value;
        const char* reason;
    };
    const Case cases[] = {
        {"magic", 0, 'X', "not a recording"},
        {"version", 8, 2, "version 2"},
        {"width", 16, 0, "damaged header (frame geometry)"},
        {"header rows", 80, 0, "damaged header (header rows)"},
        {"emissivity", 87, 0x7F, "damaged header (table request)"},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        bad[c.offset] = static_cast<char>(c.value);
        RecordingReader reader;
        EXPECT_FALSE(reader.Open(dir.Write(std::string(c.name) + ".tirec", bad))) << c.name;
        EXPECT_NE(reader.Error().find(c.reason), std::string::npos) << c.name << ": " << reader.Error();
    }

    // Frames the file system never wrote (zeros after a power loss) end the recording there.
    std::string zeroed = good;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(recording::HeaderSize + record), zeroed.end(), '\0');
    RecordingReader cut;
    ASSERT_TRUE(cut.Open(dir.Write("zeroed.tirec", zeroed)));
    EXPECT_EQ(cut.Frames(), 1u);
    EXPECT_TRUE(cut.Truncated());

    // A marker damaged after the file was opened: the frames before it play, then a clear error.
    const std::string changing = dir.Write("marker.tirec", good);
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(changing));
    EXPECT_EQ(reader.Frames(), 3u);
    RecordingPlayer player(reader);
    ASSERT_TRUE(player.Open()) << player.Error();
    EXPECT_TRUE(player.Play(0));
    std::string bad = good;
    bad[recording::HeaderSize + record] ^= 0x20;
    dir.Write("marker.tirec", bad);
    EXPECT_FALSE(player.Play(1));
    EXPECT_NE(player.Error().find("frame 1 has no valid marker"), std::string::npos) << player.Error();

    // Header only, empty file, a directory.
    RecordingReader headerOnly;
    ASSERT_TRUE(headerOnly.Open(dir.Write("header.tirec", good.substr(0, recording::HeaderSize))));
    EXPECT_TRUE(headerOnly.Truncated());  // its header says 3 frames
    RecordingPlayer nothing(headerOnly);
    EXPECT_FALSE(nothing.Open());
    EXPECT_NE(nothing.Error().find("no complete frame"), std::string::npos);
    RecordingReader empty;
    EXPECT_FALSE(empty.Open(dir.Write("empty.tirec", "")));
    RecordingReader directory;
    EXPECT_FALSE(directory.Open(dir.Path()));
    EXPECT_NE(directory.Error().find("not a regular file"), std::string::npos);
}
