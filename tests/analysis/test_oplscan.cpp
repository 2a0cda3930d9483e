// Line scanner on synthetic frames: the limits of a configuration, which image line lands in which
// ring line and where the ring is shown, manual and self-triggered scans with their callbacks,
// and bad settings and time stamps that must not crash, divide by zero or hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "OpDev.h"
#include "OpLScan.h"
#include "TempTable.h"

namespace {

constexpr int16_t Invalid = std::numeric_limits<int16_t>::min();

// A device root with the line scanner below it, over a 16-bit energy image.
struct Rig {
    Rig(int32_t width, int32_t height, int32_t bitCount = 16) : global{} {
        FrameConfig fc{width, height, static_cast<uint16_t>(bitCount), 100000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        scanner = std::make_unique<OpLinescanner>(device.get(), opLScan, L"# Linescanning", &global, &table);
    }
    ~Rig() {
        scanner.reset();
        device.reset();
        OpBase::ReleaseBuffer(&input);
        delete table;
    }
    int32_t Init() { return device->InitStart(&input); }
    int16_t* Image() { return reinterpret_cast<int16_t*>(input->data); }
    int32_t Width() const { return input->config->Width; }
    int32_t Height() const { return input->config->Height; }
    // One frame whose pixel (x, y) holds value(x, y), stamped at `seconds`.
    void Feed(double seconds, const std::function<int16_t(int32_t x, int32_t y)>& value) {
        for (int32_t y = 0; y < Height(); ++y)
            for (int32_t x = 0; x < Width(); ++x) Image()[y * Width() + x] = value(x, y);
        input->metadata->Timestamp = static_cast<int64_t>(std::llround(seconds * 1e7));
        device->Process();
    }
    // Frame n of a stream with the given period: every pixel holds 100 + n.
    void FeedUniform(int32_t n, double period) {
        Feed(n * period, [n](int32_t, int32_t) { return static_cast<int16_t>(100 + n); });
    }
    std::vector<int16_t> Output() const {
        const auto* p = reinterpret_cast<const int16_t*>(scanner->Buffer->data);
        return std::vector<int16_t>(p, p + scanner->Buffer->config->Size);
    }

    GlobalVars global;
    TempTable* table = nullptr;
    ProcessingBuffer* input = nullptr;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<OpLinescanner> scanner;
};

// Callback records, reset by each test that uses them.
struct Events {
    std::vector<bool> started;                      // triggered flags
    std::vector<std::pair<int32_t, bool>> stopped;  // line, automatic
    std::vector<double> times;
};
Events g_events;
void OnStarted(uint16_t, bool triggered) { g_events.started.push_back(triggered); }
void OnStopped(uint16_t, int32_t line, bool automatic) { g_events.stopped.emplace_back(line, automatic); }
void OnTime(uint16_t, double seconds) { g_events.times.push_back(seconds); }

void Listen(OpLinescanner& s) {
    g_events = Events{};
    ASSERT_EQ(s.SetCallback_OnLinescanningStarted(OnStarted), S_OK);
    ASSERT_EQ(s.SetCallback_OnLinescanningStopped(OnStopped), S_OK);
    ASSERT_EQ(s.SetCallback_OnLinescanningTime(OnTime), S_OK);
}

// Which image line fills each ring line, worked out on its own: ring line k (0 first) is due at
// k * step after the scan's start at time 0, and the first band line whose time (its frame's time
// plus its position in the band times the interval) reaches that fills it. Frames `from` to `to`
// come at n * period. Returns (frame, band position) per ring line, and the smallest distance
// between a due time and a band line's time, which must be far above rounding for the
// expectation to be exact.
struct Taken {
    std::vector<std::pair<int32_t, int32_t>> lines;
    double margin = 1e9;
};
Taken TakenLines(int32_t from, int32_t to, double period, int32_t band, double step, double interval, size_t max) {
    Taken t;
    for (int32_t n = from; n <= to; ++n) {
        for (int32_t i = 0; i < band; ++i) {
            const double time = n * period + i * interval;
            while (t.lines.size() < max && time >= t.lines.size() * step) {
                if (!t.lines.empty()) t.margin = std::min(t.margin, time - t.lines.size() * step);
                t.lines.emplace_back(n, i);
            }
            if (!t.lines.empty()) t.margin = std::min(t.margin, std::fabs(t.lines.size() * step - time));
        }
    }
    return t;
}

}  // namespace

TEST(LineScanner, ConfigurationIsLimitedToTheImage) {
    struct Case {
        const char* name;
        int32_t width, height;
        LSOrientation scan, present;
        uint32_t lines;
        double scanTime;
        uint32_t first, last;
        int32_t firstLine, lastLine, linesPerScan, outWidth, outHeight;
    };
    const Case cases[] = {
        {"a single row limits 200 lines to 100", 320, 240, lsTopToBottom, lsTopToBottom, 200, 1.0, 50, 50, 50, 50,
         100, 320, 100},
        {"column presentation makes 101 lines 102", 320, 240, lsTopToBottom, lsLeftToRight, 101, 1.0, 50, 51, 50, 51,
         102, 102, 320},
        {"first line 300 on 240 rows", 320, 240, lsTopToBottom, lsTopToBottom, 10, 1.0, 300, 300, 239, 239, 10, 320,
         10},
        {"first and last swapped", 320, 240, lsBottomToTop, lsBottomToTop, 50, 1.0, 20, 10, 10, 20, 50, 320, 50},
        {"columns are limited by the width", 64, 480, lsLeftToRight, lsTopToBottom, 40, 1.0, 100, 70, 63, 63, 40, 480,
         40},
        {"columns shown as columns", 64, 48, lsRightToLeft, lsRightToLeft, 30, 2.0, 0, 9, 0, 9, 30, 30, 48},
        {"a scan time whose limit is 0 still gets a line", 32, 24, lsTopToBottom, lsTopToBottom, 10, 0.001, 5, 5, 5,
         5, 1, 32, 1},
        {"and two shown as columns", 32, 24, lsTopToBottom, lsRightToLeft, 10, 0.001, 5, 5, 5, 5, 2, 2, 32},
        {"the ring has at most MaxLines lines", 16, 12, lsTopToBottom, lsTopToBottom, 4000000000u, 1e6, 0, 11, 0, 11,
         OpLinescanner::MaxLines, 16, OpLinescanner::MaxLines},
        {"lines beyond the int range", 16, 12, lsTopToBottom, lsTopToBottom, 5, 1.0, 4000000000u, 4000000001u, 11,
         11, 5, 16, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.width, c.height);
        ASSERT_EQ(rig.scanner->Config(c.scan, c.present, c.lines, c.scanTime, c.first, c.last, lsmContinuous), S_OK);
        ASSERT_EQ(rig.Init(), S_OK);
        const OpLinescanner& s = *rig.scanner;
        EXPECT_EQ(s.FirstLine, c.firstLine);
        EXPECT_EQ(s.LastLine, c.lastLine);
        EXPECT_EQ(s.ScanLines, c.lastLine - c.firstLine + 1);
        EXPECT_EQ(s.LinesPerScan, c.linesPerScan);
        EXPECT_EQ(s.LineCount, c.linesPerScan);
        EXPECT_DOUBLE_EQ(s.LineInterval, c.scanTime / c.linesPerScan / s.ScanLines);
        EXPECT_EQ(s.Buffer->config->Width, c.outWidth);
        EXPECT_EQ(s.Buffer->config->Height, c.outHeight);
        EXPECT_EQ(s.Buffer->config->ImageSize, c.outWidth * c.outHeight * 2);
        EXPECT_EQ(s.Buffer->config->DataType, ipdtEnergy);
        EXPECT_TRUE(s.OwnerOfBuffer);
    }
}

TEST(LineScanner, BadConfigurationsAreRefused) {
    struct Case {
        const char* name;
        LSOrientation scan, present;
        uint32_t lines;
        double scanTime;
        LSMode mode;
    };
    const Case cases[] = {
        {"no lines", lsTopToBottom, lsTopToBottom, 0, 1.0, lsmContinuous},
        {"scan time 0", lsTopToBottom, lsTopToBottom, 10, 0.0, lsmContinuous},
        {"negative scan time", lsTopToBottom, lsTopToBottom, 10, -1.0, lsmContinuous},
        {"scan time NaN", lsTopToBottom, lsTopToBottom, 10, std::nan(""), lsmContinuous},
        {"infinite scan time", lsTopToBottom, lsTopToBottom, 10, HUGE_VAL, lsmContinuous},
        // Found by fuzzing: a scan time near the largest double made the line times infinite.
        {"a scan time over the maximum", lsTopToBottom, lsTopToBottom, 10, 1.1e6, lsmContinuous},
        {"a scan time below the minimum", lsTopToBottom, lsTopToBottom, 10, 0.9e-6, lsmContinuous},
        {"scan orientation 4", static_cast<LSOrientation>(4), lsTopToBottom, 10, 1.0, lsmContinuous},
        {"presentation -1", lsTopToBottom, static_cast<LSOrientation>(-1), 10, 1.0, lsmContinuous},
        {"mode 3", lsTopToBottom, lsTopToBottom, 10, 1.0, static_cast<LSMode>(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(16, 12);
        EXPECT_EQ(rig.scanner->Config(c.scan, c.present, c.lines, c.scanTime, 1, 2, c.mode), E_INVALIDARG);
        EXPECT_FALSE(rig.scanner->Configured);
        ASSERT_EQ(rig.Init(), S_OK);
        EXPECT_EQ(rig.scanner->Buffer, rig.device->Buffer);
    }
}

TEST(LineScanner, UnconfiguredItPublishesItsParentsBuffer) {
    Rig rig(16, 12);
    ASSERT_EQ(rig.Init(), S_OK);
    EXPECT_EQ(rig.scanner->Buffer, rig.device->Buffer);
    EXPECT_FALSE(rig.scanner->OwnerOfBuffer);
    rig.FeedUniform(3, 0.01);
    EXPECT_EQ(rig.Output(), std::vector<int16_t>(16 * 12, 103));
    EXPECT_EQ(rig.scanner->Processing(), 0);
}

TEST(LineScanner, ConfiguredItKeepsPublishingItsParentsBufferUntilInit) {
    Rig rig(16, 12);
    ASSERT_EQ(rig.Init(), S_OK);
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 8, 1.0, 2, 2, lsmContinuous), S_OK);
    EXPECT_TRUE(rig.scanner->Configured);
    EXPECT_EQ(rig.scanner->LineCount, 0);
    rig.FeedUniform(3, 0.01);
    EXPECT_EQ(rig.scanner->Buffer, rig.device->Buffer);
    EXPECT_EQ(rig.Output(), std::vector<int16_t>(16 * 12, 103));
    EXPECT_EQ(rig.scanner->Processing(), 0) << "the frame goes on";
    ASSERT_EQ(rig.Init(), S_OK);
    EXPECT_EQ(rig.scanner->LineCount, 8);
    EXPECT_EQ(rig.scanner->Processing(), 0);
}

// Found by an independent check: Config wrote the fields the frame step reads while
// the band and the line length stayed as the last Init left them, so the next frame read 160
// rows of a 120-row image (past its end), and a new presentation transposed the output. A new
// configuration waits for the next Init; until then the frames are scanned as before.
TEST(LineScanner, ANewConfigurationWaitsForTheNextInit) {
    struct Case {
        const char* name;
        LSOrientation scan, present;
        uint32_t lines, first, last;
        LSMode mode;
    };
    const Case cases[] = {
        {"columns instead of rows", lsLeftToRight, lsTopToBottom, 16, 0, 159, lsmContinuous},
        {"another presentation", lsTopToBottom, lsLeftToRight, 16, 10, 10, lsmContinuous},
        {"another mode", lsTopToBottom, lsTopToBottom, 16, 10, 10, lsmManual},
        {"another band and scan time", lsBottomToTop, lsTopToBottom, 9, 100, 119, lsmContinuous},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig changed(160, 120), kept(160, 120);
        for (Rig* rig : {&changed, &kept}) {
            ASSERT_EQ(rig->scanner->Config(lsTopToBottom, lsTopToBottom, 16, 0.16, 10, 10, lsmContinuous), S_OK);
            ASSERT_EQ(rig->Init(), S_OK);
        }
        const auto value = [](int32_t n) {
            return [n](int32_t x, int32_t y) { return static_cast<int16_t>(1000 * n + 10 * y + x % 7); };
        };
        for (int32_t n = 0; n < 3; ++n)
            for (Rig* rig : {&changed, &kept}) rig->Feed(n * 0.01, value(n));
        ASSERT_EQ(changed.scanner->Config(c.scan, c.present, c.lines, 0.5, c.first, c.last, c.mode), S_OK);
        for (int32_t n = 3; n < 30; ++n) {
            for (Rig* rig : {&changed, &kept}) rig->Feed(n * 0.01, value(n));
            ASSERT_EQ(changed.scanner->Buffer->config->Width, 160);
            ASSERT_EQ(changed.Output(), kept.Output()) << "frame " << n;
        }
        // At the next Init the new configuration takes over, as in a scanner built with it.
        Rig fresh(160, 120);
        ASSERT_EQ(fresh.scanner->Config(c.scan, c.present, c.lines, 0.5, c.first, c.last, c.mode), S_OK);
        ASSERT_EQ(fresh.Init(), S_OK);
        ASSERT_EQ(changed.Init(), S_OK);
        for (Rig* rig : {&changed, &fresh}) {
            ASSERT_EQ(rig->scanner->StartScanning(0), S_OK);
            rig->Feed(1.0, value(30));
        }
        for (int32_t n = 31; n < 60; ++n) {
            for (Rig* rig : {&changed, &fresh}) rig->Feed(n * 0.01 + 0.7, value(n));
            ASSERT_EQ(changed.Output(), fresh.Output()) << "frame " << n;
        }
    }
}

TEST(LineScanner, ImagesWithoutLinesGiveNoOutput) {
    // An empty image, and one whose pixels are not 16-bit values.
    const int32_t geometry[][3] = {{0, 0, 16}, {16, 0, 16}, {16, 12, 8}};
    for (const auto& g : geometry) {
        SCOPED_TRACE(testing::Message() << g[0] << " x " << g[1] << " at " << g[2] << " bits");
        Rig rig(g[0], g[1], g[2]);
        ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 8, 1.0, 2, 2, lsmContinuous), S_OK);
        ASSERT_EQ(rig.Init(), S_OK);
        EXPECT_EQ(rig.scanner->Buffer->config->Size, 0);
        EXPECT_EQ(rig.scanner->Processing(), -1);
    }
}

