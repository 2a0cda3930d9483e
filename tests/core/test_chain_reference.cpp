// The live chain's fast per-pixel loops against the plain loops that the chain first ran, kept
// here as the reference: on the calibrated virtual camera, over a stream with flag cycles, the
// drift forecast and drifting camera temperatures, every image of the raw source, the flag stage,
// the pixel correction and the conversion to temperature (with alternative tables and in
// difference mode too) must equal the reference bit for bit, and so must the flag stage's
// per-pixel records and the correction's gains and offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OpCorr.h"
#include "OpDev.h"
#include "OpE2T.h"
#include "OpFlag.h"
#include "OpSrc.h"
#include "support/CalibratedCamera.h"
#include "support/CaliDataFile.h"
#include "support/CorrectionChain.h"

namespace {

// ---- Reference loops ----------------------------------------------------------------------

void RefGather(const uint16_t* raw, const std::vector<uint32_t>& index, uint16_t mask, uint16_t* out) {
    for (size_t i = 0; i < index.size(); ++i) out[i] = static_cast<uint16_t>(raw[index[i]] & mask);
}

void RefAverage(const std::vector<uint32_t>& sum, uint32_t frames, std::vector<uint16_t>& offset) {
    for (size_t i = 0; i < sum.size(); ++i) offset[i] = static_cast<uint16_t>(sum[i] / frames);
}

int16_t RefTrunc16(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 32767.0) return 32767;
    if (x <= -32768.0) return -32768;
    return static_cast<int16_t>(x);
}

// The flag records as the chain first kept them: each frame counts every pixel down to its next
// forecast step and moves its offset and its drift by one count there.
struct RefFlag {
    FlagObjects f;
    std::vector<int32_t> countdown;
};

void RefForecast(RefFlag& ref, uint32_t dt, bool smooth) {
    FlagObjects& f = ref.f;
    ref.countdown.assign(f.size(), 0);
    const int64_t spread = static_cast<int64_t>(dt) * 6 / 5;
    for (size_t i = 0; i < f.size(); ++i) {
        const auto now = static_cast<int16_t>(f.Offset[i]);
        const auto change = static_cast<int16_t>(now - f.Drift[i]);
        f.OffsetLast[i] = now;
        float rate = static_cast<float>(change) / static_cast<float>(dt);
        int16_t step = change;
        if (smooth) {
            rate = (f.DriftRate[i] * 4.0f + rate) / 5.0f;
            step = RefTrunc16(static_cast<double>(rate) * dt);
        }
        f.DriftRate[i] = rate;
        if (step > 3 || step < -3) {
            const auto frames = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(spread / std::abs(step), INT32_MAX)));
            f.Drift[i] = step;
            f.StepFrames[i] = ref.countdown[i] = frames;
        } else {
            f.Drift[i] = 0;
            f.StepFrames[i] = ref.countdown[i] = 0;
        }
    }
}

void RefSubtract(const uint16_t* in, RefFlag& ref, bool forecast, uint16_t* out) {
    FlagObjects& f = ref.f;
    for (size_t i = 0; i < f.size(); ++i) {
        if (forecast) {
            const int32_t d = f.Drift[i];
            const int32_t dir = static_cast<int32_t>(d > 0) - static_cast<int32_t>(d < 0);
            const int32_t active = dir & 1;
            const int32_t left = ref.countdown[i] - active;
            const int32_t fire = active & static_cast<int32_t>(left == 0);
            ref.countdown[i] = left + fire * (f.StepFrames[i] - left);
            f.Offset[i] += fire * dir;
            f.Drift[i] = static_cast<int16_t>(d - fire * dir);
        }
        out[i] = static_cast<uint16_t>(in[i] - f.Offset[i]);
    }
}

