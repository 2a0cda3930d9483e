// Drift runs: the calibrated virtual camera with its thermal drift and its readout's coupling to
// the housing and chip temperatures on, looking at a still scene of known temperatures, streamed
// through the chain for minutes of its frame clock, every temperature image compared with the
// scene. Through the manager the camera runs its flag cycles by itself; through the wrapper the
// wrapper's own flag control starts them. Both clocks are the camera's frame clock, so a run takes
// no real time and is the same every time.
//
// The errors are split by where they fall: around a flag cycle (from the flag's leaving the open
// position to a second after it is open again: the frozen images of the cycle and the first
// second of fresh offsets) and between cycles (every other image from a second after the first
// cycle on, the stalest offsets just before a cycle among them).
#ifndef IMGPROC_TESTS_DRIFTRUN_H
#define IMGPROC_TESTS_DRIFTRUN_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "Imager.h"
#include "OpCorr.h"
#include "OpFlag.h"
#include "Scene.h"
#include "SensorModel.h"
#include "ThermalModel.h"
#include "VirtualCameraRegistry.h"
#include "VirtualStream.h"
#include "support/CalibratedCamera.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

namespace drift {

// Under the sanitizers, whose builds run the chain many times slower, a run covers only the
// first seconds of its scenario: enough for their checks of memory and behaviour, not for the
// figures, which the plain build's full runs hold to their bounds.
constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

// The two streams the runs are made at.
inline const VirtualLayout& Small() { return *FormatFileWriter::Find(160, 121, 120); }
inline const VirtualLayout& Large() { return *FormatFileWriter::Find(640, 481, 30); }

// A room-temperature object beside a hot one, in the range -20..100.
constexpr double kCool = 25.0;
constexpr double kHot = 60.0;
inline Scene Halves() { return Scene::Uniform(kCool).WithBox({0.5, 0.0, 1.0, 1.0}, kHot, kHot); }

struct Scenario {
    const char* name;
    VirtualCamera::Temperatures start;
    ThermalModel::Settings thermal;
    double seconds;
    SensorModel::OffsetCoupling coupling = SensorModel::TypicalCoupling();
};

// Sensor frames of a run of the scenario on this stream: under the sanitizers 15 seconds at
// 160 x 120 and 8 at 640 x 480 at most.
inline uint64_t Frames(const Scenario& s, const VirtualLayout& layout) {
    const double seconds = kSanitized ? std::min(s.seconds, layout.width > 160 ? 8.0 : 15.0) : s.seconds;
    return static_cast<uint64_t>(seconds * layout.rawRate);
}

inline VirtualCamera::Temperatures At(double chip, double flag, double housing) {
    VirtualCamera::Temperatures t;
    t.chip = chip;
    t.flag = flag;
    t.housing = housing;
    return t;
}

// Switched on cold in a room at 22 degrees: the housing warms toward 30 with a time constant of
// two minutes (a real camera's warm-up, a few times faster), the chip, on the housing, toward 5
// degrees above it within a minute.
inline Scenario WarmUp() {
    Scenario s{"warm-up", At(22, 22, 22), {}, 90.0};
    s.thermal.on = true;
    s.thermal.ambient = ThermalModel::Profile::Constant(22.0);
    s.thermal.housingRise = 8.0;
    s.thermal.housingSeconds = 120.0;
    s.thermal.chipRise = ThermalModel::Profile::Constant(5.0);
    s.thermal.chipSeconds = 40.0;
    return s;
}

// A warm camera whose housing goes 5 degrees up over a minute and down again, following its
// surroundings two seconds behind; its cooler holds the chip at 33 degrees.
inline Scenario HousingRamp() {
    Scenario s{"housing ramp", At(33, 25, 25), {}, 140.0};
    s.thermal.on = true;
    s.thermal.ambient = ThermalModel::Profile{{{10.0, 17.0}, {70.0, 22.0}, {130.0, 17.0}}};
    s.thermal.housingRise = 8.0;
    s.thermal.housingSeconds = 2.0;
    s.thermal.chipShare = 0.0;
    s.thermal.chipRise = ThermalModel::Profile::Constant(33.0);
    return s;
}

// The housing still at 25 degrees and the chip's cooler moving it 3 degrees up over a minute and
// down again.
inline Scenario ChipRamp() {
    Scenario s{"chip ramp", At(33, 25, 25), {}, 140.0};
    s.thermal.on = true;
    s.thermal.ambient = ThermalModel::Profile::Constant(17.0);
    s.thermal.housingRise = 8.0;
    s.thermal.chipShare = 0.0;
    s.thermal.chipRise = ThermalModel::Profile{{{10.0, 33.0}, {70.0, 36.0}, {130.0, 33.0}}};
    s.thermal.chipSeconds = 2.0;
    return s;
}

// Worst and mean absolute error and the mean error (bias) over the images of a part of the run.
struct Errors {
    double worst = 0;
    double meanAbs = 0;
    double bias = 0;
    size_t images = 0;
};

struct Summary {
    Errors between;
    Errors around;
    int cycles = 0;