TEST(LineScanner, RingLinesComeFromTheBandAtTheirTimes) {
    // The step between ring lines is 2.37 frames and a band line 0.79 frames, so that no due
    // time meets a line's time.
    struct Case {
        const char* name;
        LSOrientation scan;
        uint32_t first, last;
    };
    const Case cases[] = {
        {"rows first to last", lsTopToBottom, 2, 4},
        {"rows last to first", lsBottomToTop, 2, 4},
        {"columns first to last", lsLeftToRight, 5, 7},
        {"columns last to first", lsRightToLeft, 5, 7},
    };
    const double period = 0.01;
    const int32_t lines = 10;
    const double scanTime = 0.237;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(12, 9);
        // Manual mode keeps the first ring's worth of lines in scanning order.
        ASSERT_EQ(rig.scanner->Config(c.scan, lsTopToBottom, lines, scanTime, c.first, c.last, lsmManual), S_OK);
        ASSERT_EQ(rig.Init(), S_OK);
        const bool rows = c.scan == lsTopToBottom || c.scan == lsBottomToTop;
        const bool forward = c.scan == lsTopToBottom || c.scan == lsLeftToRight;
        // Pixel value: frame * 100 + the image line it lies on (row or column).
        auto frame = [&](int32_t n) {
            rig.Feed(n * period,
                     [n, rows](int32_t x, int32_t y) { return static_cast<int16_t>(n * 100 + (rows ? y : x)); });
        };
        frame(0);
        ASSERT_EQ(rig.scanner->StartScanning(0), S_OK);
        for (int32_t n = 1; n < 40; ++n) frame(n);

        // Lines are due from the start, in the frames after it.
        Taken t = TakenLines(1, 39, period, 3, scanTime / lines, scanTime / lines / 3, lines);
        ASSERT_EQ(t.lines.size(), static_cast<size_t>(lines));
        ASSERT_GT(t.margin, 1e-6);
        const std::vector<int16_t> out = rig.Output();
        const int32_t length = rows ? 12 : 9;
        for (int32_t k = 0; k < lines; ++k) {
            const int32_t n = t.lines[static_cast<size_t>(k)].first;
            const int32_t i = t.lines[static_cast<size_t>(k)].second;
            const int32_t line = forward ? static_cast<int32_t>(c.first) + i : static_cast<int32_t>(c.last) - i;
            for (int32_t j = 0; j < length; ++j)
                ASSERT_EQ(out[static_cast<size_t>(k * length + j)], n * 100 + line)
                    << "ring line " << k << ", pixel " << j;
        }
    }
}

