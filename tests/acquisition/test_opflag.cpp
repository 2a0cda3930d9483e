// Shutter flag control in a small chain: device root, flag operation, pixel correction below it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "Cali.h"
#include "ImagerHID.h"
#include "OpCorr.h"
#include "OpDev.h"
#include "OpFlag.h"
#include "support/InChild.h"
#include "support/TempDir.h"

namespace {

std::vector<uint16_t> g_errors;
void RecordError(uint16_t, uint16_t code) { g_errors.push_back(code); }

struct StateChange {
    TFlagState state;
    int32_t frames;
};
std::vector<StateChange> g_changes;
void RecordState(uint16_t, TFlagState state, double, int32_t frames) { g_changes.push_back({state, frames}); }

using Image = std::vector<uint16_t>;

class FlagChain {
public:
    FlagChain(const TempDir& dir, int32_t width = 8, int32_t height = 4, uint16_t flagCycles = 10, int32_t serial = 0)
        : width(width), height(height), directory(dir.WidePath()) {
        g_errors.clear();
        g_changes.clear();
        global.SerialNumber = serial;
        global.ConfigDirectory = &directory[0];
        global.CaliDirectory = &directory[0];
        global.OnError = RecordError;
        cali.Main->FlagCycles = flagCycles;
        cali.Main->FlagCycles_Ignore = 2;
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtNone);
        // At the calibration's chip temperature, so that the correction reports no difference.
        input->metadata->TempChip = input->metadata->TempFlag = input->metadata->TempBox = 35.0f;
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        flag = std::make_unique<OpFlag>(device.get(), opFlag, L"# Flag", &global, &cali);
        corr = std::make_unique<OpCorr>(flag.get(), opCorr, L"# Correction", &global, nullptr);
        EXPECT_EQ(device->InitStart(&input), S_OK);
        EXPECT_EQ(flag->pCorr, corr.get());
        flag->SetCallback_OnFlagState(RecordState);
    }
    ~FlagChain() {
        Destroy();
        OpBase::ReleaseBuffer(&input);
        delete[] global.MissingCaliFilename;
    }
    // Ends the chain as the manager does, which writes the offset file.
    void Destroy() {
        corr.reset();
        flag.reset();
        device.reset();
    }
    int32_t Pixels() const { return width * height; }

    int32_t Feed(TFlagState state, const Image& image) {
        std::memcpy(input->data, image.data(), image.size() * sizeof(uint16_t));
        input->metadata->FlagState = state;
        input->metadata->Counter = ++counter;
        input->metadata->CounterHW = counter + 1000;
        return flag->Processing();
    }
    int32_t Feed(TFlagState state, uint16_t value) { return Feed(state, Uniform(value)); }
    // A closed phase of `closed` frames of `flagImage`, then `open` frames of `scene`.
    void Cycle(int closed, const Image& flagImage, int open, const Image& scene) {
        for (int k = 0; k < closed; ++k) Feed(fsFlagClose, flagImage);
        for (int k = 0; k < open; ++k) Feed(fsFlagOpen, scene);
    }
    Image Uniform(uint16_t value) const { return Image(static_cast<size_t>(Pixels()), value); }
    Image Out() const {
        const auto* p = reinterpret_cast<const uint16_t*>(flag->Buffer->data);
        return Image(p, p + Pixels());
    }

    int32_t width;
    int32_t height;
    std::wstring directory;
    GlobalVars global{};
    ConfigCali cali;
    ProcessingBuffer* input = nullptr;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<OpFlag> flag;
    std::unique_ptr<OpCorr> corr;
    uint32_t counter = 0;
};

// A fixed pattern: every pixel its own offset.
Image Pattern(int32_t pixels, uint16_t base) {
    Image image(static_cast<size_t>(pixels));
    for (int32_t i = 0; i < pixels; ++i) image[static_cast<size_t>(i)] = static_cast<uint16_t>(base + 37 * i);
    return image;
}

Image Minus(const Image& a, const Image& b) {
    Image d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = static_cast<uint16_t>(a[i] - b[i]);
    return d;
}

Image Plus(const Image& a, int32_t v) {
    Image d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = static_cast<uint16_t>(a[i] + v);
    return d;
}

}  // namespace

TEST(OpFlagTest, ClosedPhaseSkipsTheIgnoredFramesAndAveragesTheRest) {
    TempDir dir;
    FlagChain chain(dir);
    const Image flagImage = Pattern(chain.Pixels(), 4000);
    const Image scene = Pattern(chain.Pixels(), 9000);

    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), scene);  // no offsets yet

    // 10 closed frames: the first two (values far off) are skipped and leave the previous image
    // in the output, the other 8 average to flagImage + 7.
    for (int k = 0; k < 2; ++k) {
        chain.Feed(fsFlagClose, chain.Uniform(60000));
        EXPECT_EQ(chain.Out(), scene);
    }
    for (int k = 0; k < 8; ++k) {
        chain.Feed(fsFlagClose, Plus(flagImage, 2 * k));
        EXPECT_EQ(chain.Out(), Plus(flagImage, 2 * k));  // the flag image passes unchanged
    }
    EXPECT_EQ(chain.flag->iOffsCount, 8);
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), Minus(scene, Plus(flagImage, 7)));
    EXPECT_EQ(chain.flag->iOffsCount, 0);
    EXPECT_EQ(chain.flag->m_FlagIgnore, 2);
    EXPECT_TRUE(g_errors.empty());

    // A closed phase of 5 frames still skips 2 but makes the next phase skip only 1.
    chain.Cycle(2, chain.Uniform(60000), 0, scene);
    chain.Cycle(3, flagImage, 1, scene);
    EXPECT_EQ(chain.Out(), Minus(scene, flagImage));
    EXPECT_EQ(chain.flag->m_FlagIgnore, 1);
    chain.Cycle(1, chain.Uniform(60000), 0, scene);
    chain.Cycle(1, Plus(flagImage, 20), 1, scene);
    EXPECT_EQ(chain.Out(), Minus(scene, Plus(flagImage, 20)));

    // Every change was reported with the camera frames since the change before.
    ASSERT_EQ(g_changes.size(), 6u);
    EXPECT_EQ(g_changes[0].state, fsFlagClose);
    EXPECT_EQ(g_changes[0].frames, 1002);  // the first change counts from 0
    EXPECT_EQ(g_changes[1].state, fsFlagOpen);
    EXPECT_EQ(g_changes[1].frames, 10);
    EXPECT_EQ(g_changes[3].frames, 5);
    EXPECT_EQ(g_changes[5].frames, 2);
}

