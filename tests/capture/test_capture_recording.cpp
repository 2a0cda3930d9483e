// A recording of the virtual camera opened through the capture library: its areas measure what the
// live camera's frames held while they were recorded, frame for frame; the rest of the analysis
// works on it; it ends with TCAP_E_END, refuses what a recording cannot do, keeps its recorded
// rate when asked, and a damaged or cut-off recording is refused or played as imager_play plays it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CaptureClient.h"
#include "Recorder.h"
#include "RecordingFile.h"
#include "TemperatureImage.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t kFrames = 90;
constexpr int32_t kWidth = 160, kHeight = 120;

// What the live chain held for one recorded frame: its temperatures and metadata, with the time
// stamp of the recording stream (the multiplexer's time stamps are the recorded ones).
struct LiveFrame {
    std::vector<double> celsius;
    int64_t recordedTime;
    int32_t flagState;
    double housing;
    double chip;
};

// The areas measured: where the mug swings through, the whole room, a corner of the desk.
const tcap_rect kRects[] = {{80, 60, 100, 90}, {0, 0, kWidth, kHeight}, {120, 88, 160, 120}};
const int32_t kModes[] = {TCAP_AREA_MEAN, TCAP_AREA_MAX, TCAP_AREA_MIN};

struct Stats {
    double min = INFINITY, max = -INFINITY, mean = NAN;
};

// The area's minimum, maximum and mean over the frame's valid pixels, in plain loops.
Stats Measure(const LiveFrame& f, const tcap_rect& r) {
    Stats s;
    double sum = 0;
    int n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            const double t = f.celsius[static_cast<size_t>(y) * kWidth + x];
            if (std::isnan(t)) continue;
            s.min = std::min(s.min, t);
            s.max = std::max(s.max, t);
            sum += t;
            ++n;
        }
    s.mean = n > 0 ? sum / n : NAN;
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A recording opened through the library for the life of a scope.
class Recording {
public:
    explicit Recording(const std::string& path, bool realTime = false) {
        result = tcap_open_recording(path.c_str(), realTime ? 1 : 0, &camera);
    }
    ~Recording() { tcap_close(camera); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    int Read(Frame* f, int timeoutMs = 1000) {
        const size_t n = static_cast<size_t>(tcap_width(camera)) * tcap_height(camera);
        f->celsius.resize(n);
        f->rgb.resize(n * 3);
        return tcap_read(camera, timeoutMs, f->celsius.data(), nullptr, nullptr, f->rgb.data(), &f->info);
    }
    tcap_camera* camera = nullptr;
    int result = TCAP_E_FAIL;
};

// One recording of the virtual camera for every test, with the live chain's frames of it.
class RecordingTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_path = s_dir->File("room.tirec");
        s_live = new std::vector<LiveFrame>;
        Recorder::Settings s;
        s.camera.virtualCamera = true;
        s.camera.realTime = false;
        s.output = s_path;
        s.frames = kFrames;
        Recorder recorder;
        const bool ok = recorder.Run(s, nullptr, [](ImageProcessing& ip, uint32_t index) {
            TemperatureImage image;
            FrameMetadata meta{}, recorded{};
            ASSERT_TRUE(image.Take(ip, index));
            ASSERT_EQ(ip.GetCurrentMetadata(ipdtTemp, &meta), S_OK);
            ASSERT_EQ(ip.GetCurrentMetadata(ipdtRecording, &recorded), S_OK);
            const uint32_t liveCounter = meta.CounterHW, recordedCounter = recorded.CounterHW;
            ASSERT_EQ(recordedCounter, liveCounter) << "the same frame";
            s_live->push_back({image.celsius, recorded.Timestamp, meta.FlagState, meta.TempBox, meta.TempChip});
        });
        ASSERT_TRUE(ok) << recorder.Error();
    }
    static void TearDownTestSuite() {
        delete s_live;
        delete s_dir;
    }

    static TempDir* s_dir;
    static std::string s_path;
    static std::vector<LiveFrame>* s_live;
};

TempDir* RecordingTest::s_dir = nullptr;
std::string RecordingTest::s_path;
std::vector<LiveFrame>* RecordingTest::s_live = nullptr;

}  // namespace