TEST(LineScanner, PresentationOrdersAndTurnsTheRing) {
    // Frame n fills every pixel with 100 + n; one row a line (step 1.37 frames, so some frames
    // give none). In continuous mode the ring is the newest lines, in manual mode the first.
    struct Case {
        const char* name;
        LSMode mode;
        LSOrientation present;
        bool firstIsNewest;  // continuous: output line 0 is the newest; manual: the last scanned
    };
    const Case cases[] = {
        {"continuous, rows, newest on top", lsmContinuous, lsTopToBottom, true},
        {"continuous, rows, oldest on top", lsmContinuous, lsBottomToTop, false},
        {"continuous, columns, newest left", lsmContinuous, lsLeftToRight, true},
        {"continuous, columns, oldest left", lsmContinuous, lsRightToLeft, false},
        {"manual, rows, first on top", lsmManual, lsTopToBottom, false},
        {"manual, rows, last on top", lsmManual, lsBottomToTop, true},
        {"manual, columns, first left", lsmManual, lsLeftToRight, false},
        {"manual, columns, last left", lsmManual, lsRightToLeft, true},
    };
    const double period = 0.01;
    const int32_t lines = 8;
    const double scanTime = lines * 0.0137;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(6, 5);
        ASSERT_EQ(rig.scanner->Config(lsTopToBottom, c.present, lines, scanTime, 3, 3, c.mode), S_OK);
        ASSERT_EQ(rig.Init(), S_OK);
        rig.FeedUniform(0, period);
        if (c.mode == lsmManual) {
            ASSERT_EQ(rig.scanner->StartScanning(0), S_OK);
        }
        const int32_t frames = 30;
        for (int32_t n = 1; n < frames; ++n) rig.FeedUniform(n, period);

        Taken t = c.mode == lsmManual ? TakenLines(1, frames - 1, period, 1, scanTime / lines, 0, lines)
                                      : TakenLines(0, frames - 1, period, 1, scanTime / lines, 0, 1000);
        ASSERT_GT(t.margin, 1e-6);
        std::vector<int32_t> ring;  // frame per ring line, in scanning order
        const size_t from = c.mode == lsmManual ? 0 : t.lines.size() - lines;
        for (size_t k = from; k < from + lines; ++k) ring.push_back(t.lines[k].first);
        const std::vector<int16_t> out = rig.Output();
        const bool rows = c.present == lsTopToBottom || c.present == lsBottomToTop;
        for (int32_t k = 0; k < lines; ++k) {
            // Output line k shows scanned line k, or counted from the newest.
            const int32_t expected = 100 + ring[static_cast<size_t>(c.firstIsNewest ? lines - 1 - k : k)];
            for (int32_t j = 0; j < 6; ++j) {
                const size_t at = rows ? static_cast<size_t>(k * 6 + j) : static_cast<size_t>(j * lines + k);
                ASSERT_EQ(out[at], expected) << "output line " << k << ", pixel " << j;
            }
        }
    }
}