void RefCorrect(const OpCorr& c, const int16_t* in, int16_t* out) {
    const int32_t w = c.Width;
    const int32_t h = c.Height;
    const int32_t e = static_cast<int32_t>(std::clamp(static_cast<double>(c.EnergyFlag), -268435455.0, 268435455.0));
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t col = 0; col < w; ++col) {
            const size_t i = static_cast<size_t>(r) * w + col;
            int32_t v = in[i];
            if (c.Correction) {
                const int32_t gain = c.PixelCorrs.Gain[i];
                v = v * (gain >> 16) + ((v * (gain & 0xFFFF)) >> 16) + c.PixelCorrs.Offset[i] + e;
            }
            v = v < OpCorr::kOutMin ? OpCorr::kOutMin : (v > OpCorr::kOutMax ? OpCorr::kOutMax : v);
            const int32_t orow = c.MirrorRows ? h - 1 - r : r;
            const int32_t ocol = c.MirrorColumns ? w - 1 - col : col;
            out[static_cast<size_t>(orow) * w + ocol] = static_cast<int16_t>(v);
        }
    }
    if (!c.DeadPixelCorrection) return;
    for (const DeadPixel& dp : c.DeadPixels) {
        int32_t sum = 0;
        for (int k = 0; k < dp.NeighbourCount; ++k) sum += out[dp.Neighbours[k]];
        out[dp.Index] = static_cast<int16_t>(sum / dp.NeighbourCount);
    }
}

int32_t RefTruncSaturated(double x, double limit) {
    if (std::isnan(x)) return 0;
    if (x >= limit) return static_cast<int32_t>(limit);
    if (x <= -limit) return static_cast<int32_t>(-limit);
    return static_cast<int32_t>(x);
}

// The planes as the correction read them from its file (its reading is checked on its own).
const uint16_t* RefPlane(const OpCorr& c, int k) { return c.Plane(k); }

// The gains that follow a chip-temperature difference d from the calibration temperature.
std::vector<int32_t> RefGains(const OpCorr& c, float d) {
    const size_t n = static_cast<size_t>(c.Width) * c.Height;
    const uint16_t* p0 = RefPlane(c, 0);
    const uint16_t* p1 = RefPlane(c, 1);
    const double scale0 = std::ldexp(65536.0, -static_cast<int>(c.CaliShifts[0]));
    const double drift = std::ldexp(static_cast<double>(d), -static_cast<int>(c.CaliShifts[1]));
    std::vector<int32_t> gains(n);
    for (size_t i = 0; i < n; ++i)
        gains[i] = RefTruncSaturated(p0[i] * scale0 / (1.0 + p1[i] * drift), std::numeric_limits<int32_t>::max());
    return gains;
}

// The offsets that follow a smoothed flag-housing energy difference.
std::vector<int32_t> RefOffsets(const OpCorr& c, float boxFlagDiff) {
    const size_t n = static_cast<size_t>(c.Width) * c.Height;
    const uint16_t* p4 = RefPlane(c, 4);
    const uint16_t* p5 = RefPlane(c, 5);
    const double scale4 = std::ldexp(1.0, -static_cast<int>(c.CaliShifts[4]));
    const double scale5 = std::ldexp(1.0, -static_cast<int>(c.CaliShifts[5]));
    const double factor = static_cast<double>(c.CaliOffsetCoef) + boxFlagDiff;
    std::vector<int32_t> offsets(n);
    for (size_t i = 0; i < n; ++i) {
        const double a = p4[i] * scale4 - c.CaliBases[4];
        const double b = p5[i] * scale5 - c.CaliBases[5];
        offsets[i] = RefTruncSaturated(a * factor + b, 268435455.0);
    }
    return offsets;
}

void RefLookUp(const OpEnergy2Temp& t, const int16_t* in, size_t n, uint16_t* out) {
    const int32_t last = OpEnergy2Temp::EnergyTableSize - 1;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t* table = t.StdTable;
        if (t.AltTableCount > 0 && !t.AltIndexMatrix.empty()) {
            const uint32_t k = static_cast<uint16_t>(t.AltIndexMatrix[i]);
            if (k < static_cast<uint32_t>(t.AltTableCount))
                table = t.AltTables.data() + static_cast<size_t>(k) * OpEnergy2Temp::EnergyTableSize;
        }
        const int32_t e = in[i];
        const uint16_t v = table[std::clamp(t.TableOffset + e, 0, last)];
        out[i] = e == std::numeric_limits<int16_t>::min() ? OpEnergy2Temp::InvalidPixel : v;
    }
}

// ---- The stream -----------------------------------------------------------------------------