// The offsets are the integer parts of the means, also for the largest sums a closed phase can
// reach and for sums on either side of a whole multiple of the frame count.
TEST(OpFlagTest, OffsetsAreTheIntegerPartsOfTheMeans) {
    TempDir dir;
    FlagChain chain(dir);
    for (const uint32_t n : {1u, 3u, 7u, 1000u, 59999u, static_cast<uint32_t>(OpFlag::MaxAveragedFrames)}) {
        chain.Cycle(3, chain.Uniform(100), 0, {});
        ASSERT_GT(chain.flag->iOffsCount, 0);
        std::vector<uint32_t> sums;
        for (const uint32_t mean : {0u, 1u, 2u, 4097u, 32767u, 32768u, 65534u, 65535u}) {
            sums.push_back(mean * n);
            if (mean > 0) sums.push_back(mean * n - 1);
            sums.push_back(mean * n + n - 1);
        }
        sums.resize(static_cast<size_t>(chain.Pixels()), 12345u * n + n / 2);
        chain.flag->aFlagObj.Sum = sums;
        chain.flag->iOffsCount = static_cast<int32_t>(n);
        chain.Feed(fsFlagOpen, 0);
        for (size_t i = 0; i < sums.size(); ++i)
            EXPECT_EQ(chain.flag->aFlagObj.Offset[i], sums[i] / n) << sums[i] << " / " << n;
    }
}

TEST(OpFlagTest, ResetFlagClearsTheOffsetsAtTheNextOpenFrame) {
    TempDir dir;
    FlagChain chain(dir);
    const Image scene = Pattern(chain.Pixels(), 9000);
    chain.Cycle(4, chain.Uniform(500), 1, scene);
    EXPECT_EQ(chain.Out(), Plus(scene, -500));
    EXPECT_EQ(chain.flag->ResetFlag(), S_OK);
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), scene);
}

TEST(OpFlagTest, OpeningWithNothingAveragedReports513AndKeepsTheOffsets) {
    TempDir dir;
    FlagChain chain(dir);
    const Image scene = Pattern(chain.Pixels(), 9000);
    const Image flagImage = Pattern(chain.Pixels(), 3000);
    chain.Cycle(10, flagImage, 1, scene);
    const Image expected = Minus(scene, flagImage);
    ASSERT_EQ(chain.Out(), expected);

    // Only the two skipped frames, then open.
    chain.Cycle(2, chain.Uniform(100), 1, scene);
    EXPECT_EQ(g_errors, std::vector<uint16_t>{OpFlag::ErrorNoFlagAverage});
    EXPECT_EQ(chain.Out(), expected);

    // Moving and opening again without closing.
    chain.Feed(fsFlagOpening, scene);
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(chain.Out(), expected);
}

TEST(OpFlagTest, ClosedPhaseThatBrokeOffLeavesNoSumsInTheOffsets) {
    TempDir dir;
    FlagChain chain(dir);
    const Image scene = Pattern(chain.Pixels(), 9000);
    const Image flagImage = Pattern(chain.Pixels(), 3000);
    chain.Cycle(10, flagImage, 1, scene);
    // Two frames summed after the two skipped ones, the flag moves, and the next closed phase
    // opens after its skipped frames.
    chain.Cycle(4, chain.Uniform(100), 0, scene);
    chain.Feed(fsFlagOpening, scene);
    chain.Cycle(2, chain.Uniform(100), 1, scene);
    EXPECT_EQ(g_errors, std::vector<uint16_t>{OpFlag::ErrorNoFlagAverage});
    EXPECT_EQ(chain.Out(), Minus(scene, flagImage));
}

TEST(OpFlagTest, OpeningWithNothingAveragedAppliesNoForecast) {
    TempDir dir;
    FlagChain chain(dir);
    const Image scene = Pattern(chain.Pixels(), 9000);
    // Cycles with a drift of 40 counts each arm the forecast.
    for (int c = 0; c < 4; ++c) chain.Cycle(10, chain.Uniform(static_cast<uint16_t>(1000 + 40 * c)), 300, scene);
    ASSERT_GT(chain.flag->m_ForecastCycles, 2);
    const Image before = chain.Out();

    // A cycle that measured nothing: the offsets neither move by the forecast nor by the
    // offsets that the drift fields held while the flag was closed.
    chain.Cycle(2, chain.Uniform(7000), 1, scene);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(chain.Out(), before);
    for (int k = 0; k < 400; ++k) chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), before);
}

