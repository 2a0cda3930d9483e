#include "SensorModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "WideLanes.h"

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
// Normal deviates shared by the models of the process: more than a 640 x 480 frame holds, so that
// no deviate repeats within a frame of the camera's layouts.
constexpr size_t kNormals = size_t{1} << 19;

// Salts of the per-pixel patterns: the fixed pattern and the shares of the two couplings.
constexpr uint32_t kFixedPatternSalt = 0x5EED;
constexpr uint32_t kHousingSalt = 0x40C5;
constexpr uint32_t kChipSalt = 0xC41B;

// A pattern value in [-1, 1) per pixel, the same for a serial number and salt on every machine.
double PatternValue(uint32_t serial, uint32_t salt, size_t pixel) {
    uint64_t x = (static_cast<uint64_t>(serial) << 32 | salt) ^ (pixel * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) * 0x1.0p-52 - 1.0;
}

const float* Normals() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kNormals);
        std::mt19937_64 rng(1);
        std::normal_distribution<double> normal;
        for (float& v : t) v = static_cast<float>(normal(rng));
        return t;
    }();
    return table.data();
}

// The passes over a row. Each computes its term in the order that the model has always rounded
// it in, so that a frame without noise is the same to the bit whichever passes it takes.

IMGPROC_WIDE_LANES
void Gains(const float* chip, const float* inverseGain, double response, double chipDiff, double* gain, size_t n) {
    for (size_t i = 0; i < n; ++i) gain[i] = response * (1.0 + chip[i] * chipDiff) * inverseGain[i];
}

IMGPROC_WIDE_LANES
void Levels(const int16_t* pattern, double level, double creep, double* v, size_t n) {
    if (creep == 0.0) {
        for (size_t i = 0; i < n; ++i) v[i] = level + pattern[i];
        return;
    }
    for (size_t i = 0; i < n; ++i)
        v[i] = level + pattern[i] + creep * (1.0 + pattern[i] / SensorModel::FixedPatternSpread);
}

// In float, whose lanes are twice as many: the drift is a few hundred counts at most, which float
// holds to a thousandth of a count.
IMGPROC_WIDE_LANES
void Coupling(const float* housing, const float* chip, float housingShift, float chipShift, double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) v[i] += static_cast<double>(housing[i] * housingShift + chip[i] * chipShift);
}

IMGPROC_WIDE_LANES
void SceneTerm(const double* gain, const double* seen, const float* slope, const float* constant, double flagEnergy,
               double offsetFactor, double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) v[i] += gain[i] * (seen[i] - flagEnergy - (slope[i] * offsetFactor + constant[i]));
}

IMGPROC_WIDE_LANES
void NoiseTerm(const double* gain, const float* slope, const float* normals, double netd, double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) v[i] += netd * gain[i] * slope[i] * normals[i];
}

// Rounds half away from zero into 0 .. RawMax. The clamp comes first, so that the rounding is that
// of a value of 0 or more, which truncation and the remainder give exactly; it is a loop of its
// own, as GCC vectorises neither half with the other in the same loop.
IMGPROC_WIDE_LANES
void Quantise(double* v, uint16_t* out, size_t n) {
    constexpr double kMax = SensorModel::RawMax;
    for (size_t i = 0; i < n; ++i) {
        const double positive = v[i] > 0.0 ? v[i] : 0.0;
        v[i] = positive < kMax ? positive : kMax;
    }
    for (size_t i = 0; i < n; ++i) {
        const double whole = static_cast<double>(static_cast<int32_t>(v[i]));
        const double up = v[i] - whole >= 0.5 ? 1.0 : 0.0;
        out[i] = static_cast<uint16_t>(static_cast<int32_t>(whole + up));
    }
}

template <class T>
size_t BytesOf(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

}  // namespace

// The terms of one frame that are the same for every pixel.
struct SensorModel::FrameTerms {
    double seconds;
    bool open;
    double response;  // gain_i = response * (1 + k_i * chipDiff) / g_i
    double chipDiff;
    double level;  // R0_i = level + pattern_i + creep * (1 + pattern_i / spread)
    double creep;
    double housingShift;  //   + h_i * housingShift + c_i * chipShift
    double chipShift;
    double flagEnergy;  // open: + gain_i * (seen_i - flagEnergy - (s_i * offsetFactor + c_i))
    double offsetFactor;
    double netd;       // + netd * gain_i * slope_i * normal
    double flagSlope;  // slope_i while the flag is in view
    size_t normals;    // where the frame's deviates start in the table
};