// Each pixel's difference to the reference image in difference mode: the codes read as unsigned
// in tenths and as signed otherwise, held within the mode's codes, invalid where either is.
void RefDifference(const OpEnergy2Temp& t, uint16_t mode, const std::vector<int16_t>& ref, uint16_t* out) {
    const int32_t zero = static_cast<uint16_t>(t.DiffZero);
    const int32_t lowest = mode == 1 ? 0 : -32767;
    const int32_t highest = mode == 1 ? 65535 : 32767;
    for (size_t i = 0; i < ref.size(); ++i) {
        const uint16_t v = out[i];
        const auto r = static_cast<uint16_t>(ref[i]);
        const int32_t d = mode == 1 ? v + zero - r : static_cast<int16_t>(v) + zero - static_cast<int16_t>(r);
        const auto held = static_cast<uint16_t>(std::clamp(d, lowest, highest));
        out[i] = v == OpEnergy2Temp::InvalidPixel || r == OpEnergy2Temp::InvalidPixel ? OpEnergy2Temp::InvalidPixel : held;
    }
}

struct Mode {
    int32_t width;
    bool correction;
    bool mirror;
    bool altTables;
    bool difference = false;  // from the 40th frame on
    // A frame callback at the source, which then copies its image instead of lending the raw
    // frame's to the flag stage.
    bool sourceCallback = false;
};

// "382 correction mirror": the size, then what is switched on.
std::string ModeText(const Mode& m) {
    std::string text = std::to_string(m.width);
    if (m.correction) text += " correction";
    if (m.mirror) text += " mirror";
    if (m.altTables) text += " alternative tables";
    if (m.difference) text += " difference";
    if (m.sourceCallback) text += " source callback";
    return text;
}

void PrintTo(const Mode& m, std::ostream* os) { *os << ModeText(m); }

// Checks every hooked stage of one chain as its frames pass; the callbacks carry no user
// pointer, so the one being checked is reached through this.
class ChainCheck;
ChainCheck* g_check = nullptr;

// The correction's time gates run on frame time, 30 frames a second, so that its recomputes come
// on the same frames however fast the test runs.
uint32_t g_frameMs = 1;
uint32_t FrameClock() { return g_frameMs; }

class ChainCheck {
public:
    ChainCheck(CalibratedCamera& camera, bool sourceCallback) : m_camera(camera) {
        OpBase** ops = camera.ip.Operations;
        m_src = dynamic_cast<OpSource*>(ops[opSrcIR]);
        m_flag = dynamic_cast<OpFlag*>(ops[opFlag]);
        m_corr = dynamic_cast<OpCorr*>(ops[opCorr]);
        m_e2t = dynamic_cast<OpEnergy2Temp*>(ops[opE2T]);
        m_gainDiff = m_corr->LastGainDiff;
        g_check = this;
        // Before the source and the flag stage run: the raw frame is in place.
        ops[opDevice]->OnFrame = [](uint16_t, FrameBuffer*) { g_check->BeforeFlag(); };
        if (sourceCallback) ops[opSrcIR]->OnFrame = [](uint16_t, FrameBuffer* f) { g_check->AfterSource(f); };
        ops[opFlag]->OnFrame = [](uint16_t, FrameBuffer* f) { g_check->AfterFlag(f); };
        ops[opCorr]->OnFrame = [](uint16_t, FrameBuffer* f) { g_check->AfterCorrection(f); };
        ops[opE2T]->OnFrame = [](uint16_t, FrameBuffer* f) { g_check->AfterTemperature(f); };
    }
    ~ChainCheck() { g_check = nullptr; }

    int openings = 0;
    int captures = 0;
    int differenceFrames = 0;
    int gainRecomputes = 0;
    int offsetRecomputes = 0;
    int forecastFrames = 0;
    int smoothOpenings = 0;
    int lentFrames = 0;
    int frames = 0;

private:
    size_t Pixels() const { return static_cast<size_t>(m_src->Size); }

    void AfterSource(FrameBuffer* f) {
        ASSERT_EQ(0, std::memcmp(m_flagIn.data(), f->data, m_flagIn.size() * 2)) << "source, frame " << frames;
    }