TEST(OpFlagTest, RequestedFlagCycleThatDoesNotStartReports512Once) {
    TempDir dir;
    FlagChain chain(dir);
    ASSERT_EQ(chain.flag->StartFlag(), S_OK);
    for (int k = 0; k < 99; ++k) chain.Feed(fsFlagOpen, 100);
    EXPECT_TRUE(g_errors.empty());
    chain.Feed(fsFlagOpen, 100);
    EXPECT_EQ(g_errors, std::vector<uint16_t>{OpFlag::ErrorFlagTimeout});
    for (int k = 0; k < 300; ++k) chain.Feed(fsFlagOpen, 100);
    EXPECT_EQ(g_errors.size(), 1u);

    // A cycle that starts on the 100th frame is in time.
    chain.flag->StartFlag();
    for (int k = 0; k < 99; ++k) chain.Feed(fsFlagOpen, 100);
    chain.Feed(fsFlagClosing, 100);
    for (int k = 0; k < 300; ++k) chain.Feed(fsFlagClosing, 100);
    EXPECT_EQ(g_errors.size(), 1u);
}

TEST(OpFlagTest, WithoutCameraFlagCyclesTheHostDrivesTheState) {
    TempDir dir;
    FlagChain chain(dir, 8, 4, 0);
    chain.flag->StartFlag();
    for (int k = 0; k < 150; ++k) chain.Feed(fsFlagOpen, 100);
    EXPECT_TRUE(g_errors.empty());

    // The frames' own state is not used.
    ASSERT_EQ(chain.flag->SetFlag(fsFlagClose), S_OK);
    for (int k = 0; k < 5; ++k) chain.Feed(fsFlagOpen, 700);
    chain.flag->SetFlag(fsFlagOpen);
    chain.Feed(fsFlagClose, 1000);
    EXPECT_EQ(chain.Out(), chain.Uniform(300));
    TFlagState state = fsError;
    EXPECT_EQ(chain.flag->GetFlag(&state), S_OK);
    EXPECT_EQ(state, fsFlagOpen);
    EXPECT_EQ(chain.flag->GetFlag(nullptr), E_POINTER);
}

// Pixels drifting by +16, -16, +3 and 0 counts per cycle of 1024 frames.
struct ForecastCase {
    const char* name;
    std::vector<int16_t> drifts;  // repeated over the image
    bool applied;
};