TEST(LineScanner, ContinuousRingStartsEmpty) {
    Rig rig(6, 5);
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsBottomToTop, 8, 0.08, 1, 1, lsmContinuous), S_OK);
    ASSERT_EQ(rig.Init(), S_OK);
    // Three frames, one line each: oldest on top, so the newest three rows are the last.
    for (int32_t n = 0; n < 3; ++n) rig.FeedUniform(n, 0.01 + 1e-4);
    const std::vector<int16_t> out = rig.Output();
    for (int32_t row = 0; row < 8; ++row) {
        const int16_t expected = row < 5 ? Invalid : static_cast<int16_t>(100 + row - 5);
        EXPECT_EQ(out[static_cast<size_t>(row * 6)], expected) << "row " << row;
    }
}

TEST(LineScanner, ManualScanStopsWhenTheRingIsFullOrWhenAsked) {
    Rig rig(6, 5);
    Listen(*rig.scanner);
    // One ring line per frame: the step is 1.02 frames.
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 5, 5 * 0.0102, 2, 2, lsmManual), S_OK);
    ASSERT_EQ(rig.Init(), S_OK);
    int32_t n = 0;
    for (; n < 3; ++n) rig.FeedUniform(n, 0.01);
    // Stopped: nothing is taken.
    EXPECT_EQ(rig.Output(), std::vector<int16_t>(30, Invalid));
    ASSERT_EQ(rig.scanner->StartScanning(0), S_OK);
    EXPECT_EQ(g_events.started, std::vector<bool>{false});
    for (int32_t k = 0; k < 4; ++k, ++n) rig.FeedUniform(n, 0.01);
    EXPECT_TRUE(g_events.stopped.empty());
    rig.FeedUniform(n++, 0.01);
    ASSERT_EQ(g_events.stopped.size(), 1u);
    EXPECT_EQ(g_events.stopped[0], std::make_pair(0, true));
    EXPECT_TRUE(rig.scanner->Stopped);
    const std::vector<int16_t> full = rig.Output();
    for (int32_t row = 0; row < 5; ++row) EXPECT_EQ(full[static_cast<size_t>(row * 6)], 103 + row);
    for (int32_t k = 0; k < 5; ++k) rig.FeedUniform(n++, 0.01);
    EXPECT_EQ(rig.Output(), full);

    // A new scan with another scan time, stopped by the caller after two lines.
    ASSERT_EQ(rig.scanner->StartScanning(5 * 0.0104), S_OK);
    EXPECT_DOUBLE_EQ(rig.scanner->ScanTime, 5 * 0.0104);
    EXPECT_DOUBLE_EQ(rig.scanner->LineInterval, 0.0104);
    rig.FeedUniform(n++, 0.01);
    rig.FeedUniform(n++, 0.01);
    ASSERT_EQ(rig.scanner->StopScanning(), S_OK);
    ASSERT_EQ(g_events.stopped.size(), 2u);
    EXPECT_EQ(g_events.stopped[1], std::make_pair(2, false));
    // A scan time that is no time keeps the old one.
    ASSERT_EQ(rig.scanner->StartScanning(-1), S_OK);
    ASSERT_EQ(rig.scanner->StartScanning(std::nan("")), S_OK);
    ASSERT_EQ(rig.scanner->StartScanning(1e300), S_OK);
    EXPECT_DOUBLE_EQ(rig.scanner->ScanTime, 5 * 0.0104);
    // The time callback saw every frame at its time.
    ASSERT_EQ(g_events.times.size(), static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) EXPECT_NEAR(g_events.times[static_cast<size_t>(k)], k * 0.01, 1e-9);
}