    // The source's image, as the flag stage takes it, and the flag records before the frame.
    void BeforeFlag() {
        g_frameMs += 33;
        uint16_t mask = 0xFFFF;
        if (m_src->MaskBit14) mask &= static_cast<uint16_t>(~0x4000);
        if (m_src->MaskBit15) mask &= static_cast<uint16_t>(~0x8000);
        m_flagIn.resize(Pixels());
        RefGather(static_cast<const uint16_t*>(m_camera.input), m_src->pFormatDef->subframes[0].aDataIndex, mask,
                  m_flagIn.data());
        // The virtual sensor's offsets do not drift: a drift is made by moving the offsets the next
        // opening is compared with, once in each open phase.
        if (m_flag->m_FlagLast == fsFlagOpen && m_lastState != fsFlagOpen) {
            uint32_t seed = static_cast<uint32_t>(frames) * 2654435761u;
            for (int16_t& o : m_flag->aFlagObj.OffsetLast) {
                seed = seed * 1664525u + 1013904223u;
                o = static_cast<int16_t>(o + static_cast<int32_t>(seed >> 25) - 64);
            }
            m_ref.f.OffsetLast = m_flag->aFlagObj.OffsetLast;
        }
        // Outside an open phase the steps taken are settled into the records.
        if (m_flag->m_FlagLast != fsFlagOpen) {
            ASSERT_EQ(0u, m_flag->m_ForecastFrames) << frames;
        }
        m_before = m_flag->aFlagObj;
        m_lastState = m_flag->m_FlagLast;
        m_averaged = m_flag->iOffsCount;
        m_counter = m_flag->m_ForecastCounter;
        m_cycles = m_corr->GainChanged ? 0 : m_flag->m_ForecastCycles;
        m_reset = m_flag->m_ResetFlag;
    }

    // From each opening on, the reference carries its own records from frame to frame.
    void AfterFlag(FrameBuffer* f) {
        ++frames;
        RawImage lent;
        lentFrames += m_src->LentImage(&lent);
        if (m_camera.ip.Global.FlagState != fsFlagOpen || m_reset || !m_flag->m_FlagForecast) {
            m_refValid = false;
            return;
        }
        if (m_lastState != fsFlagOpen) {
            m_refValid = false;
            if (m_averaged <= 0) return;
            m_ref.f = m_before;
            RefAverage(m_ref.f.Sum, static_cast<uint32_t>(m_averaged), m_ref.f.Offset);
            const uint32_t dt = m_flag->m_ForecastCounter - m_counter;
            if (dt == 0) return;
            const bool smooth = m_cycles + 1 > 4;
            RefForecast(m_ref, dt, smooth);
            m_refValid = true;
            ++openings;
            smoothOpenings += smooth;
        }
        if (!m_refValid) return;
        const bool forecast = m_cycles > 2 && !m_flag->m_ForecastPaused;
        forecastFrames += forecast;
        std::vector<uint16_t> out(Pixels());
        RefSubtract(m_flagIn.data(), m_ref, forecast, out.data());
        ASSERT_EQ(0, std::memcmp(out.data(), f->data, out.size() * 2)) << "flag output, frame " << frames;
        const FlagObjects& got = m_flag->aFlagObj;
        std::vector<uint16_t> offsets;
        std::vector<int16_t> drift;
        m_flag->SteppedOffsets(&offsets, &drift);
        ASSERT_EQ(m_ref.f.Offset, offsets) << "offsets, frame " << frames;
        ASSERT_EQ(m_ref.f.Drift, drift) << frames;
        ASSERT_EQ(m_ref.f.OffsetLast, got.OffsetLast) << frames;
        ASSERT_EQ(m_ref.f.DriftRate, got.DriftRate) << frames;
        ASSERT_EQ(m_ref.f.StepFrames, got.StepFrames) << frames;
    }

    void AfterCorrection(FrameBuffer* f) {
        // The gains always follow the last difference they were computed for (at set-up, then as
        // the chip drifts); the offsets do once they have been computed.
        gainRecomputes += m_corr->LastGainDiff != m_gainDiff;
        m_gainDiff = m_corr->LastGainDiff;
        ASSERT_EQ(RefGains(*m_corr, m_gainDiff), m_corr->PixelCorrs.Gain) << "gains, frame " << frames;
        if (m_corr->OffsetInit && m_corr->LastBoxFlagDiffAvg == m_corr->BoxFlagDiffAvg &&
            m_corr->LastBoxFlagDiffAvg != m_boxFlagDiff) {
            ++offsetRecomputes;
            m_boxFlagDiff = m_corr->LastBoxFlagDiffAvg;
        }
        if (offsetRecomputes > 0) {
            ASSERT_EQ(RefOffsets(*m_corr, m_boxFlagDiff), m_corr->PixelCorrs.Offset) << "offsets, frame " << frames;
        }
        std::vector<int16_t> expected(Pixels());
        RefCorrect(*m_corr, reinterpret_cast<const int16_t*>(m_flag->Buffer->data), expected.data());
        ASSERT_EQ(0, std::memcmp(expected.data(), f->data, expected.size() * 2)) << "correction, frame " << frames;
        // The conversion to temperature has not run yet: its difference state as this frame finds it.
        m_capture = m_e2t->DiffCapture;
        m_reference = m_e2t->DiffImage;
    }