    std::string Text() const {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%d flag cycles; between them worst %.3f, mean %.3f, bias %+.3f (%zu images); around them "
                      "worst %.3f, mean %.3f, bias %+.3f (%zu images)",
                      cycles, between.worst, between.meanAbs, between.bias, between.images, around.worst,
                      around.meanAbs, around.bias, around.images);
        return text;
    }
};

// The errors of every temperature image of a run, and the flag cycles they fall around. The
// scene's temperatures lie on the tenths of a degree that the images hold, so that an error is a
// whole number of tenths.
class ErrorLog {
public:
    ErrorLog(const CalibrationSet& set, const Scene& scene) {
        for (int32_t y = 0; y < set.Height(); ++y)
            for (int32_t x = 0; x < set.Width(); ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(set.Width()) + static_cast<size_t>(x);
                const double tenths = scene.Temperature({x, y, set.Width(), set.Height(), 0.0}) * 10.0;
                if (std::fabs(tenths - std::round(tenths)) > 1e-9) throw std::runtime_error("not a scene in tenths");
                m_scene.push_back(static_cast<int32_t>(std::round(tenths)) + 1000);
                m_good.push_back(set.IsDead(i) ? 0 : 1);
            }
        m_goodCount = static_cast<double>(m_good.size() - set.DeadPixels().size());
    }

    // A temperature image in tenths of a degree with an offset of 1000.
    void Add(double seconds, const uint16_t* image) {
        int32_t worst = 0;
        int64_t sumAbs = 0, sum = 0;
        for (size_t i = 0; i < m_good.size(); ++i) {
            const int32_t e = (static_cast<int32_t>(image[i]) - m_scene[i]) * m_good[i];
            worst = std::max(worst, std::abs(e));
            sumAbs += std::abs(e);
            sum += e;
        }
        m_images.push_back({seconds, 0.1 * worst, 0.1 * static_cast<double>(sumAbs) / m_goodCount,
                            0.1 * static_cast<double>(sum) / m_goodCount});
    }

    // The camera's flag at a frame of this time; a cycle is from its leaving the open position to
    // its being open again.
    void Flag(double seconds, bool open) {
        if (!open && (m_cycles.empty() || m_cycles.back().open >= 0)) m_cycles.push_back({seconds, -1});
        if (open && !m_cycles.empty() && m_cycles.back().open < 0) m_cycles.back().open = seconds;
    }

    Summary Summarise(double aroundSeconds = 1.0) const {
        Summary s;
        if (m_cycles.empty() || m_cycles.front().open < 0) return s;
        // Before the first cycle has been over for a while the images show the sensor without
        // offsets (a camera run for the first time has none stored).
        const double from = m_cycles.front().open + aroundSeconds;
        for (const Cycle& c : m_cycles) s.cycles += c.open >= 0 ? 1 : 0;
        for (const Image& image : m_images) {
            if (image.seconds < from) continue;
            bool around = false;
            for (const Cycle& c : m_cycles)
                around = around ||
                         (image.seconds >= c.closing && (c.open < 0 || image.seconds <= c.open + aroundSeconds));
            Errors& e = around ? s.around : s.between;
            e.worst = std::max(e.worst, image.worst);
            e.meanAbs += image.meanAbs;
            e.bias += image.bias;
            ++e.images;
        }
        for (Errors* e : {&s.between, &s.around})
            if (e->images > 0) {
                e->meanAbs /= static_cast<double>(e->images);
                e->bias /= static_cast<double>(e->images);
            }
        return s;
    }

private:
    struct Image {
        double seconds;
        double worst;
        double meanAbs;
        double bias;
    };
    struct Cycle {
        double closing;
        double open;  // -1 while the flag is not open again
    };
    // Per pixel: the scene's temperature as the images encode it, and 1 for a good pixel, 0 for a
    // dead one.
    std::vector<int32_t> m_scene;
    std::vector<int32_t> m_good;
    double m_goodCount;
    std::vector<Image> m_images;
    std::vector<Cycle> m_cycles;
};

// The chain's millisecond clock, which the runs advance with the camera's frames.
inline uint32_t g_clockMs = 0;
inline uint32_t Clock() { return g_clockMs; }
inline void SetClock(int64_t timestamp) { g_clockMs = static_cast<uint32_t>(100000 + timestamp / 10000); }

inline void Drift(VirtualCamera& camera, SensorModel& sensor, const Scenario& s) {
    sensor.SetScene(Halves());
    sensor.SetOffsetCoupling(s.coupling);
    camera.SetTemperatures(s.start);
    camera.SetThermalDrift(s.thermal);
}