// The scene's energy and slope of the last temperature asked for: the pixels that a moving disc
// covers all have its temperature.
struct SensorModel::Memo {
    double t = std::numeric_limits<double>::quiet_NaN();
    double seen = 0.0;
    float slope = 0.0f;
};

SensorModel::SensorModel(const CalibrationSet& set)
    : m_serial(set.Serial()), m_width(set.Width()), m_height(set.Height()), m_main(set.Main()) {
    for (size_t r = 0; r < set.Ranges().size(); ++r) {
        const CalibrationSet::RangeCalibration& c = set.Ranges()[r];
        m_ranges.push_back({c.fid, static_cast<double>(c.skim), static_cast<double>(c.flagLevel),
                            set.CalibrationChipTemperature(r), set.OffsetCoefficient(r), set.Model(r)});
    }
    for (size_t i : set.DeadPixels()) m_dead.push_back({i, set.StuckValue(i)});
    const size_t pixels = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    m_fixedPattern.resize(pixels);
    for (size_t i = 0; i < pixels; ++i)
        m_fixedPattern[i] =
            static_cast<int16_t>(std::round(FixedPatternSpread * PatternValue(m_serial, kFixedPatternSalt, i)));
    const size_t row = static_cast<size_t>(m_width);
    m_rowSeen.resize(row);
    m_rowSlope.resize(row);
    m_rowGain.resize(row);
    m_rowValue.resize(row);
}

void SensorModel::SetScene(const Scene& scene) {
    m_scene = scene;
    m_places.resize(scene.MovingLayers());
    m_stillReady = false;
}

void SensorModel::SetNetd(double kelvin, uint64_t seed) {
    m_netd = kelvin > 0.0 ? kelvin : 0.0;
    m_rng.seed(seed);
    if (m_netd == 0.0) std::vector<float>().swap(m_stillSlope);
}

void SensorModel::SetOffsetCoupling(const OffsetCoupling& coupling) {
    if (coupling.housing == 0.0 && coupling.chip == 0.0) {
        std::vector<float>().swap(m_housingCoupling);
        std::vector<float>().swap(m_chipCoupling);
        return;
    }
    const size_t pixels = m_fixedPattern.size();
    m_housingCoupling.resize(pixels);
    m_chipCoupling.resize(pixels);
    auto share = [&](double counts, uint32_t salt, size_t i) {
        return static_cast<float>(counts * (1.0 + coupling.spread * PatternValue(m_serial, salt, i)));
    };
    for (size_t i = 0; i < pixels; ++i) {
        m_housingCoupling[i] = share(coupling.housing, kHousingSalt, i);
        m_chipCoupling[i] = share(coupling.chip, kChipSalt, i);
    }
}

void SensorModel::Attach(VirtualStream& stream) {
    stream.SetPixelSource([this](const VirtualStream::SensorFrame& frame, uint16_t* image) { Render(frame, image); });
}

int SensorModel::ActiveRange(const VirtualCamera& camera) const {
    if (!camera.BiasEnabled()) return -1;
    const uint16_t fid = camera.Fid();
    for (size_t r = 0; r < m_ranges.size(); ++r)
        if (m_ranges[r].fid == fid) return static_cast<int>(r);
    return -1;
}

double SensorModel::ChipTemperature(const VirtualCamera::Temperatures& t) const {
    return t.chip * m_main.TempChipFactor + m_main.TempChipOffset;
}

double SensorModel::FlagTemperature(const VirtualCamera::Temperatures& t) const {
    return t.flag + m_main.TempFlagOffset;
}

double SensorModel::HousingTemperature(const VirtualCamera::Temperatures& t) const {
    return t.housing + m_main.TempBoxOffset;
}

double SensorModel::SceneTemperature(int32_t x, int32_t y, double seconds) const {
    return m_scene.Temperature({x, y, m_width, m_height, seconds});
}