    void AfterTemperature(FrameBuffer* f) {
        std::vector<uint16_t> expected(Pixels());
        RefLookUp(*m_e2t, reinterpret_cast<const int16_t*>(m_e2t->Prev->Buffer->data), expected.size(), expected.data());
        if (m_e2t->DiffMode && m_capture) {
            // The frame becomes the reference and shows the zero of the differences.
            ASSERT_EQ(0, std::memcmp(expected.data(), m_e2t->DiffImage.data(), expected.size() * 2)) << frames;
            for (uint16_t& v : expected)
                if (v != OpEnergy2Temp::InvalidPixel) v = static_cast<uint16_t>(m_e2t->DiffZero);
            ++captures;
        } else if (m_e2t->DiffMode) {
            RefDifference(*m_e2t, m_camera.ip.Global.TempRangeDecimal, m_reference, expected.data());
            ++differenceFrames;
        }
        ASSERT_EQ(0, std::memcmp(expected.data(), f->data, expected.size() * 2)) << "temperature, frame " << frames;
    }

    CalibratedCamera& m_camera;
    OpSource* m_src;
    OpFlag* m_flag;
    OpCorr* m_corr;
    OpEnergy2Temp* m_e2t;
    std::vector<uint16_t> m_flagIn;
    FlagObjects m_before;
    RefFlag m_ref;
    bool m_refValid = false;
    TFlagState m_lastState = fsFlagOpen;
    int32_t m_averaged = 0;
    uint32_t m_counter = 0;
    int32_t m_cycles = 0;
    bool m_reset = false;
    float m_gainDiff;
    float m_boxFlagDiff = std::nanf("");
    bool m_capture = false;
    std::vector<int16_t> m_reference;
};

const VirtualLayout& LayoutOfWidth(int32_t width) {
    for (const VirtualLayout& l : FormatFileWriter::Layouts())
        if (l.width == width && l.subframes.size() == 1 && l.metadata == VirtualLayout::statusRecord) return l;
    throw std::runtime_error("no layout");
}

// Alternative tables: the standard one shifted by a few counts, selected in stripes.
void InstallAltTables(ImageProcessing& ip, int32_t width, int32_t height) {
    auto* e2t = dynamic_cast<OpEnergy2Temp*>(ip.Operations[opE2T]);
    std::vector<uint16_t> table(OpEnergy2Temp::EnergyTableSize);
    uint16_t offset = 0;
    ASSERT_EQ(0, e2t->GetStdEnergyTable(table.data(), OpEnergy2Temp::EnergyTableSize, &offset));
    ASSERT_EQ(0, e2t->SetAltEnergyTableCount(2));
    for (int32_t k = 0; k < 2; ++k) {
        std::vector<uint16_t> shifted(table.size());
        for (size_t i = 0; i < table.size(); ++i) shifted[i] = table[std::min(i + 40 * (k + 1), table.size() - 1)];
        ASSERT_EQ(0, e2t->SetAltEnergyTable(shifted.data(), OpEnergy2Temp::EnergyTableSize, k));
    }
    std::vector<int16_t> matrix(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < matrix.size(); ++i) matrix[i] = static_cast<int16_t>(i % 7 - 1);  // -1, 0..5
    ASSERT_EQ(0, e2t->SetAltEnergyTable_IndexMatrix(matrix.data(), width, height));
}

class ChainReference : public ::testing::TestWithParam<Mode> {};