TEST_F(RecordingTest, AreasGiveTheLiveCamerasValuesFrameForFrame) {
    ASSERT_EQ(s_live->size(), kFrames);
    Recording r(s_path);
    ASSERT_EQ(r.result, TCAP_OK) << tcap_error_message(nullptr);
    EXPECT_EQ(tcap_width(r.camera), static_cast<uint32_t>(kWidth));
    EXPECT_EQ(tcap_height(r.camera), static_cast<uint32_t>(kHeight));
    int32_t ids[3];
    for (int i = 0; i < 3; ++i) {
        tcap_area a;
        tcap_default_area(&a);
        a.rect = kRects[i];
        a.mode = kModes[i];
        ASSERT_EQ(tcap_add_area(r.camera, &a, &ids[i]), TCAP_OK) << tcap_error_message(r.camera);
    }
    Frame f;
    double swingLow = INFINITY, swingHigh = -INFINITY;
    tcap_area_value room{};
    for (uint32_t k = 0; k < kFrames; ++k) {
        ASSERT_EQ(r.Read(&f), TCAP_OK) << k << ": " << tcap_error_message(r.camera);
        const LiveFrame& live = (*s_live)[k];
        EXPECT_EQ(f.info.counter, k);
        EXPECT_EQ(f.info.timestamp, live.recordedTime) << k;
        EXPECT_EQ(f.info.flag_state, live.flagState) << k;
        EXPECT_NEAR(f.info.temp_housing, live.housing, 0.006) << k;
        EXPECT_NEAR(f.info.temp_chip, live.chip, 0.006) << k;
        for (int i = 0; i < 3; ++i) {
            const Stats expected = Measure(live, kRects[i]);
            tcap_area_value v{};
            ASSERT_EQ(tcap_get_area(r.camera, ids[i], &v), TCAP_OK);
            EXPECT_EQ(v.timestamp, live.recordedTime);
            EXPECT_NEAR(v.min, expected.min, 0.01) << "frame " << k << ", area " << i;
            EXPECT_NEAR(v.max, expected.max, 0.01) << "frame " << k << ", area " << i;
            // The chain measures in tenths of a degree: its mean is the nearest tenth.
            EXPECT_NEAR(v.mean, expected.mean, 0.0501) << "frame " << k << ", area " << i;
        }
        tcap_area_value swing{};
        tcap_get_area(r.camera, ids[0], &swing);
        swingLow = std::min<double>(swingLow, swing.value);
        swingHigh = std::max<double>(swingHigh, swing.value);
        tcap_get_area(r.camera, ids[1], &room);
    }
    // The values are those of a moving scene: the mug swings through the first area.
    EXPECT_GT(swingHigh - swingLow, 0.5) << swingLow << " to " << swingHigh;
    EXPECT_NEAR(room.value, VirtualDemo::HotObject, 0.35);
}

TEST_F(RecordingTest, ReadsEndWithTheRecordingAndWhatARecordingCannotDoIsRefused) {
    Recording r(s_path);
    ASSERT_EQ(r.result, TCAP_OK) << tcap_error_message(nullptr);
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(s_path));
    EXPECT_EQ(tcap_serial(r.camera), reader.Header().serial);
    EXPECT_DOUBLE_EQ(tcap_frame_rate(r.camera), 1e7 / static_cast<double>(reader.Header().frame.AvgTimePerFrame));

    EXPECT_EQ(tcap_flag_cycle(r.camera), TCAP_E_INVALIDARG);
    EXPECT_NE(std::string(tcap_error_message(r.camera)).find("no shutter flag"), std::string::npos);
    EXPECT_EQ(tcap_virtual_unplug_after(r.camera, 0.5), TCAP_E_INVALIDARG);
    EXPECT_NE(std::string(tcap_error_message(r.camera)).find("no cable"), std::string::npos);
    EXPECT_EQ(tcap_virtual_drop_frames(r.camera, 1), TCAP_E_INVALIDARG);

    Frame f;
    uint32_t frames = 0;
    int result;
    while ((result = r.Read(&f)) == TCAP_OK) ++frames;
    EXPECT_EQ(result, TCAP_E_END) << tcap_error_message(r.camera);
    EXPECT_EQ(frames, kFrames);
    EXPECT_NE(std::string(tcap_error_message(r.camera)).find("ended after 90 frames"), std::string::npos)
        << tcap_error_message(r.camera);
    EXPECT_STREQ(tcap_strerror(TCAP_E_END), "end of the recording");
    EXPECT_EQ(r.Read(&f), TCAP_E_END) << "the end stays";
    // The measurements of the last frame stay readable.
    tcap_spot hot{}, cold{};
    EXPECT_EQ(tcap_get_spots(r.camera, &hot, &cold), TCAP_OK);
    uint64_t lost = 1;
    ASSERT_EQ(tcap_frames_lost(r.camera, nullptr, &lost), TCAP_OK);
    EXPECT_EQ(lost, 0u);
}