TEST(LineScanner, AFullRingEndsTheScanEvenInTheMiddleOfAFrame) {
    // A ring of 4 lines from a band of 5 rows, a line every 1.01 frames. The first frame after
    // the start gives two lines; the next comes late, with more lines due than the ring has room
    // for. The scan keeps what fits and stops; the rest does not overwrite its start.
    Rig rig(6, 5);
    Listen(*rig.scanner);
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 4, 0.0404, 0, 4, lsmManual), S_OK);
    ASSERT_EQ(rig.Init(), S_OK);
    rig.FeedUniform(0, 0.01);
    ASSERT_EQ(rig.scanner->StartScanning(0), S_OK);
    rig.Feed(0.01, [](int32_t, int32_t y) { return static_cast<int16_t>(10 + y); });
    EXPECT_EQ(rig.scanner->CurrentLine, 2);
    rig.Feed(0.2, [](int32_t, int32_t y) { return static_cast<int16_t>(20 + y); });
    ASSERT_EQ(g_events.stopped.size(), 1u);
    EXPECT_TRUE(g_events.stopped[0].second);
    const std::vector<int16_t> out = rig.Output();
    const int16_t rows[] = {10, 11, 20, 20};
    for (int32_t row = 0; row < 4; ++row) EXPECT_EQ(out[static_cast<size_t>(row * 6)], rows[row]) << "row " << row;
}