TEST(OpFlagTest, ForecastSpreadsThePredictedDriftOverTheCycle) {
    const std::vector<ForecastCase> cases = {
        {"mixed drifts", {16, -16, 3, 0}, true},
        {"mean absolute drift 2 or less", {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const ForecastCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FlagChain chain(dir);
        const size_t n = static_cast<size_t>(chain.Pixels());
        const Image scene = Pattern(chain.Pixels(), 9000);
        auto drift = [&](size_t i) { return c.drifts[i % c.drifts.size()]; };
        auto flagImage = [&](int cycle) {
            Image image = Pattern(chain.Pixels(), 2000);
            for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint16_t>(image[i] + cycle * drift(i));
            return image;
        };
        chain.Feed(fsFlagOpen, scene);  // the correction's first gain computation restarts the count
        // Openings 1024 frames apart: 10 closed frames and 1014 open ones per cycle.
        for (int cycle = 0; cycle < 3; ++cycle) chain.Cycle(10, flagImage(cycle), 1014, scene);
        chain.Cycle(10, flagImage(3), 1, scene);
        ASSERT_EQ(chain.flag->m_ForecastCycles, 4);

        const Image measured = flagImage(3);
        EXPECT_EQ(chain.Out(), Minus(scene, measured));
        EXPECT_EQ(chain.flag->aFlagObj.Drift[0], 16);
        EXPECT_EQ(chain.flag->aFlagObj.StepFrames[0], 76);  // 1024 x 6 / 5 = 1228, over 16 steps
        if (c.applied) {
            EXPECT_EQ(chain.flag->aFlagObj.Drift[1], -16);
            EXPECT_EQ(chain.flag->aFlagObj.StepFrames[1], 76);
            EXPECT_EQ(chain.flag->aFlagObj.Drift[2], 0);  // 3 counts are not forecast
            EXPECT_EQ(chain.flag->m_DriftMeanAbs, 8);
        }

        // The offset moves one count toward the prediction every 76 frames, counting from the
        // opening frame.
        for (int frame = 1; frame <= 1013; ++frame) {
            chain.Feed(fsFlagOpen, scene);
            const Image out = chain.Out();
            const int steps = c.applied ? (frame + 1) / 76 : 0;
            for (size_t i = 0; i < n; ++i) {
                const int d = drift(i);
                const int moved = d > 3 ? steps : (d < -3 ? -steps : 0);
                ASSERT_EQ(out[i], static_cast<uint16_t>(scene[i] - measured[i] - moved)) << "frame " << frame << " pixel " << i;
            }
        }

        // A recalculated gain correction stops the forecast until three more openings; within the
        // open phase the offsets stay where the steps took them.
        const int taken = c.applied ? 1014 / 76 : 0;
        chain.corr->GainChanged = true;
        for (int frame = 0; frame < 100; ++frame) chain.Feed(fsFlagOpen, scene);
        std::vector<uint16_t> offsets;
        std::vector<int16_t> left;
        chain.flag->SteppedOffsets(&offsets, &left);
        for (size_t i = 0; i < n; ++i) {
            const int d = drift(i);
            const int moved = d > 3 ? taken : (d < -3 ? -taken : 0);
            ASSERT_EQ(chain.Out()[i], static_cast<uint16_t>(scene[i] - measured[i] - moved)) << i;
            ASSERT_EQ(offsets[i], static_cast<uint16_t>(measured[i] + moved)) << i;
            ASSERT_EQ(left[i], static_cast<int16_t>((d > 3 || d < -3 ? d : 0) - moved)) << i;
        }
        chain.Cycle(10, flagImage(4), 200, scene);
        EXPECT_FALSE(chain.corr->GainChanged);
        EXPECT_EQ(chain.Out(), Minus(scene, flagImage(4)));
    }
}

namespace {

// Frames of one flag state, with an optional call into the chain before the first of them and
// frame counts lost before them.
struct Frames {
    TFlagState state;
    int image;  // 0: the scene, 1: the flag of this cycle, 2: another flag image
    int count;
    void (*before)(FlagChain&) = nullptr;
    int lost = 0;
};

struct MovingFlagCase {
    const char* name;
    std::vector<Frames> lastCycle;  // from its first closed frame to the opening frame
    bool reset;                     // the offsets are 0, and nothing else is checked
    int16_t step;                   // the forecast of the drifting pixels; 0: not checked
    bool stepped;                   // the forecast steps the offsets in the open phase
};

}  // namespace

// The flag takes six frames to open. Once that is known, the opening's work is done ahead on
// those frames, and it has to give what the opening frame gives when it does the work itself,
// whatever happens in between.
TEST(OpFlagTest, OpeningsWhileTheFlagMovesOpenGiveTheSameOffsetsAndForecast) {
    // Four cycles of 16 counts, then one of 24: smoothed, (4 x 16 + 24) / 5 = 17.6 counts; not
    // smoothed (the gains were recalculated), 24.
    const std::vector<MovingFlagCase> cases = {
        {"opens as foreseen", {{fsFlagClose, 1, 10}, {fsFlagOpening, 1, 6}, {fsFlagOpen, 0, 1}}, false, 17, true},
        {"opens a frame late", {{fsFlagClose, 1, 10}, {fsFlagOpening, 1, 7}, {fsFlagOpen, 0, 1}}, false, 17, true},
        {"opens a frame early", {{fsFlagClose, 1, 10}, {fsFlagOpening, 1, 5}, {fsFlagOpen, 0, 1}}, false, 17, true},
        {"opens without moving", {{fsFlagClose, 1, 10}, {fsFlagOpen, 0, 1}}, false, 17, true},
        {"frames lost before the opening",
         {{fsFlagClose, 1, 10}, {fsFlagOpening, 1, 6}, {fsFlagOpen, 0, 1, nullptr, 100}},
         false,
         17,
         true},
        // Closed again for 4 frames, 2 of them averaged, and open on the frame foreseen first.
        {"closes again while opening",
         {{fsFlagClose, 2, 10}, {fsFlagOpening, 2, 1}, {fsFlagClose, 1, 4}, {fsFlagOpening, 1, 1}, {fsFlagOpen, 0, 1}},
         false,
         17,
         true},
        {"reset while opening",
         {{fsFlagClose, 1, 10}, {fsFlagOpening, 1, 3}, {fsFlagOpening, 1, 3, [](FlagChain& c) { c.flag->ResetFlag(); }},
          {fsFlagOpen, 0, 1}},
         true,
         0,
         false},
        {"forecast switched off while opening",
         {{fsFlagClose, 1, 10},
          {fsFlagOpening, 1, 3},
          {fsFlagOpening, 1, 3, [](FlagChain& c) { c.flag->SetFlagForecast(false); }},
          {fsFlagOpen, 0, 1}},
         false,
         0,
         false},
        {"gains recalculated on the opening frame",
         {{fsFlagClose, 1, 10}, {fsFlagOpening, 1, 6}, {fsFlagOpen, 0, 1, [](FlagChain& c) { c.corr->GainChanged = true; }}},
         false,
         24,
         false},
    };
    const std::vector<int16_t> drifts = {16, -16, 0, 0};
    for (const MovingFlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FlagChain chain(dir);
        const size_t n = static_cast<size_t>(chain.Pixels());
        const Image scene = Pattern(chain.Pixels(), 9000);
        auto drift = [&](size_t i) { return drifts[i % drifts.size()]; };
        // The flag of cycle k: k x 16 counts of drift, and 24 more in the last cycle.
        auto flagImage = [&](int cycle) {
            Image image = Pattern(chain.Pixels(), 2000);
            const int counts = cycle < 4 ? 16 * cycle : 16 * 3 + 24;
            for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint16_t>(image[i] + counts * drift(i) / 16);
            return image;
        };
        int lastLength = 0;
        for (const Frames& f : c.lastCycle) lastLength += f.lost + f.count;
        // Openings 1024 frames apart, as in the forecast test above, now with the flag moving.
        chain.Feed(fsFlagOpen, scene);
        for (int cycle = 0; cycle < 4; ++cycle) {
            chain.Cycle(10, flagImage(cycle), 0, scene);
            for (int k = 0; k < 6; ++k) chain.Feed(fsFlagOpening, flagImage(cycle));
            const int open = cycle < 3 ? 1008 : 1025 - lastLength;
            for (int k = 0; k < open; ++k) chain.Feed(fsFlagOpen, scene);
        }
        ASSERT_EQ(chain.flag->m_ForecastCycles, 4);
        const Image images[] = {scene, flagImage(4), Plus(flagImage(4), 500)};
        for (const Frames& f : c.lastCycle) {
            if (f.before != nullptr) f.before(chain);
            chain.counter += static_cast<uint32_t>(f.lost);
            for (int k = 0; k < f.count; ++k) chain.Feed(f.state, images[f.image]);
        }

        if (c.reset) {
            EXPECT_EQ(chain.flag->aFlagObj.Offset, Image(n, 0));
            continue;
        }
        const Image measured = flagImage(4);
        ASSERT_EQ(chain.Out(), Minus(scene, measured));
        if (c.step != 0) {
            EXPECT_EQ(chain.flag->aFlagObj.Drift[0], c.step);
            EXPECT_EQ(chain.flag->aFlagObj.Drift[1], -c.step);
        }
        // 1024 x 6 / 5 = 1228 frames over 17 steps: one every 72 frames.
        for (int frame = 1; frame <= 200; ++frame) {
            chain.Feed(fsFlagOpen, scene);
            const Image out = chain.Out();
            const int steps = c.stepped ? (frame + 1) / 72 : 0;
            for (size_t i = 0; i < n; ++i) {
                const int d = drift(i);
                const int moved = d > 0 ? steps : (d < 0 ? -steps : 0);
                ASSERT_EQ(out[i], static_cast<uint16_t>(scene[i] - measured[i] - moved)) << "frame " << frame << " pixel " << i;
            }
        }
    }
}

namespace {

int32_t g_autoSkimStep = 0;
int32_t g_autoSkimVeto = 0;
int32_t RecordAutoSkim(uint16_t, int32_t step, bool) {
    g_autoSkimStep = step;
    return g_autoSkimVeto;
}

// A chain with a camera whose flag image the test shapes: with gain 1 every pixel's candidate
// minimum is its raw value + (EnergyRangeMin - flag energy) and its maximum raw + (EnergyRangeMax -
// flag energy).
class SkimChain : public FlagChain {
public:
    explicit SkimChain(const TempDir& dir) : FlagChain(dir) {
        global.HID = &hid;
        global.HWRev = 20;
        global.FWRev = 2011;
        counter = 2000;
        flag->SetAutoSkimMode(asOn);
        Feed(fsFlagOpen, 5000);  // after the correction's first frame, which rebuilds its lists
        corr->EnergyFlag = 1000.0f;
        SetRange(-2000, 8000);
    }
    void SetRange(int32_t below, int32_t above) {
        global.EnergyRangeMin = 1000.0f + static_cast<float>(below);
        global.EnergyRangeMax = 1000.0f + static_cast<float>(above);
    }
    // A flag phase of the given image up to its first averaged frame, with the manager's duty.
    int16_t FlagPhase(const Image& image) {
        for (int k = 0; k < 3; ++k) Feed(fsFlagClose, image);
        const int16_t step = global.Skim_Adjust;
        if (step != 0) {
            hid.SetSkim(static_cast<uint16_t>(hid.GetSkim() + step));
            global.Skim_Adjust = 0;
        }
        Feed(fsFlagOpen, 5000);
        return step;
    }

    ImagerHID hid;
};

}  // namespace

// Openings more than 2^24 frames apart (hours at a high frame rate) spread the steps as over a
// short cycle: 16 counts of drift over 6 / 5 of the cycle.
TEST(OpFlagTest, ForecastOverAVeryLongCycle) {
    TempDir dir;
    FlagChain chain(dir);
    const Image scene = Pattern(chain.Pixels(), 9000);
    // A cycle whose step rate 1 / (2 x frames) rounds up in float: just before the later steps the
    // product alone would count them one frame early.
    const uint32_t cycle = (1u << 24) + 12438;
    chain.Feed(fsFlagOpen, scene);
    for (int k = 0; k < 4; ++k) {
        chain.Cycle(10, Plus(Pattern(chain.Pixels(), 2000), 16 * k), 0, scene);
        chain.counter += cycle - 11;
        chain.Feed(fsFlagOpen, scene);
    }
    ASSERT_EQ(chain.flag->m_ForecastCycles, 4);
    const auto frames = static_cast<int32_t>(static_cast<int64_t>(cycle) * 6 / 5 / 16);
    EXPECT_EQ(chain.flag->aFlagObj.Drift, std::vector<int16_t>(static_cast<size_t>(chain.Pixels()), 16));
    EXPECT_EQ(chain.flag->aFlagObj.StepFrames, std::vector<int32_t>(static_cast<size_t>(chain.Pixels()), frames));

    // The steps come every `frames` frames of the cycle, counted from the opening frame, far
    // beyond the frame counts that float holds exactly.
    const Image measured = Plus(Pattern(chain.Pixels(), 2000), 48);
    const auto f = static_cast<uint64_t>(frames);
    const struct {
        uint64_t frame;
        int32_t moved;
    } probes[] = {{f - 1, 0}, {f, 1}, {3 * f - 1, 2}, {3 * f, 3}, {15 * f + 5, 15}, {16 * f - 1, 15}, {16 * f, 16}, {20 * f, 16}};
    for (const auto& p : probes) {
        SCOPED_TRACE(p.frame);
        chain.flag->m_ForecastFrames = p.frame - 1;
        chain.Feed(fsFlagOpen, scene);
        EXPECT_EQ(chain.Out(), Plus(Minus(scene, measured), -p.moved));
        std::vector<uint16_t> offsets;
        std::vector<int16_t> drift;
        chain.flag->SteppedOffsets(&offsets, &drift);
        EXPECT_EQ(offsets, Plus(measured, p.moved));
        EXPECT_EQ(drift, std::vector<int16_t>(offsets.size(), static_cast<int16_t>(16 - p.moved)));
    }

    // Within the cycle the offset file gets the offsets the steps have reached, reading it back
    // changes nothing, and a reset clears them while the steps still to come go on.
    chain.flag->m_ForecastFrames = 3 * f - 1;
    chain.Feed(fsFlagOpen, scene);
    ASSERT_EQ(chain.flag->WriteFlag(), S_OK);
    ASSERT_EQ(chain.flag->ReadFlag(), S_OK);
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), Plus(Minus(scene, measured), -3));
    chain.flag->ResetFlag();
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), scene);
    chain.flag->m_ForecastFrames = 4 * f - 1;
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), Plus(scene, -1));
}