// Spots, emissivity, colours and geometry work on a recording as on a camera: a second opening
// of the same recording, turned by a quarter, shows the first one's picture turned.
TEST_F(RecordingTest, TheAnalysisAndTheGeometryWorkOnARecording) {
    Recording plain(s_path), turned(s_path);
    ASSERT_EQ(plain.result, TCAP_OK) << tcap_error_message(nullptr);
    ASSERT_EQ(turned.result, TCAP_OK);
    tcap_geometry quarter{};
    quarter.rotation = 90.0;
    ASSERT_EQ(tcap_set_geometry(turned.camera, &quarter), TCAP_OK) << tcap_error_message(turned.camera);
    ASSERT_EQ(tcap_width(turned.camera), static_cast<uint32_t>(kHeight));
    ASSERT_EQ(tcap_set_spot_search(plain.camera, 3), TCAP_OK);
    ASSERT_EQ(tcap_set_palette(plain.camera, "iron"), TCAP_OK);
    Frame a, b;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(plain.Read(&a), TCAP_OK) << tcap_error_message(plain.camera);
        ASSERT_EQ(turned.Read(&b), TCAP_OK) << tcap_error_message(turned.camera);
    }
    // Counter-clockwise: column x of row y goes to column y of row width - 1 - x.
    double worst = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const float p = a.celsius[static_cast<size_t>(y) * kWidth + x];
            const float q = b.celsius[static_cast<size_t>(kWidth - 1 - x) * kHeight + y];
            worst = std::max(worst, static_cast<double>(std::fabs(p - q)));
        }
    EXPECT_LE(worst, 0.001);
    tcap_spot hot{}, cold{};
    ASSERT_EQ(tcap_get_spots(plain.camera, &hot, &cold), TCAP_OK);
    EXPECT_TRUE(hot.found && cold.found);
    EXPECT_NEAR(hot.celsius, VirtualDemo::HotObject, 0.5);
    EXPECT_TRUE(std::any_of(a.rgb.begin(), a.rgb.end(), [](uint8_t c) { return c != 0; }));

    // The recording's table at a lower emissivity: surfaces hotter than their surroundings read
    // hotter; NaN surroundings are those it was recorded with.
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(s_path));
    ASSERT_EQ(tcap_set_emissivity(plain.camera, 0.9f, NAN), TCAP_OK) << tcap_error_message(plain.camera);
    float emissivity = 0, surroundings = 0;
    ASSERT_EQ(tcap_get_emissivity(plain.camera, &emissivity, &surroundings), TCAP_OK);
    EXPECT_FLOAT_EQ(emissivity, 0.9f);
    EXPECT_FLOAT_EQ(surroundings, reader.Header().tempAmbient);
    ASSERT_EQ(plain.Read(&a), TCAP_OK);
    ASSERT_EQ(tcap_get_spots(plain.camera, &hot, &cold), TCAP_OK);
    EXPECT_GT(hot.celsius, VirtualDemo::HotObject + 2.0);
    EXPECT_EQ(tcap_set_emissivity(plain.camera, 1.5f, NAN), TCAP_E_INVALIDARG);
}

TEST_F(RecordingTest, RealTimeKeepsTheRecordedRate) {
    Recorder::Settings s;
    s.camera.virtualCamera = true;
    s.camera.realTime = false;
    s.output = s_dir->File("slow.tirec");
    s.frames = 4;
    s.fps = 4;
    Recorder recorder;
    ASSERT_TRUE(recorder.Run(s, nullptr)) << recorder.Error();
    Recording r(s.output, true);
    ASSERT_EQ(r.result, TCAP_OK) << tcap_error_message(nullptr);
    EXPECT_DOUBLE_EQ(tcap_frame_rate(r.camera), 4.0);
    Frame f;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(r.Read(&f), TCAP_OK);
    // The next frame is due a quarter of a second after the first.
    EXPECT_EQ(r.Read(&f, 10), TCAP_E_TIMEOUT);
    for (int k = 1; k < 4; ++k) ASSERT_EQ(r.Read(&f), TCAP_OK) << k << ": " << tcap_error_message(r.camera);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(750));
    EXPECT_EQ(r.Read(&f), TCAP_E_END);
}