size_t SensorModel::Bytes() const {
    const Coefficients& c = m_coefficients;
    return BytesOf(m_fixedPattern) + BytesOf(m_housingCoupling) + BytesOf(m_chipCoupling) + BytesOf(m_dead) +
           BytesOf(c.inverseGain) + BytesOf(c.chip) + BytesOf(c.slope) + BytesOf(c.constant) + BytesOf(m_stillSeen) + BytesOf(m_stillSlope) + BytesOf(m_places) +
           BytesOf(m_rowSeen) + BytesOf(m_rowSlope) + BytesOf(m_rowGain) + BytesOf(m_rowValue);
}

void SensorModel::Prepare(size_t r) {
    if (m_loaded != static_cast<int>(r)) {
        LoadCoefficients(r);
        m_loaded = static_cast<int>(r);
        m_stillReady = false;
    }
    if (!m_stillReady || (m_netd > 0.0 && m_stillSlope.empty())) PaintStill(r);
}

void SensorModel::LoadCoefficients(size_t r) {
    const size_t pixels = m_fixedPattern.size();
    Coefficients& c = m_coefficients;
    c.inverseGain.resize(pixels);
    c.chip.resize(pixels);
    c.slope.resize(pixels);
    c.constant.resize(pixels);
    auto plane = [this, r](int k, size_t i) {
        return CalibrationSet::PlaneValue(k, CalibrationSet::PlaneWord(m_serial, r, k, i));
    };
    for (size_t i = 0; i < pixels; ++i) {
        const double g = plane(0, i);
        c.inverseGain[i] = g > 0.0 ? static_cast<float>(1.0 / g) : 0.0f;
        c.chip[i] = static_cast<float>(plane(1, i));
        c.slope[i] = static_cast<float>(plane(4, i));
        c.constant[i] = static_cast<float>(plane(5, i));
    }
}

void SensorModel::PaintStill(size_t r) {
    const RadiationModel& model = m_ranges[r].model;
    const double e = m_scene.Emissivity();
    m_reflected = (1.0 - e) * model.Energy(m_scene.Surroundings());
    const bool slopes = m_netd > 0.0;
    m_stillSeen.resize(m_fixedPattern.size());
    m_stillSlope.resize(slopes ? m_fixedPattern.size() : 0);
    Memo memo;
    size_t i = 0;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x, ++i) {
            Update(memo, m_scene.StillTemperature({x, y, m_width, m_height, 0.0}), model, slopes);
            m_stillSeen[i] = memo.seen;
            if (slopes) m_stillSlope[i] = memo.slope;
        }
    m_stillReady = true;
}

void SensorModel::Update(Memo& memo, double t, const RadiationModel& model, bool slopes) const {
    if (t == memo.t) return;
    const double e = m_scene.Emissivity();
    memo.t = t;
    memo.seen = e * model.Energy(t) + m_reflected;
    memo.slope = slopes ? static_cast<float>(e * model.Slope(t)) : 0.0f;
}

SensorModel::FrameTerms SensorModel::Terms(const VirtualStream::SensorFrame& frame, int active, size_t r) {
    const Range& range = m_ranges[r];
    const RadiationModel& model = range.model;
    FrameTerms f{};
    f.seconds = static_cast<double>(frame.timestamp) / kUnitsPerSecond;
    f.open = frame.flag == fsFlagOpen;
    f.response = active >= 0 ? 1.0 : UncalibratedResponse;
    f.chipDiff = ChipTemperature(frame.temperatures) - range.chipAtCalibration;
    f.level = UncalibratedFlagLevel;
    if (active >= 0) f.level = range.flagLevel - SkimCountsPerUnit * (frame.camera->Skim() - range.skim);
    f.creep = m_levelDrift * static_cast<double>(m_rendered++);
    f.housingShift = HousingTemperature(frame.temperatures) - ReferenceHousing;
    f.chipShift = f.chipDiff;
    const double flagTemp = FlagTemperature(frame.temperatures);
    f.flagEnergy = model.Energy(flagTemp);
    f.offsetFactor = range.offsetCoefficient + f.flagEnergy - model.Energy(HousingTemperature(frame.temperatures));
    f.netd = m_netd;
    f.flagSlope = m_netd > 0.0 ? model.Slope(flagTemp) : 0.0;
    f.normals = m_netd > 0.0 ? static_cast<size_t>(m_rng() % kNormals) : 0;
    return f;
}