TEST(OpFlagAutoSkimTest, StepFromTheFlagImageStatistics) {
    struct Case {
        const char* name;
        uint16_t raw;
        int32_t below, above;
        uint16_t skim;
        int16_t step;
    };
    const Case cases[] = {
        // e = (3 x 14000 + 4000 - 44303) / 4 = 424; 424 / 60 rounds to 7, which becomes 1.
        {"small steps become one", 6000, -2000, 8000, 2000, 1},
        // e = 720 gives 12, limited by the skim's top.
        {"limited at 4095", 6001, -2000, 8393, 4094, 1},
        // e = (39000 + 3000 - 44303) / 4 = -575 gives -9.58, rounded to -10.
        {"large steps stay", 6000, -3000, 7000, 2000, -10},
        {"limited at 0", 6000, -3000, 7000, 5, -5},
        {"inside the window", 6000, -2596, 7633, 2000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SkimChain chain(dir);
        chain.hid.SetSkim(c.skim);
        chain.SetRange(c.below, c.above);
        EXPECT_EQ(chain.FlagPhase(chain.Uniform(c.raw)), c.step);
        EXPECT_EQ(chain.flag->m_SkimStep, c.step);
    }
}

TEST(OpFlagAutoSkimTest, StatisticsSkipDeadPixelsAndUseTheGains) {
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "not mirrored");
        TempDir dir;
        SkimChain chain(dir);
        chain.hid.SetSkim(2000);
        const int32_t w = chain.width;
        Image image = chain.Uniform(6000);
        image[1 * w + 2] = 16000;  // dead: would give a maximum of 24000
        image[3 * w + 0] = 3000;   // gain 0: its raw value is its minimum; below the mean's window
        image[2 * w + 5] = 6000;   // gain 2: candidates 5000 and 10000 change nothing
        chain.corr->MirrorColumns = mirror;
        DeadPixel dead{};
        dead.X = mirror ? w - 1 - 2 : 2;
        dead.Y = 1;
        dead.NeighbourCount = 1;
        dead.Index = dead.Neighbours[0] = 1 * w + dead.X;
        chain.corr->DeadPixels = {dead};
        chain.corr->DeadPixelCount = 1;
        chain.corr->PixelCorrs.Gain[3 * w + 0] = 0;
        chain.corr->PixelCorrs.Gain[2 * w + 5] = 131072;

        chain.flag->m_ForecastCycles = 5;
        // e = (3 x 14000 + 3000 - 44303) / 4 = 174 gives 3, which becomes 1.
        EXPECT_EQ(chain.FlagPhase(image), 1);
        EXPECT_EQ(chain.flag->m_LastMin, 3000);
        EXPECT_EQ(chain.flag->m_LastMax, 14000);
        EXPECT_EQ(chain.flag->m_LastMean, 6000);
        EXPECT_EQ(chain.flag->m_ForecastCycles, 1);  // restarted by the step, then one opening
    }
}