TEST_P(ChainReference, FastLoopsGiveTheReferenceImages) {
    const Mode m = GetParam();
    CalibratedCamera camera(LayoutOfWidth(m.width));
    camera.sensor.SetScene(Scene::MovingObject(Scene::Gradient(0, 80), 95, 0.5, 0.15, 0.8));
    camera.sensor.SetNetd(0.05);
    ASSERT_EQ(0, camera.SetUp(-20, 100));
    auto* corr = dynamic_cast<OpCorr*>(camera.ip.Operations[opCorr]);
    corr->Clock = FrameClock;
    ASSERT_EQ(0, corr->SetCorrection(m.correction));
    if (m.mirror) {
        ASSERT_EQ(0, corr->SetMirror(true, &corr->MirrorColumns));
        ASSERT_EQ(0, corr->SetMirror(true, &corr->MirrorRows));
    }
    if (m.altTables) InstallAltTables(camera.ip, camera.Width(), camera.Height());
    // Flag cycles every 20 frames and a housing that warms, so that the offsets move from one
    // cycle to the next and the forecast runs; then the chip drifts too, so that the gains are
    // recomputed on the way (which restarts the forecast).
    camera.camera->SetAutoFlagPeriod(20);
    camera.camera->SetTemperatureDrift(0.0, 0.03);

    ChainCheck check(camera, m.sourceCallback);
    const int frames = m.width == 640 ? 220 : 160;
    auto* e2t = dynamic_cast<OpEnergy2Temp*>(camera.ip.Operations[opE2T]);
    for (int i = 0; i < frames && !HasFatalFailure(); ++i) {
        if (i == frames - 30) camera.camera->SetTemperatureDrift(0.03, 0.03);
        if (m.difference && i == 40) {
            ASSERT_EQ(0, e2t->SetDifferenceMode(true));
        }
        camera.Feed();
    }
    if (m.difference) {
        EXPECT_EQ(check.captures, 1);
        EXPECT_GT(check.differenceFrames, 100);
    }
    EXPECT_GE(check.openings, 5) << check.frames;
    EXPECT_GE(check.gainRecomputes, 1) << check.offsetRecomputes;
    EXPECT_GE(check.offsetRecomputes, 5) << check.gainRecomputes;
    EXPECT_GE(check.smoothOpenings, 1);
    EXPECT_GT(check.forecastFrames, 20);
    // The flag stage read the raw frame itself on the open frames, unless a callback wanted the
    // source's own image.
    if (m.sourceCallback) {
        EXPECT_EQ(check.lentFrames, 0);
    } else {
        EXPECT_GT(check.lentFrames, frames / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(SizesAndModes, ChainReference,
                         ::testing::Values(Mode{160, true, false, false}, Mode{382, true, false, false},
                                           Mode{382, false, false, false}, Mode{382, true, true, false},
                                           Mode{160, true, false, true}, Mode{640, true, true, true},
                                           Mode{382, true, false, false, true}, Mode{160, true, false, true, true},
                                           Mode{382, true, false, false, false, true},
                                           Mode{640, true, true, false, true, true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             std::string name = ModeText(info.param);
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// ---- The recompute over its ranges ---------------------------------------------------------

// A correction alone under a device root, on a calibration of the given planes.
struct LoneCorrection : CorrectionChain {
    static constexpr int32_t kWidth = 64;
    static constexpr int32_t kHeight = 4;

    explicit LoneCorrection(const CaliDataFile& file, int32_t width = kWidth, int32_t height = kHeight)
        : CorrectionChain(width, height, 1, 333333) {
        file.WriteTo(CaliPath());
    }
};

// Plane values from 0 to highest, both ends included.
void FillPlane(std::vector<uint16_t>& plane, uint16_t highest, uint32_t seed) {
    for (size_t i = 0; i < plane.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        plane[i] = static_cast<uint16_t>((seed >> 8) % (static_cast<uint32_t>(highest) + 1));
    }
    plane[0] = highest;
    plane[1] = 0;
}

struct RecomputeCase {
    const char* what;
    uint16_t shift0, shift1, max0, max1;
    std::vector<float> chipDiffs;
    uint16_t shift4, base4, shift5, base5, max4, max5;
    std::vector<float> boxFlagDiffs;
};

// The gains and offsets where no value can leave its range, and where values reach, pass or
// miss the limits, or are not numbers.
TEST(ChainReferenceRecompute, GainsAndOffsetsAreTheReferenceOnesOverTheirRanges) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RecomputeCase cases[] = {
        {"typical", 14, 16, 18000, 200, {0.0f, 0.37f, -2.96f, 3.5f, 1e-7f},
         8, 2, 1, 100, 700, 500, {0.0f, 3.3f, -47.25f, 1000.0f}},
        {"neutral gains, offsets up to the limit", 0, 0, 1, 0, {0.0f, 5.0f},
         0, 0, 0, 0, 65535, 4095, {4096.0f, -4096.0f, 4096.5f}},
        // Odd denominators from 1 to 511 over numerators up to 65535, quotients whole numbers among
        // them.
        {"whole quotients", 16, 0, 65535, 255, {2.0f},
         0, 0, 0, 0, 65535, 65535, {0.5f, 3.0f}},
        {"gains up to the limit and past it", 1, 16, 65535, 65535, {0.0f, -1e-6f, 1e-6f, -1e-4f},
         0, 65535, 0, 65535, 65535, 65535, {0.0f, 1.0f, -1.0f}},
        {"denominators through zero, offsets past the limit", 0, 16, 65535, 65535,
         {0.5f, -0.5f, -1.0f, -2.0f, nan, inf, -inf},
         0, 65535, 0, 65535, 65535, 65535, {1e6f, -1e6f, nan, inf, 4095.9f}},
    };
    for (const RecomputeCase& k : cases) {
        SCOPED_TRACE(k.what);
        CaliDataFile file(LoneCorrection::kWidth, LoneCorrection::kHeight);
        file.shifts[0] = k.shift0;
        file.shifts[1] = k.shift1;
        file.shifts[4] = k.shift4;
        file.shifts[5] = k.shift5;
        file.bases[4] = k.base4;
        file.bases[5] = k.base5;
        FillPlane(file.planes[0], k.max0, 1);
        FillPlane(file.planes[1], k.max1, 2);
        FillPlane(file.planes[4], k.max4, 3);
        FillPlane(file.planes[5], k.max5, 4);
        LoneCorrection c(file);
        ASSERT_EQ(S_OK, c.device->InitStart(&c.input));
        ASSERT_EQ(S_OK, c.corr->ReadCali());
        for (float d : k.chipDiffs) {
            c.corr->TempChipAvg = c.corr->CaliTempChip + d;
            ASSERT_TRUE(c.corr->Calc_GainCorrection(true));
            EXPECT_EQ(RefGains(*c.corr, c.corr->LastGainDiff), c.corr->PixelCorrs.Gain) << "difference " << d;
        }
        c.corr->OffsetInit = true;
        for (float x : k.boxFlagDiffs) {
            c.corr->BoxFlagDiffAvg = x;
            c.corr->Calc_OffsCorrection();
            EXPECT_EQ(RefOffsets(*c.corr, x), c.corr->PixelCorrs.Offset) << "difference " << x;
        }
    }
}

// Every mirroring on an image whose rows end inside a vector, with dead pixels.
TEST(ChainReferenceMirrors, CorrectedImagesAreTheReferenceOnes) {
    constexpr int32_t w = 37;
    constexpr int32_t h = 5;
    CaliDataFile file(w, h);
    file.shifts[0] = 14;
    file.shifts[4] = 4;
    FillPlane(file.planes[0], 20000, 5);
    FillPlane(file.planes[4], 3000, 6);
    for (size_t i = 3; i < file.planes[0].size(); i += 17) file.planes[0][i] = 0;
    LoneCorrection c(file, w, h);
    ASSERT_EQ(S_OK, c.device->InitStart(&c.input));
    c.corr->OffsetInit = true;
    c.corr->BoxFlagDiffAvg = 7.5f;
    c.corr->Calc_OffsCorrection();
    c.corr->EnergyFlag = 1234.0f;
    auto* in = reinterpret_cast<int16_t*>(c.input->data);
    for (int32_t i = 0; i < w * h; ++i) in[i] = static_cast<int16_t>(i * 977 % 24000 - 4000);
    for (int mirror = 0; mirror < 4; ++mirror) {
        for (bool correction : {true, false}) {
            ASSERT_EQ(S_OK, c.corr->SetMirror((mirror & 1) != 0, &c.corr->MirrorColumns));
            ASSERT_EQ(S_OK, c.corr->SetMirror((mirror & 2) != 0, &c.corr->MirrorRows));
            ASSERT_EQ(S_OK, c.corr->SetCorrection(correction));
            ASSERT_EQ(S_OK, c.device->Process());
            ASSERT_GT(c.corr->DeadPixels.size(), 5u);
            std::vector<int16_t> expected(static_cast<size_t>(w * h));
            RefCorrect(*c.corr, in, expected.data());
            EXPECT_EQ(0, std::memcmp(expected.data(), c.corr->Buffer->data, expected.size() * 2))
                << "columns " << (mirror & 1) << " rows " << (mirror >> 1) << " correction " << correction;
        }
    }
}

}  // namespace