// Through the manager, with the camera's own flag cycles every five seconds.
inline Summary ThroughManager(const VirtualLayout& layout, const Scenario& s, bool forecast = true) {
    constexpr uint32_t kFlagPeriodSeconds = 5;
    CalibratedCamera c(layout);
    if (c.SetUp(-20, 100) != 0) throw std::runtime_error("cannot set the camera up");
    static_cast<OpCorr*>(c.ip.Operations[opCorr])->Clock = Clock;
    static_cast<OpFlag*>(c.ip.Operations[opFlag])->SetFlagForecast(forecast);
    Drift(*c.camera, c.sensor, s);
    ErrorLog log(c.set, c.sensor.GetScene());
    std::vector<uint16_t> image(static_cast<size_t>(c.Width()) * static_cast<size_t>(c.Height()));
    const uint64_t frames = Frames(s, layout);
    for (uint64_t k = 0; k < frames; ++k) {
        // A first flag cycle at once, then the camera's own from a second on.
        if (k == 5) c.ip.StartFlag();
        if (k == static_cast<uint64_t>(layout.rawRate))
            c.camera->SetAutoFlagPeriod(kFlagPeriodSeconds * static_cast<uint32_t>(layout.rawRate));
        SetClock(static_cast<int64_t>(k) * 10000000 / layout.rawRate);
        c.Feed();
        const double seconds = c.lastTimestamp * 1e-7;
        const bool open = c.ip.Global.FlagState == fsFlagOpen;
        log.Flag(seconds, open);
        // Without the wrapper's freeze the chain passes the flag image on while the flag is in
        // view: only the open-flag images show the scene.
        if (!open) continue;
        if (c.ip.GetCurrentBuffer(ipdtTemp, static_cast<int32_t>(image.size() * 2), image.data()) != 0)
            throw std::runtime_error("no temperature image");
        log.Add(seconds, image.data());
    }
    return log.Summarise();
}

// The wrapper's images go to the run that is being made.
inline ErrorLog* g_wrapperLog = nullptr;
inline double g_wrapperSeconds = 0;
inline void OnWrapperFrame(uint16_t* image, uint32_t, uint32_t) {
    if (g_wrapperLog != nullptr) g_wrapperLog->Add(g_wrapperSeconds, image);
}

// Through the wrapper, which starts the flag cycles itself.
inline Summary ThroughWrapper(const VirtualLayout& layout, const Scenario& s, bool forecast = true) {
    constexpr uint32_t kSerial = 30433;
    TempDir dir;
    const CalibrationSet set(kSerial, layout.width, layout.height);
    if (!set.Write(dir.Path())) throw std::runtime_error("cannot write the calibration set");
    ScopedVirtualCamera camera(kSerial, 21, 2213);
    VirtualStream stream(camera.Get(), layout);
    SensorModel sensor(set);
    sensor.Attach(stream);
    Drift(*camera, sensor, s);
    calorix::ImagerSetup setup;
    setup.configDirectory = setup.caliDirectory = setup.applDirectory = dir.Path();
    setup.clock = Clock;
    SetClock(0);
    calorix::Imager imager(kSerial, static_cast<uint32_t>(layout.rawWidth), static_cast<uint32_t>(layout.rawHeight),
                           static_cast<uint32_t>(layout.rawRate), CalibrationSet::Fov, -20.0f, 100.0f, setup);
    if (!imager.isReady()) throw std::runtime_error("the wrapper is not ready");
    static_cast<OpCorr*>(imager.processing()->Operations[opCorr])->Clock = Clock;
    static_cast<OpFlag*>(imager.processing()->Operations[opFlag])->SetFlagForecast(forecast);
    ErrorLog log(set, sensor.GetScene());
    g_wrapperLog = &log;
    imager.setFrameCallback(OnWrapperFrame);
    std::vector<uint16_t> raw(stream.RawWords());
    const uint64_t frames = Frames(s, layout);
    for (uint64_t k = 0; k < frames; ++k) {
        const VirtualStream::FrameInfo info = stream.NextFrame(raw.data());
        SetClock(info.timestamp);
        g_wrapperSeconds = info.timestamp * 1e-7;
        imager.process(reinterpret_cast<unsigned char*>(raw.data()));
        log.Flag(g_wrapperSeconds, camera->FlagState() == fsFlagOpen);
    }
    g_wrapperLog = nullptr;
    return log.Summarise();
}

// Worst and mean absolute error, degrees C, that a run may show between and around the cycles.
struct Bounds {
    double betweenWorst;
    double betweenMean;
    double aroundWorst;
    double aroundMean;
};

// A scenario on a stream, and its bounds: a case of a parameterised test.
struct Case {
    std::string name;
    Scenario (*scenario)();
    const VirtualLayout& (*layout)();
    Bounds bounds;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
inline std::string CaseName(const ::testing::TestParamInfo<Case>& i) { return i.param.name; }

// Reports the run and holds it to its case's bounds; a run cut short under the sanitizers is not
// the whole scenario's, and only its worst errors are held.
inline void ExpectWithinBounds(const char* path, const Case& c, const Summary& s) {
    std::printf("%s through the %s: %s\n", c.name.c_str(), path, s.Text().c_str());
    EXPECT_GE(s.cycles, kSanitized ? 1 : 15);
    EXPECT_LE(s.between.worst, c.bounds.betweenWorst) << s.Text();
    EXPECT_LE(s.around.worst, c.bounds.aroundWorst) << s.Text();
    if (kSanitized) return;
    EXPECT_LE(s.between.meanAbs, c.bounds.betweenMean) << s.Text();
    EXPECT_LE(s.around.meanAbs, c.bounds.aroundMean) << s.Text();
}

}  // namespace drift

#endif