TEST(LineScanner, ResetPresentingClearsTheNextOutput) {
    Rig rig(6, 5);
    // A step of 1.01 frames: one line a frame.
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 6, 0.0606, 1, 1, lsmContinuous), S_OK);
    ASSERT_EQ(rig.Init(), S_OK);
    for (int32_t n = 0; n < 10; ++n) rig.FeedUniform(n, 0.01);
    ASSERT_NE(rig.Output(), std::vector<int16_t>(36, Invalid));
    ASSERT_EQ(rig.scanner->ResetPresenting(), S_OK);
    rig.FeedUniform(10, 0.01);
    EXPECT_EQ(rig.Output(), std::vector<int16_t>(36, Invalid));
    EXPECT_EQ(rig.scanner->CurrentLine, 0);
    // Scanning goes on from there.
    rig.FeedUniform(11, 0.01);
    const std::vector<int16_t> out = rig.Output();
    EXPECT_EQ(out[0], 111);
    EXPECT_EQ(out[6], Invalid);
}

TEST(LineScanner, TimeGapsAndPlayRatesNeitherHangNorOverflow) {
    struct Case {
        const char* name;
        double playrate;
        double gap;  // seconds between the first two frames
        int16_t shown;  // the frame that the one-line ring shows at the end
    };
    const Case cases[] = {
        {"ten years between frames", 1.0, 3.2e8, 3},
        {"time stamps restarting", 1.0, -5.0, 1},
        {"a play rate that overflows the clock", 1e300, 1.0, 1},
        {"a play rate of NaN", std::nan(""), 1.0, 1},
        {"a play rate of 0", 0.0, 1.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(6, 5);
        // A step of a microsecond: below the resolution of the largest times.
        ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 8192, OpLinescanner::MinScanTime, 0, 4,
                                      lsmContinuous),
                  S_OK);
        ASSERT_EQ(rig.scanner->SetPlayrate(c.playrate), S_OK);
        ASSERT_EQ(rig.Init(), S_OK);
        rig.Feed(10.0, [](int32_t, int32_t) { return static_cast<int16_t>(1); });
        rig.Feed(10.0 + c.gap, [](int32_t, int32_t) { return static_cast<int16_t>(2); });
        rig.Feed(10.0 + c.gap + 0.01, [](int32_t, int32_t) { return static_cast<int16_t>(3); });
        ASSERT_EQ(rig.scanner->LineCount, 1);
        EXPECT_EQ(rig.Output(), std::vector<int16_t>(6, c.shown));
    }
}

TEST(LineScanner, ThePlayRateScalesFrameTimes) {
    // Played back at twice the speed: frames 10 ms apart are 20 ms apart in scan time, so with a
    // ring line every 20.2 ms of scan time every frame gives one (at the recorded speed, only every
    // other frame would).
    Rig rig(6, 5);
    Listen(*rig.scanner);
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 4, 4 * 0.0202, 2, 2, lsmManual), S_OK);
    ASSERT_EQ(rig.scanner->SetPlayrate(2.0), S_OK);
    ASSERT_EQ(rig.Init(), S_OK);
    rig.FeedUniform(0, 0.01);
    ASSERT_EQ(rig.scanner->StartScanning(0), S_OK);
    for (int32_t n = 1; n <= 4; ++n) rig.FeedUniform(n, 0.01);
    ASSERT_EQ(g_events.times.size(), 5u);
    for (size_t n = 0; n < 5; ++n) EXPECT_NEAR(g_events.times[n], n * 0.02, 1e-9);
    ASSERT_EQ(g_events.stopped.size(), 1u);
    const std::vector<int16_t> out = rig.Output();
    for (int32_t row = 0; row < 4; ++row) EXPECT_EQ(out[static_cast<size_t>(row * 6)], 101 + row);
}