// The mean of the flag image takes the raw values r with 3404 < r <= 13632, so values on
// both bounds: 3404 is left out, 3405 and 13632 count, 13633 is left out.
TEST(OpFlagAutoSkimTest, TheMeansWindowEndsOnItsBounds) {
    TempDir dir;
    SkimChain chain(dir);
    chain.hid.SetSkim(2000);
    Image image = chain.Uniform(6000);
    image[0] = 3404;
    image[1] = 3405;
    image[2] = 13632;
    image[3] = 13633;
    // e = (3 x (13633 + 8000) + 3404 - 2000 - 44303) / 4 = 5500, a step of 92.
    EXPECT_EQ(chain.FlagPhase(image), 92);
    EXPECT_EQ(chain.flag->m_LastMean, (28 * 6000 + 3405 + 13632) / 30);
}

// Auto skim learns its ratio only from means with 3404 < mean < 13633,
// the last one included; from a mean on either bound it falls back to the default.
TEST(OpFlagAutoSkimTest, TheRatioIsLearnedOnlyFromMeansInsideTheWindow) {
    struct Case {
        int32_t lastMean;
        int32_t lastStep;
        float ratio;
    };
    // The flag image's mean is 6000; a last step of 10 (or -10) units.
    const Case cases[] = {{13632, 10, 763.2f}, {13633, 10, 60.0f}, {3405, -10, 259.5f}, {3404, -10, 60.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last mean " << c.lastMean);
        TempDir dir;
        SkimChain chain(dir);
        chain.hid.SetSkim(2000);
        chain.flag->m_LastMean = c.lastMean;
        chain.flag->m_SkimStep = c.lastStep;
        chain.flag->m_SkimRatio = 50.0f;
        chain.FlagPhase(chain.Uniform(6000));
        EXPECT_FLOAT_EQ(chain.flag->m_SkimRatio, c.ratio);
    }
}

TEST(OpFlagAutoSkimTest, ActsOnlyWhenAllowed) {
    struct Case {
        const char* name;
        void (*setup)(SkimChain&);
        int16_t step;
    };
    const Case cases[] = {
        {"allowed", [](SkimChain&) {}, 1},
        {"mode off", [](SkimChain& c) { c.flag->SetAutoSkimMode(asOff); }, 0},
        {"automatic, temperatures close to the calibration", [](SkimChain& c) { c.flag->SetAutoSkimMode(asAuto); }, 0},
        {"automatic, housing far from the calibration",
         [](SkimChain& c) {
             c.global.CorrTempOffset = -10.5f;
             c.flag->SetAutoSkimMode(asAuto);
         },
         1},
        {"automatic, chip far from the calibration",
         [](SkimChain& c) {
             c.global.CorrTempDiff = 5.5f;
             c.flag->SetAutoSkimMode(static_cast<TAutoSkimMode>(7));
         },
         1},
        {"hardware revision 19", [](SkimChain& c) { c.global.HWRev = 19; }, 0},
        {"firmware 2010", [](SkimChain& c) { c.global.FWRev = 2010; }, 0},
        {"no camera", [](SkimChain& c) { c.global.HID = nullptr; }, 0},
        {"before frame 1201", [](SkimChain& c) { c.counter = 1100; }, 0},
        // The first averaged frame comes 3 frames later.
        {"calibration loaded 100 frames before", [](SkimChain& c) { c.corr->CaliFrameCounter = c.counter + 3 - 100; }, 0},
        {"vetoed by the callback",
         [](SkimChain& c) {
             g_autoSkimVeto = 1;
             c.flag->SetCallback_OnAutoSkim(RecordAutoSkim);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SkimChain chain(dir);
        chain.hid.SetSkim(2000);
        g_autoSkimVeto = 0;
        g_autoSkimStep = 0;
        c.setup(chain);
        EXPECT_EQ(chain.FlagPhase(chain.Uniform(6000)), c.step);
    }
    EXPECT_EQ(g_autoSkimStep, 1);  // the vetoed step was offered

    // Switching off clears the adjusted skim value.
    TempDir dir;
    SkimChain chain(dir);
    chain.global.SkimAdjusted = 1234;
    chain.flag->SetAutoSkimMode(asOff);
    EXPECT_FALSE(chain.flag->m_AutoSkimActive);
    EXPECT_EQ(chain.global.SkimAdjusted, 0);
    TAutoSkimMode mode = asOn;
    EXPECT_EQ(chain.flag->GetAutoSkimMode(&mode), S_OK);
    EXPECT_EQ(mode, asOff);
    EXPECT_EQ(chain.flag->SetSkimRatio(0.0f), E_INVALIDARG);
}

TEST(OpFlagAutoSkimTest, StepsTheSkimIntoTheWindowAndHoldsIt) {
    TempDir dir;
    SkimChain chain(dir);
    chain.hid.SetSkim(1000);
    // The sensor: the flag image falls by 40 counts per skim unit (the operation assumes 60 at
    // first); the window is reached at a mean of 5576 (3 x (mean + 8000) + mean - 2000 = 44303).
    auto flagImage = [&] { return chain.Uniform(static_cast<uint16_t>(12000 - 40 * (chain.hid.GetSkim() - 1000))); };
    std::vector<int16_t> steps;
    for (int cycle = 0; cycle < 8; ++cycle) steps.push_back(chain.FlagPhase(flagImage()));

    EXPECT_EQ(steps[0], 107);  // 6424 / 60
    EXPECT_FLOAT_EQ(chain.flag->m_SkimRatio, 40.0f);  // learned from the first step
    EXPECT_NEAR(chain.hid.GetSkim(), 1161, 1);
    for (size_t k = 2; k < steps.size(); ++k) EXPECT_EQ(steps[k], 0) << k;
}

TEST(OpFlagFileTest, OffsetsSurviveARestart) {
    TempDir dir;
    const Image flagImage = Pattern(32, 3000);
    Image scene;
    {
        FlagChain chain(dir);
        scene = Pattern(chain.Pixels(), 9000);
        chain.Cycle(4, flagImage, 1, scene);
        ASSERT_EQ(chain.Out(), Minus(scene, flagImage));
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.File("Flag-0.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64);
    // Nothing but the file itself is left behind by its replacement.
    int entries = 0;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 1);

    FlagChain restarted(dir);
    restarted.Feed(fsFlagOpen, scene);
    EXPECT_EQ(restarted.Out(), Minus(scene, flagImage));
}

// Two cameras in one directory used to load each other's offsets after a restart.
TEST(OpFlagFileTest, CamerasSharingADirectoryKeepTheirOwnOffsets) {
    TempDir dir;
    const Image scene = Pattern(32, 9000);
    {
        FlagChain a(dir, 8, 4, 10, 111);
        a.Cycle(3, a.Uniform(400), 1, scene);
    }
    {
        FlagChain b(dir, 8, 4, 10, 222);
        b.Cycle(3, b.Uniform(700), 1, scene);
    }
    FlagChain a(dir, 8, 4, 10, 111);
    a.Feed(fsFlagOpen, scene);
    EXPECT_EQ(a.Out(), Plus(scene, -400));
    FlagChain b(dir, 8, 4, 10, 222);
    b.Feed(fsFlagOpen, scene);
    EXPECT_EQ(b.Out(), Plus(scene, -700));
    FlagChain newcomer(dir, 8, 4, 10, 333);
    newcomer.Feed(fsFlagOpen, scene);
    EXPECT_EQ(newcomer.Out(), scene);
}

// "Flag.dat" of older versions carries no serial: it is read while it can only be this camera's.
TEST(OpFlagFileTest, TheOlderSharedFileIsReadOnlyWhileNoOtherCameraKeepsItsOwn) {
    TempDir dir;
    const Image scene = Pattern(32, 9000);
    dir.Write("Flag.dat", std::string(64, '\x01'));  // 0x0101 in every pixel
    {
        FlagChain first(dir, 8, 4, 10, 111);
        first.Feed(fsFlagOpen, scene);
        EXPECT_EQ(first.Out(), Plus(scene, -0x0101));
    }
    struct stat st {};
    EXPECT_EQ(stat(dir.File("Flag-111.dat").c_str(), &st), 0);
    FlagChain second(dir, 8, 4, 10, 222);
    second.Feed(fsFlagOpen, scene);
    EXPECT_EQ(second.Out(), scene);
}

TEST(OpFlagFileTest, EndedInTheMiddleOfAClosedPhaseKeepsTheMeanSoFar) {
    TempDir dir;
    const Image scene = Pattern(32, 9000);
    {
        FlagChain chain(dir);
        chain.Cycle(2, chain.Uniform(50000), 0, scene);
        for (uint16_t v : {100, 200, 300}) chain.Feed(fsFlagClose, v);
    }
    FlagChain restarted(dir);
    restarted.Feed(fsFlagOpen, scene);
    EXPECT_EQ(restarted.Out(), Plus(scene, -200));
}

TEST(OpFlagFileTest, AWrongSizedFileResetsTheOffsets) {
    for (const size_t bytes : {size_t{65}, size_t{63}, size_t{0}, size_t{128}}) {
        SCOPED_TRACE(bytes);
        TempDir dir;
        FlagChain chain(dir);
        const Image scene = Pattern(chain.Pixels(), 9000);
        chain.Cycle(3, chain.Uniform(400), 1, scene);
        dir.Write("Flag.dat", std::string(bytes, '\x01'));
        EXPECT_EQ(chain.flag->ReadFlag(), E_FAIL);
        chain.Feed(fsFlagOpen, scene);
        EXPECT_EQ(chain.Out(), scene);
    }
}

TEST(OpFlagFileTest, AFileThatDoesNotOpenLeavesTheOffsets) {
    TempDir dir;
    FlagChain chain(dir);
    const Image scene = Pattern(chain.Pixels(), 9000);
    chain.Cycle(3, chain.Uniform(400), 1, scene);
    EXPECT_EQ(chain.flag->ReadFlag(), E_ACCESSDENIED);
    ASSERT_EQ(mkdir(dir.File("Flag-0.dat").c_str(), 0700), 0);
    EXPECT_EQ(chain.flag->ReadFlag(), E_ACCESSDENIED);
    EXPECT_EQ(chain.flag->WriteFlag(), E_FAIL);
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), Plus(scene, -400));
}

TEST(OpFlagFileTest, AFifoInPlaceOfTheOffsetFileIsNeitherWrittenNorRead) {
    TempDir dir;
    FlagChain chain(dir);
    chain.Cycle(3, chain.Uniform(400), 1, Pattern(chain.Pixels(), 9000));
    ASSERT_EQ(mkfifo(dir.File("Flag-0.dat").c_str(), 0600), 0);
    const int reader = open(dir.File("Flag-0.dat").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(chain.flag->WriteFlag(), E_FAIL);
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0) << "nothing is written into it";
    close(reader);
    // Nor is it read: the offsets in use stay.
    EXPECT_EQ(RunInChild([&] { return chain.flag->ReadFlag() == E_ACCESSDENIED; }), "passed");
    chain.Feed(fsFlagOpen, Pattern(chain.Pixels(), 9000));
    EXPECT_EQ(chain.Out(), Plus(Pattern(chain.Pixels(), 9000), -400));
    struct stat st {};
    ASSERT_EQ(lstat(dir.File("Flag-0.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(OpFlagFileTest, AReinitialisationOnTheSameGeometryKeepsTheOffsetsInUse) {
    TempDir dir;
    FlagChain chain(dir);
    const Image scene = Pattern(chain.Pixels(), 9000);
    chain.Cycle(3, chain.Uniform(400), 1, scene);
    dir.Write("Flag.dat", std::string(64, '\x01'));  // offsets of an earlier run
    ASSERT_EQ(chain.device->SetPlayrate(2.0), S_OK);  // re-initialises the chain
    chain.Feed(fsFlagOpen, scene);
    EXPECT_EQ(chain.Out(), Plus(scene, -400));
}

TEST(OpFlagFileTest, ValuesAreLittleEndianInPixelOrder) {
    TempDir dir;
    FlagChain chain(dir, 2, 2);
    std::string bytes("\x34\x12\x01\x00\xff\xff\x00\x80", 8);
    dir.Write("Flag.dat", bytes);
    ASSERT_EQ(chain.flag->ReadFlag(), S_OK);
    EXPECT_EQ(chain.flag->aFlagObj.Offset, (std::vector<uint16_t>{0x1234, 1, 0xFFFF, 0x8000}));
    chain.Feed(fsFlagOpen, chain.Uniform(0x2000));
    EXPECT_EQ(chain.Out(), (Image{0x0DCC, 0x1FFF, 0x2001, 0xA000}));
}

TEST(OpFlagTest, WithoutPixelRecordsTheChainStops) {
    TempDir dir;
    std::wstring directory = dir.WidePath();
    GlobalVars global{};
    global.ConfigDirectory = &directory[0];
    FrameConfig fc{0, 0, 16, 400000};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtNone);
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpFlag flag(&device, opFlag, L"# Flag", &global, nullptr);
        ASSERT_EQ(device.InitStart(&input), S_OK);
        EXPECT_EQ(flag.Processing(), E_FAIL);
    }
    OpBase::ReleaseBuffer(&input);
}
