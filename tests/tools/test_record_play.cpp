// A recording of the virtual camera played back: the same temperature frames as the live chain
// gave while recording, from the whole file and from a copy cut off mid-frame; and recordings
// that are damaged are refused with a message.
#include <gtest/gtest.h>

#include <sys/resource.h>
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
#include "support/InChild.h"
#include "support/TempDir.h"

namespace {

using Frames = std::vector<std::vector<float>>;

std::vector<float> Floats(const TemperatureImage& image) { return std::vector<float>(image.celsius.begin(), image.celsius.end()); }

// A recording of `frames` frames of the virtual camera, as fast as they are processed, into path.
Recorder::Settings VirtualRecording(const std::string& path, uint64_t frames) {
    Recorder::Settings s;
    s.camera.virtualCamera = true;
    s.camera.realTime = false;
    s.output = path;
    s.frames = frames;
    return s;
}

// Records `frames` frames of the virtual camera into path and returns the live chain's
// temperature images of the recorded frames.
Frames Record(const std::string& path, uint64_t frames) {
    const Recorder::Settings s = VirtualRecording(path, frames);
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

void Put32(std::string* bytes, size_t offset, int32_t value) { std::memcpy(&(*bytes)[offset], &value, sizeof value); }

// Offsets of the recording header's fields.
constexpr size_t kFrameWidth = 16, kFrameHeight = 20, kIRWidth = 36, kIRHeight = 40, kHeaderRows = 80, kCount = 100;

// The good recording's header with frames of width x (headerRows + irHeight) pixels.
std::string HeaderWithGeometry(const std::string& good, int32_t width, int32_t irHeight, int32_t headerRows) {
    std::string header = good.substr(0, recording::HeaderSize);
    Put32(&header, kFrameWidth, width);
    Put32(&header, kFrameHeight, irHeight + headerRows);
    Put32(&header, kIRWidth, width);
    Put32(&header, kIRHeight, irHeight);
    Put32(&header, kHeaderRows, headerRows);
    return header;
}

// A frame record: marker, number, time stamp and the frame's bytes.
std::string FrameRecord(uint32_t index, const std::string& frame) {
    std::string record("TIFR", 4);
    record.append(reinterpret_cast<const char*>(&index), sizeof index);
    const int64_t timestamp = 400000 * static_cast<int64_t>(index);
    record.append(reinterpret_cast<const char*>(&timestamp), sizeof timestamp);
    return record + frame;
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

// Each frame begins with the 92-byte recording metadata in its header rows; a header whose rows
// cannot hold it is refused, however small its frames are. A small frame with room for it plays.
TEST(RecordAndPlay, HeaderRowsMustHoldTheFrameMetadata) {
    TempDir dir;
    const std::string path = dir.File("camera.tirec");
    const Frames live = Record(path, 1);
    const std::string good = ReadFile(path);
    const std::string frame0 = good.substr(recording::HeaderSize + recording::FrameMarkerSize);

    // 2 x 3 pixels, one header row of 4 bytes: a frame of 12 bytes.
    const struct {
        int32_t width, irHeight, rows;
    } refused[] = {{2, 2, 1}, {4, 3, 11}, {160, 120, 2}, {160, 120, 0}};
    for (const auto& c : refused) {
        const std::string name = "rows" + std::to_string(c.width) + "x" + std::to_string(c.rows) + ".tirec";
        const size_t bytes = static_cast<size_t>(c.width) * (c.irHeight + c.rows) * 2;
        RecordingReader reader;
        EXPECT_FALSE(reader.Open(dir.Write(name, HeaderWithGeometry(good, c.width, c.irHeight, c.rows) +
                                                    FrameRecord(0, frame0.substr(0, bytes)))))
            << name;
        EXPECT_NE(reader.Error().find("damaged header (header rows)"), std::string::npos) << reader.Error();
    }

    // 4 x 3 pixels below 12 header rows of 8 bytes: the metadata and the first 12 energies of the
    // camera's frame read as the camera's first 12 temperatures.
    std::string tiny = frame0.substr(0, sizeof(RecordingMetadata) + 1);
    tiny.resize(12 * 8, '\0');
    tiny += frame0.substr(320, 24);
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(dir.Write("tiny.tirec", HeaderWithGeometry(good, 4, 3, 12) + FrameRecord(0, tiny))))
        << reader.Error();
    RecordingPlayer player(reader);
    ASSERT_TRUE(player.Open()) << player.Error();
    ASSERT_TRUE(player.Play(0)) << player.Error();
    TemperatureImage image;
    ASSERT_TRUE(player.Temperatures(&image));
    ASSERT_EQ(image.celsius.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(image.celsius[i], live[0][i], 0.01) << i;
}

// A header may ask for frames far larger than any camera's; such a file is refused before its
// frames cost memory, even when it is sparse and its one frame carries valid metadata.
TEST(RecordAndPlay, FramesLargerThanARecordingHoldsAreRefused) {
    TempDir dir;
    const std::string path = dir.File("camera.tirec");
    Record(path, 1);
    const std::string good = ReadFile(path);
    const std::string metadata = good.substr(recording::HeaderSize + recording::FrameMarkerSize, 93);

    const struct {
        int32_t width, irHeight;
        bool accepted;
    } cases[] = {{8192, 8191, false}, {4097, 100, false}, {2048, 1024, false}, {1920, 1080, true}};
    for (const auto& c : cases) {
        const int32_t rows = (93 + c.width * 2 - 1) / (c.width * 2);
        const std::string file = dir.File("large" + std::to_string(c.width) + ".tirec");
        dir.Write("large" + std::to_string(c.width) + ".tirec",
                  HeaderWithGeometry(good, c.width, c.irHeight, rows) + FrameRecord(0, metadata));
        // The frame's image is a hole of the file.
        const off_t size = static_cast<off_t>(recording::HeaderSize + recording::FrameMarkerSize) +
                           static_cast<off_t>(c.width) * (c.irHeight + rows) * 2;
        ASSERT_EQ(truncate(file.c_str(), size), 0);
        const std::string result = RunInChild(
            [&] {
#if !defined(__SANITIZE_ADDRESS__)
                // Should the check not hold, the playback chain of such frames fails here
                // rather than taking the machine's memory.
                const rlimit limit{1ul << 30, 1ul << 30};
                setrlimit(RLIMIT_AS, &limit);
#endif
                RecordingReader reader;
                if (!reader.Open(file)) return !c.accepted && reader.Error().find("(frame geometry)") != std::string::npos;
                return c.accepted && reader.Frames() == 1;
            },
            std::chrono::milliseconds(20000));
        EXPECT_EQ(result, "passed") << c.width << " x " << c.irHeight;
    }
}

// One damaged frame marker costs that frame only: the intact frames after it play as recorded,
// the damaged one is reported and counted.
TEST(RecordAndPlay, ADamagedMarkerCostsOnlyItsOwnFrame) {
    TempDir dir;
    const std::string path = dir.File("camera.tirec");
    const Frames live = Record(path, 5);
    const std::string good = ReadFile(path);
    RecordingReader probe;
    ASSERT_TRUE(probe.Open(path));
    const size_t record = recording::FrameMarkerSize + probe.Header().FrameBytes();

    std::string bad = good;
    bad[recording::HeaderSize + record] ^= 0x20;
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(dir.Write("damaged.tirec", bad)));
    EXPECT_EQ(reader.Frames(), 5u);
    EXPECT_EQ(reader.DamagedFrames(), 1u);
    EXPECT_TRUE(reader.Damaged(1));
    EXPECT_FALSE(reader.Damaged(0) || reader.Damaged(2));
    EXPECT_FALSE(reader.Truncated());
    RecordingPlayer player(reader);
    ASSERT_TRUE(player.Open()) << player.Error();
    TemperatureImage image;
    for (uint32_t i : {0u, 2u, 3u, 4u}) {
        ASSERT_TRUE(player.Play(i) && player.Temperatures(&image)) << i << ": " << player.Error();
        EXPECT_LE(LargestDifference({live[i]}, {Floats(image)}), 0.01) << i;
    }
    EXPECT_FALSE(player.Play(1));
    EXPECT_NE(player.Error().find("frame 1 has no valid marker"), std::string::npos) << player.Error();

    // The first frame damaged: playback starts from the second.
    std::string first = good;
    first[recording::HeaderSize] = 'X';
    RecordingReader fromSecond;
    ASSERT_TRUE(fromSecond.Open(dir.Write("first.tirec", first)));
    EXPECT_EQ(fromSecond.FirstIntact(), 1u);
    RecordingPlayer second(fromSecond);
    ASSERT_TRUE(second.Open()) << second.Error();
    ASSERT_TRUE(second.Play(1) && second.Temperatures(&image)) << second.Error();
    EXPECT_LE(LargestDifference({live[1]}, {Floats(image)}), 0.01);

    // Not closed (no count in the header): a damaged marker before intact frames is skipped,
    // frames without a marker at the end are where the recording was cut off.
    std::string open = bad;
    Put32(&open, kCount, 0);
    std::fill(open.begin() + static_cast<std::ptrdiff_t>(recording::HeaderSize + 4 * record), open.end(), '\0');
    RecordingReader unclosed;
    ASSERT_TRUE(unclosed.Open(dir.Write("unclosed.tirec", open)));
    EXPECT_EQ(unclosed.Frames(), 4u);
    EXPECT_EQ(unclosed.DamagedFrames(), 1u);
    EXPECT_TRUE(unclosed.Truncated());
}

// A closed recording plays the frames its header counts, whatever the file holds after them.
TEST(RecordAndPlay, ARecordingPlaysTheFramesItsHeaderCounts) {
    TempDir dir;
    const std::string path = dir.File("camera.tirec");
    Record(path, 3);
    const std::string good = ReadFile(path);
    RecordingReader probe;
    ASSERT_TRUE(probe.Open(path));
    const size_t record = recording::FrameMarkerSize + probe.Header().FrameBytes();
    const std::string frame2 = good.substr(recording::HeaderSize + 2 * record + recording::FrameMarkerSize, record - 16);

    RecordingReader reader;
    ASSERT_TRUE(reader.Open(dir.Write("longer.tirec", good + FrameRecord(3, frame2) + FrameRecord(4, frame2))));
    EXPECT_EQ(reader.Frames(), 3u);
    EXPECT_FALSE(reader.Truncated());
    RecordingPlayer player(reader);
    ASSERT_TRUE(player.Open());
    EXPECT_FALSE(player.Play(3));
}

// A recording stopped before its first frame (during the warm-up) fails and leaves no file; one
// stopped after some frames keeps them.
TEST(RecordAndPlay, StoppedBeforeTheFirstFrameLeavesNoFile) {
    TempDir dir;
    Recorder::Settings s = VirtualRecording(dir.File("stopped.tirec"), 5);
    s.warmUp = 1.0;
    volatile sig_atomic_t stop = 1;
    Recorder early;
    EXPECT_FALSE(early.Run(s, &stop));
    EXPECT_NE(early.Error().find("nothing was recorded"), std::string::npos) << early.Error();
    EXPECT_EQ(early.Frames(), 0u);
    EXPECT_NE(access(s.output.c_str(), F_OK), 0);

    stop = 0;
    s.warmUp = 0;
    Recorder late;
    EXPECT_TRUE(late.Run(s, &stop, [&stop](ImageProcessing&, uint32_t index) {
        if (index == 1) stop = 1;
    })) << late.Error();
    EXPECT_EQ(late.Frames(), 2u);
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(s.output)) << reader.Error();
    EXPECT_EQ(reader.Frames(), 2u);
    EXPECT_FALSE(reader.Truncated());
}

// A rate to record keeps the camera's frame that begins each 1/fps second of its stream, as it
// came: the recorded frames lie whole camera frames apart, fps of them to a second of the
// stream, and the header gives the recorded rate.
TEST(RecordAndPlay, ARateKeepsOneCameraFrameOfEachSlot) {
    constexpr int64_t kCameraInterval = 10000000 / 120;
    for (const uint32_t fps : {30u, 7u, 120u}) {
        TempDir dir;
        Recorder::Settings s = VirtualRecording(dir.File("rate.tirec"), 15);
        s.fps = fps;
        Recorder recorder;
        ASSERT_TRUE(recorder.Run(s, nullptr)) << recorder.Error();
        RecordingReader reader;
        ASSERT_TRUE(reader.Open(s.output)) << reader.Error();
        ASSERT_EQ(reader.Frames(), 15u) << fps;
        EXPECT_EQ(reader.Header().frame.AvgTimePerFrame, 10000000 / fps);
        std::vector<uint8_t> frame(reader.Header().FrameBytes());
        std::vector<int64_t> stamps(15);
        for (uint32_t i = 0; i < 15; ++i) ASSERT_TRUE(reader.Read(i, frame.data(), &stamps[i])) << reader.Error();
        for (uint32_t i = 1; i < 15; ++i) {
            const int64_t step = stamps[i] - stamps[i - 1];
            EXPECT_EQ(step % kCameraInterval, 0) << fps << " fps, frame " << i << ": " << step;
            EXPECT_GE(step / kCameraInterval, 120 / fps) << fps << " fps, frame " << i;
            EXPECT_LE(step / kCameraInterval, (120 + fps - 1) / fps) << fps << " fps, frame " << i;
        }
        // 14 slots of the stream: 14 * 120 / fps camera frames, to within one.
        EXPECT_NEAR(static_cast<double>(stamps[14] - stamps[0]) / kCameraInterval, 14.0 * 120 / fps, 1.0) << fps;
        RecordingPlayer player(reader);
        ASSERT_TRUE(player.Open()) << player.Error();
        EXPECT_TRUE(player.Play(0) && player.Play(14)) << player.Error();
    }
    // More than the camera gives is refused, and nothing is recorded.
    TempDir dir;
    Recorder::Settings s = VirtualRecording(dir.File("fast.tirec"), 3);
    s.fps = 121;
    Recorder recorder;
    EXPECT_FALSE(recorder.Run(s, nullptr));
    EXPECT_NE(recorder.Error().find("--fps 121 is above the camera's 120 frames a second"), std::string::npos)
        << recorder.Error();
    EXPECT_NE(access(s.output.c_str(), F_OK), 0);
}