TEST_F(RecordingTest, DamagedRecordingsAreRefusedOrPlayedAsImagerPlayPlaysThem) {
    const std::string good = ReadFile(s_path);
    RecordingReader probe;
    ASSERT_TRUE(probe.Open(s_path));
    const size_t record = recording::FrameMarkerSize + probe.Header().FrameBytes();

    struct Refused {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::string rate = good, table = good;
    std::memset(&rate[16 + 12], 0, 8);  // the frame interval
    table[recording::HeaderSize + recording::FrameMarkerSize] = 0;  // the frame header's size
    const Refused refused[] = {
        {"text", "not a recording at all", "not a recording of this kit"},
        {"rate", rate, "damaged header (frame rate)"},
        {"table", table, "has no recording header"},
        {"empty", good.substr(0, recording::HeaderSize), "holds no complete frame"},
    };
    for (const Refused& c : refused) {
        Recording r(s_dir->Write(std::string(c.name) + ".tirec", c.bytes));
        EXPECT_EQ(r.result, TCAP_E_NOCAMERA) << c.name;
        EXPECT_EQ(r.camera, nullptr);
        EXPECT_NE(std::string(tcap_error_message(nullptr)).find(c.reason), std::string::npos)
            << c.name << ": " << tcap_error_message(nullptr);
    }
    Recording missing(s_dir->File("missing.tirec"));
    EXPECT_EQ(missing.result, TCAP_E_NOCAMERA);
    EXPECT_NE(std::string(tcap_error_message(nullptr)).find("cannot open"), std::string::npos);
    tcap_camera* camera = nullptr;
    EXPECT_EQ(tcap_open_recording(nullptr, 0, &camera), TCAP_E_INVALIDARG);
    EXPECT_EQ(tcap_open_recording(s_path.c_str(), 0, nullptr), TCAP_E_INVALIDARG);

    // Cut off in the middle of frame 10: the ten complete frames play, and the log says so.
    testing::internal::CaptureStderr();
    Recording cut(s_dir->Write("cut.tirec", good.substr(0, recording::HeaderSize + 10 * record + record / 2)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is cut short; playing its 10 complete frames"),
              std::string::npos);
    ASSERT_EQ(cut.result, TCAP_OK) << tcap_error_message(nullptr);
    Frame f;
    uint32_t frames = 0;
    while (cut.Read(&f) == TCAP_OK) ++frames;
    EXPECT_EQ(frames, 10u);

    // The marker of frame 5 damaged: it is skipped, said and counted as lost; the others play.
    std::string marked = good;
    marked[recording::HeaderSize + 5 * record] = 'X';
    Recording damaged(s_dir->Write("marker.tirec", marked));
    ASSERT_EQ(damaged.result, TCAP_OK) << tcap_error_message(nullptr);
    std::vector<uint32_t> counters;
    uint32_t lostBefore6 = 0;
    testing::internal::CaptureStderr();
    while (damaged.Read(&f) == TCAP_OK) {
        counters.push_back(f.info.counter);
        uint32_t before = 0;
        tcap_frames_lost(damaged.camera, &before, nullptr);
        if (f.info.counter == 6) lostBefore6 = before;
        EXPECT_NEAR(f.celsius[0], (*s_live)[f.info.counter].celsius[0], 0.01);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("frame 5 is damaged and skipped"), std::string::npos);
    EXPECT_EQ(counters.size(), kFrames - 1);
    EXPECT_EQ(std::count(counters.begin(), counters.end(), 5u), 0);
    EXPECT_EQ(lostBefore6, 1u);
    uint64_t lost = 0;
    tcap_frames_lost(damaged.camera, nullptr, &lost);
    EXPECT_EQ(lost, 1u);
    EXPECT_NE(std::string(tcap_error_message(damaged.camera)).find("1 damaged frame was skipped"), std::string::npos)
        << tcap_error_message(damaged.camera);
}