TEST(LineScanner, IncCurrentLineStepsWithoutCopying) {
    Rig rig(6, 5);
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 4, 0.0404, 1, 1, lsmContinuous), S_OK);
    ASSERT_EQ(rig.Init(), S_OK);
    rig.FeedUniform(0, 0.01);
    const std::vector<int32_t> ring = rig.scanner->LineBuffer;
    ASSERT_EQ(rig.scanner->CurrentLine, 1);
    CAutoGuard<MUTEX_TYPE> guard(rig.scanner->g_mtx);
    rig.scanner->CurrentTime = 110000;  // 11 ms on: one line due (a line every 10.1 ms)
    EXPECT_EQ(rig.scanner->IncCurrentLine(0), 1);
    EXPECT_EQ(rig.scanner->CurrentLine, 2);
    EXPECT_EQ(rig.scanner->IncCurrentLine(0), 0);
    EXPECT_EQ(rig.scanner->LineBuffer, ring);
}

TEST(LineScanner, NullCallbacksAreRefused) {
    Rig rig(6, 5);
    Listen(*rig.scanner);
    EXPECT_EQ(rig.scanner->SetCallback_OnLinescanningStarted(nullptr), E_POINTER);
    EXPECT_EQ(rig.scanner->SetCallback_OnLinescanningStopped(nullptr), E_POINTER);
    EXPECT_EQ(rig.scanner->SetCallback_OnLinescanningTime(nullptr), E_POINTER);
    EXPECT_EQ(rig.scanner->ConfigSelfTrigger(nullptr), E_POINTER);
    // The old ones stay.
    rig.scanner->StopScanning();
    EXPECT_EQ(g_events.stopped.size(), 1u);
}

namespace {

// A table from the radiation model of a -20..100 range in tenths with offset 1000.
TempTable* MakeTable() {
    auto* table = new TempTable(19384);
    TempTableParams p{};
    p.T1 = 20;
    p.T3 = 100;
    p.E1 = 2000;
    p.E3 = 6000;
    p.Lambda = 9.5;
    if (table->CreatePrimaryTable(&p, -20, 100, false) != 0) {
        delete table;
        return nullptr;
    }
    return table;
}

}  // namespace

TEST(LineScanner, TriggerTemperaturesBecomeEnergiesThroughTheCurrentTable) {
    Rig rig(6, 5);
    LSSelfTrigger trigger{true, true, 1000 + 150, 1000 + 600, 1.0f, 0, 0, 6, 5};
    ASSERT_EQ(rig.scanner->ConfigSelfTrigger(&trigger), S_OK);
    EXPECT_EQ(rig.scanner->TriggerLowEnergy, -3000);
    EXPECT_EQ(rig.scanner->TriggerHighEnergy, 16384);

    rig.table = MakeTable();
    ASSERT_NE(rig.table, nullptr);
    rig.scanner->ActionAfterNewTempTable();
    // The energies read back as the temperatures asked for, and the hotter is the larger.
    EXPECT_NEAR(rig.table->RawEnergyToTemp(rig.scanner->TriggerLowEnergy), 1150, 2);
    EXPECT_NEAR(rig.table->RawEnergyToTemp(rig.scanner->TriggerHighEnergy), 1600, 2);
    EXPECT_LT(rig.scanner->TriggerLowEnergy, rig.scanner->TriggerHighEnergy);

    // Temperatures outside the table have no energy: the threshold is never crossed.
    LSSelfTrigger outside{true, true, 1000 + 3000, 70000, 1.0f, 0, 0, 6, 5};
    ASSERT_EQ(rig.scanner->ConfigSelfTrigger(&outside), S_OK);
    EXPECT_EQ(rig.scanner->TriggerLowEnergy, -3000);
    EXPECT_EQ(rig.scanner->TriggerHighEnergy, 16384);
}