void SensorModel::Render(const VirtualStream::SensorFrame& frame, uint16_t* image) {
    const size_t pixels = static_cast<size_t>(std::max(frame.width, 0)) * static_cast<size_t>(std::max(frame.height, 0));
    if (frame.width != m_width || frame.height != m_height || m_ranges.empty()) {
        std::fill(image, image + pixels, 0);
        return;
    }
    const int active = frame.camera != nullptr ? ActiveRange(*frame.camera) : -1;
    const size_t r = active >= 0 ? static_cast<size_t>(active) : 0;
    Prepare(r);
    const FrameTerms f = Terms(frame, active, r);
    // The flag in view: every pixel sees it, at its slope.
    RowScene flag{nullptr, m_rowSlope.data()};
    if (f.open)
        m_scene.Locate(f.seconds, m_width, m_height, m_places.data());
    else
        std::fill(m_rowSlope.begin(), m_rowSlope.end(), static_cast<float>(f.flagSlope));
    Memo memo;
    const size_t width = static_cast<size_t>(m_width);
    for (int32_t y = 0; y < m_height; ++y) {
        const size_t first = static_cast<size_t>(y) * width;
        RenderRow(first, f.open ? PaintMoving(y, f, memo) : flag, f, image + first);
    }
    for (const Dead& d : m_dead) image[d.pixel] = d.value;
}

SensorModel::RowScene SensorModel::PaintMoving(int32_t y, const FrameTerms& f, Memo& memo) {
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(m_width);
    const bool slopes = f.netd > 0.0;
    const RadiationModel& model = m_ranges[static_cast<size_t>(m_loaded)].model;
    bool painted = false;
    for (const Scene::Place& place : m_places) {
        if (y < place.top || y >= place.bottom || place.left >= place.right) continue;
        if (!painted) {
            std::copy_n(&m_stillSeen[first], m_width, m_rowSeen.begin());
            if (slopes) std::copy_n(&m_stillSlope[first], m_width, m_rowSlope.begin());
            painted = true;
        }
        for (int32_t x = place.left; x < place.right; ++x) {
            double t = 0.0;
            if (!m_scene.MovedTemperature({x, y, m_width, m_height, f.seconds}, m_places.data(), &t)) continue;
            Update(memo, t, model, slopes);
            m_rowSeen[static_cast<size_t>(x)] = memo.seen;
            if (slopes) m_rowSlope[static_cast<size_t>(x)] = memo.slope;
        }
    }
    if (painted) return {m_rowSeen.data(), m_rowSlope.data()};
    return {&m_stillSeen[first], slopes ? &m_stillSlope[first] : nullptr};
}

void SensorModel::RenderRow(size_t first, const RowScene& scene, const FrameTerms& f, uint16_t* out) {
    const size_t n = static_cast<size_t>(m_width);
    const Coefficients& c = m_coefficients;
    double* gain = m_rowGain.data();
    double* v = m_rowValue.data();
    if (f.open || f.netd > 0.0) Gains(&c.chip[first], &c.inverseGain[first], f.response, f.chipDiff, gain, n);
    Levels(&m_fixedPattern[first], f.level, f.creep, v, n);
    if (!m_housingCoupling.empty())
        Coupling(&m_housingCoupling[first], &m_chipCoupling[first], static_cast<float>(f.housingShift),
                 static_cast<float>(f.chipShift), v, n);
    if (f.open) SceneTerm(gain, scene.seen, &c.slope[first], &c.constant[first], f.flagEnergy, f.offsetFactor, v, n);
    if (f.netd > 0.0) {
        // The frame's deviates run on from row to row, round the end of the table.
        const size_t start = (f.normals + first) % kNormals;
        const size_t head = std::min(n, kNormals - start);
        NoiseTerm(gain, scene.slope, Normals() + start, f.netd, v, head);
        if (head < n) NoiseTerm(gain + head, scene.slope + head, Normals(), f.netd, v + head, n - head);
    }
    Quantise(v, out, n);
}
