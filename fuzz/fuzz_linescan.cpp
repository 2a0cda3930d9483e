// Line scanning: arbitrary configurations (lines, scan times, bands, orientations and modes,
// trigger settings and areas, play rates), starts, stops, resets, re-initialisations and changes
// of the input's size between frames of arbitrary values and time stamps must never read or
// write outside the ring or the images, divide by zero or loop without end.
//
// The oracle is a fresh build: after that sequence the
// scanner is initialised once more and then runs beside one built fresh with the final settings,
// both brought to the same scan state (stopped, ring cleared), on the same frames, starts, stops
// and settings; every output pixel and every callback must be the same. A Config given to the
// used scanner only in that phase must change nothing, since it waits for the next Init.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBytes.h"
#include "OpDev.h"
#include "OpLScan.h"
#include "TempTable.h"

namespace {

// Runs an OpLinescanner behind an OpDevice on one energy image that is refilled for each frame.
// The input first fixes the geometry, the table choice, the scan configuration and the trigger;
// after that an action byte per frame decides which scanner methods are called before the image is
// processed. Reader turns input bytes into these values, and the temperature table is built once
// and shared by later inputs. After each frame the scanner's current line must lie within its line
// count.
struct Reader : FuzzBytes {
    using FuzzBytes::FuzzBytes;
    // Any bit pattern: NaN, infinities and denormals included.
    double Double() {
        const uint64_t bits = static_cast<uint64_t>(Word()) << 32 | Word();
        double v;
        // Copying the bytes keeps the bit pattern; a cast would convert the integer's value and
        // could never give a NaN.
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    float Float() {
        const uint32_t bits = Word();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

// A table of the -20..100 range, so that trigger temperatures can have energies.
TempTable* Table() {
    static TempTable* table = [] {
        auto* t = new TempTable(19384);
        TempTableParams p{};
        p.T1 = 20;
        p.T3 = 100;
        p.E1 = 2000;
        p.E3 = 6000;
        p.Lambda = 9.5;
        t->CreatePrimaryTable(&p, -20, 100, false);
        return t;
    }();
    return table;
}

struct Configuration {
    LSOrientation scan, present;
    uint32_t lines;
    double scanTime;
    uint32_t first, last;
    LSMode mode;
};

Configuration ReadConfiguration(Reader& in) {
    Configuration c{};
    c.scan = static_cast<LSOrientation>(in.Byte() % 5);
    c.present = static_cast<LSOrientation>(in.Byte() % 5);
    c.lines = in.Byte() % 2 == 0 ? in.Word() : in.Byte();
    c.scanTime = in.Byte() % 2 == 0 ? in.Double() : (in.Byte() + 1) * 0.01;
    c.first = in.Byte() % 2 == 0 ? in.Word() : in.Byte() % 40;
    c.last = in.Byte() % 2 == 0 ? in.Word() : in.Byte() % 40;
    c.mode = static_cast<LSMode>(in.Byte() % 4);
    return c;
}

LSSelfTrigger ReadTrigger(Reader& in) {
    LSSelfTrigger t{};
    const uint8_t flags = in.Byte();
    t.TriggerLow = (flags & 1) != 0;
    t.TriggerHigh = (flags & 2) != 0;
    t.TriggerLowTemp = (flags & 4) != 0 ? in.Word() : 1000u + in.Byte() * 4;
    t.TriggerHighTemp = (flags & 8) != 0 ? in.Word() : 1000u + in.Byte() * 4;
    t.TriggerDuration = (flags & 16) != 0 ? in.Float() : in.Byte() * 0.01f;
    t.left = static_cast<int32_t>(in.Word());
    t.top = static_cast<int8_t>(in.Byte());
    t.right = static_cast<int8_t>(in.Byte());
    t.bottom = static_cast<int32_t>(in.Word());
    return t;
}

// The callbacks of each scanner (by imager index: 0 the used one, 1 the fresh one).
struct Event {
    int kind;  // 0 started, 1 stopped, 2 time
    int32_t line;
    bool flag;
    double seconds;
    bool operator==(const Event& o) const {
        // A time that is NaN for one is NaN for the other.
        const bool sameTime = seconds == o.seconds || (std::isnan(seconds) && std::isnan(o.seconds));
        return kind == o.kind && line == o.line && flag == o.flag && sameTime;
    }
};
std::vector<Event> g_events[2];
void OnStarted(uint16_t i, bool triggered) { g_events[i].push_back({0, 0, triggered, 0}); }
void OnStopped(uint16_t i, int32_t line, bool automatic) { g_events[i].push_back({1, line, automatic, 0}); }
void OnTime(uint16_t i, double seconds) { g_events[i].push_back({2, 0, false, seconds}); }

struct Scanner {
    Scanner(uint16_t index, TempTable** table, int32_t width, int32_t height)
        : global{}, device(nullptr, opDevice, L"# Device", &global) {
        global.ImgIndex = index;
        scanner = std::make_unique<OpLinescanner>(&device, opLScan, L"# Linescanning", &global, table);
        scanner->SetCallback_OnLinescanningStarted(OnStarted);
        scanner->SetCallback_OnLinescanningStopped(OnStopped);
        scanner->SetCallback_OnLinescanningTime(OnTime);
        NewInput(width, height);
    }
    ~Scanner() {
        scanner.reset();
        OpBase::ReleaseBuffer(&input);
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    void NewInput(int32_t width, int32_t height) {
        OpBase::ReleaseBuffer(&input);
        FrameConfig fc{width, height, 16, 83333};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
    }
    void Init() { device.InitStart(&input); }
    void Frame(int64_t timestamp, int16_t base, uint8_t slope) {
        auto* image = reinterpret_cast<int16_t*>(input->data);
        const auto pixels = static_cast<size_t>(input->config->Size);
        for (size_t i = 0; i < pixels; ++i) image[i] = static_cast<int16_t>(base + static_cast<int16_t>(i * slope));
        input->metadata->Timestamp = timestamp;
        device.Process();
        Check(scanner->LineCount <= 0 || (scanner->CurrentLine >= 0 && scanner->CurrentLine < scanner->LineCount));
    }

    GlobalVars global;
    OpDevice device;
    std::unique_ptr<OpLinescanner> scanner;
    ProcessingBuffer* input = nullptr;
};

bool SameOutput(const OpLinescanner& a, const OpLinescanner& b) {
    const BufferConfig& ca = *a.Buffer->config;
    const BufferConfig& cb = *b.Buffer->config;
    return ca.Width == cb.Width && ca.Height == cb.Height && ca.ImageSize == cb.ImageSize &&
           std::memcmp(a.Buffer->data, b.Buffer->data, static_cast<size_t>(std::max(ca.ImageSize, 0))) == 0;
}

// The settings the used scanner holds, as its setters were given them.
struct Settings {
    bool configured = false;
    Configuration config{};
    bool triggered = false;
    LSSelfTrigger trigger{};
    bool rated = false;
    double playrate = 1.0;
    // The latest valid scan time, from Config or StartScanning: the one the next Init sets up.
    double scanTime = 1.0;
};

bool ValidScanTime(double t) { return t >= OpLinescanner::MinScanTime && t <= OpLinescanner::MaxScanTime; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    g_events[0].clear();
    g_events[1].clear();
    TempTable* table = in.Byte() % 2 == 0 ? Table() : nullptr;
    Scanner used(0, &table, in.Byte() % 41, in.Byte() % 31);
    Settings settings;
    auto configure = [&](OpLinescanner& s) {
        const Configuration c = ReadConfiguration(in);
        if (s.Config(c.scan, c.present, c.lines, c.scanTime, c.first, c.last, c.mode) != S_OK) return;
        settings.configured = true;
        settings.config = c;
        settings.scanTime = c.scanTime;
    };
    auto start = [&](Scanner& s, double scanTime) {
        s.scanner->StartScanning(scanTime);
        if (ValidScanTime(scanTime)) settings.scanTime = scanTime;
    };
    configure(*used.scanner);
    used.Init();

    // Any sequence of settings, scans and frames.
    int64_t timestamp = static_cast<int64_t>(in.Word());
    const int frames = in.Byte() % 48;
    for (int n = 0; n < frames && in.Left() > 0; ++n) {
        const uint8_t action = in.Byte();
        if ((action & 1) != 0) start(used, (action & 2) != 0 ? in.Double() : 0.0);
        if ((action & 4) != 0) used.scanner->StopScanning();
        if ((action & 8) != 0) used.scanner->ResetPresenting();
        if ((action & 16) != 0) {
            switch (in.Byte() % 4) {
                case 0:
                    used.scanner->ActionAfterNewTempTable();
                    break;
                case 1:
                    settings.trigger = ReadTrigger(in);
                    settings.triggered = true;
                    used.scanner->ConfigSelfTrigger(&settings.trigger);
                    break;
                case 2:
                    settings.playrate = in.Byte() % 4 == 0 ? in.Double() : 0.25 * (1 + in.Byte() % 8);
                    settings.rated = true;
                    used.scanner->SetPlayrate(settings.playrate);
                    break;
                default:
                    // A new input size, for which the chain is initialised before its next frame.
                    used.NewInput(in.Byte() % 41, in.Byte() % 31);
                    used.Init();
                    break;
            }
        }
        // A new configuration, now and then without an Init before the next frame.
        if ((action & 32) != 0) {
            configure(*used.scanner);
            if (in.Byte() % 2 == 0) used.Init();
        }
        // Mostly a steady clock, sometimes a jump either way.
        timestamp += (action & 64) != 0 ? static_cast<int64_t>(static_cast<int32_t>(in.Word())) * 1000 : 83333;
        used.Frame(timestamp, static_cast<int16_t>(in.Byte() << 8 | in.Byte()), in.Byte());
    }

    // The final settings in a scanner built fresh; both initialised, stopped and cleared.
    Scanner fresh(1, &table, used.input->config->Width, used.input->config->Height);
    if (settings.configured) {
        const Configuration& c = settings.config;
        Check(fresh.scanner->Config(c.scan, c.present, c.lines, settings.scanTime, c.first, c.last, c.mode) == S_OK);
    }
    if (settings.triggered) fresh.scanner->ConfigSelfTrigger(&settings.trigger);
    if (settings.rated) fresh.scanner->SetPlayrate(settings.playrate);
    used.Init();
    fresh.Init();
    Scanner* both[] = {&used, &fresh};
    for (Scanner* s : both) {
        s->scanner->StopScanning();
        s->scanner->ResetPresenting();
    }
    // The frame of the reset, then one that gives both the frame's time.
    for (int k = 0; k < 2; ++k) {
        timestamp += 83333;
        for (Scanner* s : both) s->Frame(timestamp, 0, 1);
    }
    g_events[0].clear();
    g_events[1].clear();
    Check(SameOutput(*used.scanner, *fresh.scanner));

    // Side by side.
    for (int n = 0; n < 64 && in.Left() > 0; ++n) {
        const uint8_t action = in.Byte();
        if ((action & 1) != 0) {
            const double scanTime = (action & 2) != 0 ? (in.Byte() + 1) * 0.01 : 0.0;
            for (Scanner* s : both) start(*s, scanTime);
        }
        if ((action & 4) != 0)
            for (Scanner* s : both) s->scanner->StopScanning();
        if ((action & 8) != 0)
            for (Scanner* s : both) s->scanner->ResetPresenting();
        if ((action & 16) != 0) {
            const LSSelfTrigger t = ReadTrigger(in);
            for (Scanner* s : both) s->scanner->ConfigSelfTrigger(&t);
        }
        // Held by the used scanner until an Init that does not come.
        if ((action & 32) != 0) {
            const Configuration c = ReadConfiguration(in);
            used.scanner->Config(c.scan, c.present, c.lines, c.scanTime, c.first, c.last, c.mode);
        }
        timestamp += (action & 64) != 0 ? (in.Byte() + 1) * 10000 : 83333;
        const auto base = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
        const uint8_t slope = in.Byte();
        for (Scanner* s : both) s->Frame(timestamp, base, slope);
        Check(SameOutput(*used.scanner, *fresh.scanner));
        Check(g_events[0] == g_events[1]);
    }
    return 0;
}