TEST(LineScanner, SelfTrigger) {
    // A 6 x 5 image at 10 ms a frame; the trigger area is the 2 x 2 block at (1, 1). The ring of
    // 4 lines fills in 4 frames.
    struct Case {
        const char* name;
        bool low, high;
        int16_t quiet, crossing;  // area values before and after the crossing
        tagRECT area;
        int32_t crossAt;          // first frame with the crossing value
        int32_t expectStart;      // frame after which the scan starts, -1 for none
    };
    const int16_t lowEnergy = 500;
    const int16_t highEnergy = 900;
    const Case cases[] = {
        {"hot object", false, true, 700, 900, {1, 1, 3, 3}, 30, 30},
        {"not while the picture settles", false, true, 700, 950, {1, 1, 3, 3}, 10, 26},
        {"cold object", true, false, 700, 500, {1, 1, 3, 3}, 30, 30},
        {"cold does not fire the high trigger", false, true, 700, 100, {1, 1, 3, 3}, 30, -1},
        {"invalid pixels are not cold", true, false, 700, Invalid, {1, 1, 3, 3}, 30, -1},
        {"an area beyond the image is clipped", false, true, 700, 901, {-5, -5, 100, 100}, 30, 30},
        {"an empty area never fires", false, true, 700, 901, {3, 3, 3, 3}, 30, -1},
        {"an area outside the image never fires", false, true, 700, 901, {10, 10, 20, 20}, 30, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(6, 5);
        Listen(*rig.scanner);
        ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 4, 0.04 + 1e-4, 4, 4, lsmSelfTrigger), S_OK);
        LSSelfTrigger trigger{c.low, c.high, 0, 0, 0.5f, c.area.left, c.area.top, c.area.right, c.area.bottom};
        ASSERT_EQ(rig.scanner->ConfigSelfTrigger(&trigger), S_OK);
        rig.scanner->TriggerLowEnergy = lowEnergy;
        rig.scanner->TriggerHighEnergy = highEnergy;
        ASSERT_EQ(rig.Init(), S_OK);
        int32_t startedAfter = -1;
        for (int32_t n = 0; n < 40; ++n) {
            const int16_t v = n >= c.crossAt ? c.crossing : c.quiet;
            rig.Feed(n * 0.01, [v](int32_t x, int32_t y) { return x >= 1 && x < 3 && y >= 1 && y < 3 ? v : 700; });
            if (startedAfter < 0 && !g_events.started.empty()) startedAfter = n;
        }
        EXPECT_EQ(startedAfter, c.expectStart);
        if (c.expectStart < 0) {
            EXPECT_TRUE(g_events.started.empty());
            continue;
        }
        EXPECT_EQ(g_events.started, std::vector<bool>{true});
        // The ring filled in the four frames after the start: a stop, automatic.
        ASSERT_EQ(g_events.stopped.size(), 1u);
        EXPECT_TRUE(g_events.stopped[0].second);
        EXPECT_EQ(rig.scanner->StartTime, static_cast<int64_t>(std::llround(c.expectStart * 0.01 * 1e7)));
    }
}

TEST(LineScanner, NoNewTriggerDuringTheTriggerDuration) {
    // The area stays hot; the trigger duration is 0.3 s and a scan takes 4 frames of 10 ms.
    Rig rig(6, 5);
    Listen(*rig.scanner);
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 4, 0.04 + 1e-4, 4, 4, lsmSelfTrigger), S_OK);
    LSSelfTrigger trigger{false, true, 0, 0, 0.3f, 0, 0, 6, 2};
    ASSERT_EQ(rig.scanner->ConfigSelfTrigger(&trigger), S_OK);
    rig.scanner->TriggerHighEnergy = 900;
    ASSERT_EQ(rig.Init(), S_OK);
    std::vector<int32_t> starts;
    for (int32_t n = 0; n < 100; ++n) {
        const size_t before = g_events.started.size();
        rig.Feed(n * 0.01, [](int32_t, int32_t) { return static_cast<int16_t>(1000); });
        if (g_events.started.size() > before) starts.push_back(n);
    }
    // Starts after frame 26, then 30 frames later each time (the first frame at or after
    // start + 0.3 s tests and fires).
    EXPECT_EQ(starts, (std::vector<int32_t>{26, 56, 86}));
    EXPECT_EQ(g_events.stopped.size(), 3u);
}

TEST(LineScanner, StartsAndStopsFromAnotherThreadWhileFramesRun) {
    // Built with -DIMGPROC_TSAN=ON this is the data-race check of the scanner's locking.
    Rig rig(16, 12);
    ASSERT_EQ(rig.scanner->Config(lsTopToBottom, lsTopToBottom, 20, 0.2, 2, 6, lsmSelfTrigger), S_OK);
    LSSelfTrigger trigger{false, true, 0, 0, 0.05f, 0, 0, 16, 4};
    ASSERT_EQ(rig.scanner->ConfigSelfTrigger(&trigger), S_OK);
    ASSERT_EQ(rig.Init(), S_OK);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; !done; ++i) {
            if (i % 3 == 0) rig.scanner->StartScanning(i % 2 == 0 ? 0.1 : 0.0);
            if (i % 3 == 1) rig.scanner->StopScanning();
            if (i % 7 == 0) rig.scanner->ResetPresenting();
            if (i % 5 == 0) rig.scanner->ConfigSelfTrigger(&trigger);
            rig.scanner->SetPlayrate(i % 2 == 0 ? 1.0 : 2.0);
        }
    });
    bool inRing = true;
    for (int32_t n = 0; n < 2000; ++n) {
        rig.Feed(n * 0.01,
                 [n](int32_t, int32_t y) { return static_cast<int16_t>(y < 4 && n % 50 > 40 ? 20000 : 100); });
        CAutoGuard<MUTEX_TYPE> guard(rig.scanner->g_mtx);
        inRing = inRing && rig.scanner->CurrentLine >= 0 && rig.scanner->CurrentLine < rig.scanner->LineCount;
    }
    done = true;
    caller.join();
    EXPECT_TRUE(inRing);
}
