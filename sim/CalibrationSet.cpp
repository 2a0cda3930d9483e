/*
 * Generates a synthetic calibration set from a serial number and an image size, and writes it out
 * as files. The constructor places the dead pixels first, then defines the temperature ranges and
 * fills their per-pixel planes from a hash, so equal arguments give equal data. The accessors
 * decode the stored plane words, so their values carry the same rounding as the data files. Write
 * produces an XML configuration, a binary data file per range and a text table for a range that
 * asks for one, then has FormatFileWriter write to the same directory.
 */
#include "CalibrationSet.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "FormatFileWriter.h"
#include "Linux_IO.h"

namespace {

// Chip temperature of the calibration, 28.0 degrees C, as the data file encodes it.
constexpr uint16_t kChipAtCalibration = 1280;
// Spread of the relative gains and of the chip coefficients, and the size of the offset terms.
constexpr double kGainSpread = 0.12;
constexpr double kChipCoefficientMin = 0.002;
constexpr double kChipCoefficientSpread = 0.002;
// Slopes and constants take both signs, so SlopeBase and ConstantBase must be at least as large as
// these spreads; otherwise Quantise would clip the lowest values to 0.
constexpr double kSlopeSpread = 0.5;
constexpr double kConstantSpread = 40.0;
// Plane layout: value / 2^shift - base.
constexpr uint16_t kShifts[CalibrationSet::kPlanes] = {CalibrationSet::GainShift, CalibrationSet::ChipShift, 0, 0,
                                                       CalibrationSet::SlopeShift, CalibrationSet::ConstantShift};
// Indexed by plane number, like kShifts. PlaneValue decodes with these two tables and DataFile
// writes them out, so they must agree with the shift and base PlaneWord passes for each plane.
constexpr uint16_t kBases[CalibrationSet::kPlanes] = {0, 0, 0, 0, CalibrationSet::SlopeBase,
                                                      CalibrationSet::ConstantBase};
// Dead pixels, as fractions of the image: isolated ones, a horizontal pair and one in the last
// column.
struct DeadSpot {
    // Multiplied by the image width; 1.00 falls one past the last column and is clamped back into
    // it.
    double x;
    double y;
    // Zero is a possible stuck value, so it cannot serve as the mark of a working pixel.
    uint16_t stuck;
};
constexpr DeadSpot kDeadSpots[] = {{0.25, 0.30, 16383}, {0.60, 0.45, 0}, {0.80, 0.75, 9000},
                                   {0.40, 0.80, 16383}, {0.15, 0.60, 0}, {1.00, 0.50, 12000}};

// The SplitMix64 mixing step: inputs that differ by one give unrelated results, and the arithmetic
// wraps by intent. Changing a constant would change the generated planes.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A value in [-1, 1) that depends only on its arguments, the same on every machine.
double Spread(uint32_t serial, uint64_t range, uint64_t plane, uint64_t pixel) {
    // The shift keeps range and plane in separate bits as long as the plane is below 256. The top
    // 53 bits of the hash fit a double exactly; scaled by 2^-52 they lie in [0, 2), and
    // subtracting 1 centres them on zero.
    const uint64_t h = Mix(Mix(Mix(serial) ^ (range << 8 | plane)) ^ pixel);
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

// Inverse of PlaneValue up to rounding: 0.5 with shift 4 and base 2 gives (0.5 + 2) * 16 = 40, and
// 40 / 16 - 2 is 0.5 again. Clamping comes before the cast because converting an out-of-range
// double to uint16_t is undefined.
uint16_t Quantise(double value, uint16_t shift, uint16_t base) {
    const double q = std::round((value + base) * std::ldexp(1.0, shift));
    return static_cast<uint16_t>(std::min(std::max(q, 0.0), 65535.0));
}

// Decimal text with a point whatever the process locale.
std::string Fixed(double v, int digits) {
    char buffer[64];
    // to_chars writes no terminating zero, so the end pointer it returns sets the string's length.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, digits);
    return std::string(buffer, r.ptr);
}

// The value is inserted without escaping, which suffices for the number texts passed here.
std::string Element(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void Put16(std::string& b, uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

std::string Narrow(const std::wstring& wide) { return WideToPath(wide.c_str()); }

}  // namespace

// Sizes below 1 are raised to 1, so at least one pixel exists and the clamping of dead spots has a
// valid range.
CalibrationSet::CalibrationSet(uint32_t serial, int32_t width, int32_t height)
    : m_serial(serial), m_width(std::max(width, 1)), m_height(std::max(height, 1)) {
    m_main.TecA = 3300;
    m_main.TecB = 420;
    m_main.TecC = 380;
    m_main.TecD = 140;
    m_main.TempTEC_Step = 4.0f;
    m_main.TempTECOffset = 290.0f;
    m_main.TempTECGain = 13.2f;
    m_main.TempFlagOffset = 0.4f;
    m_main.TempChipFactor = 1.02f;
    m_main.TempChipOffset = 0.5f;
    m_main.TempBoxOffset = -0.3f;
    m_main.FlagCycles = 8;
    m_main.FlagCycles_Ignore = 3;

    const size_t pixels = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    // -1 marks a working pixel; a value of 0 or more is what a dead one is stuck at.
    m_stuck.assign(pixels, -1);
    // Clamps the position into the image. In a very small image several spots may meet on one
    // pixel, where the last value stays.
    auto kill = [this](int32_t x, int32_t y, uint16_t stuck) {
        x = std::min(std::max(x, 0), m_width - 1);
        y = std::min(std::max(y, 0), m_height - 1);
        m_stuck[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)] = stuck;
    };
    for (const DeadSpot& d : kDeadSpots) {
        // On 382 x 288 pixels the spot (0.25, 0.30) lands at column 95, row 86, fractions being
        // cut off.
        kill(static_cast<int32_t>(d.x * m_width), static_cast<int32_t>(d.y * m_height), d.stuck);
    }
    // The pair: the pixel right of the one at (0.15, 0.60).
    kill(static_cast<int32_t>(0.15 * m_width) + 1, static_cast<int32_t>(0.60 * m_height), 16383);
    // Collected after all spots are placed, so a pixel hit twice is listed once and the indices
    // rise.
    for (size_t i = 0; i < pixels; ++i)
        if (m_stuck[i] >= 0) m_dead.push_back(i);

    // fid, skim, limits, decimal, curve (T1, T3, E1, E3, Lambda), table file, flag level, offset
    // coefficient. The flag level of -20..100 puts its flag image where the automatic skim wants
    // it; the hotter ranges sit low so that their scenes fit the 14 bits.
    m_ranges.push_back({2100, 1500, -20.0f, 100.0f, 1, {25, 100, 4000, 10000, 10.0}, false, 7100, kChipAtCalibration,
                        1250, {}, {}, {}});
    // This range has a primary table file: its curve still feeds the model and the table text,
    // while the configuration shows zeros in its place.
    m_ranges.push_back({2250, 1620, 0.0f, 250.0f, 1, {25, 200, 2000, 11500, 14.0}, true, 1600, kChipAtCalibration,
                        800, {}, {}, {}});
    m_ranges.push_back({2400, 1750, 150.0f, 900.0f, 2, {200, 800, 2000, 11000, 20.0}, false, 1200, kChipAtCalibration,
                        500, {}, {}, {}});
    // Needs m_stuck complete, since MakeRange takes the plane size and the dead pixels from it.
    for (size_t r = 0; r < m_ranges.size(); ++r) {
        MakeRange(r);
        const TempTableParams& p = m_ranges[r].response;
        // The model takes each temperature next to its energy, unlike the order in the lists
        // above. Models and ranges share their index.
        m_models.emplace_back(p.T1, p.E1, p.T3, p.E3, p.Lambda);
    }
}

void CalibrationSet::MakeRange(size_t r) {
    RangeCalibration& c = m_ranges[r];
    std::copy(kShifts, kShifts + kPlanes, c.shifts);
    std::copy(kBases, kBases + kPlanes, c.bases);
    const size_t pixels = m_stuck.size();
    for (int k = 0; k < kPlanes; ++k) {
        std::vector<uint16_t>& plane = c.planes[k];
        plane.resize(pixels);
        // A gain word of 0 marks a dead pixel in the data. A live gain lies between 0.88 and 1.12
        // and cannot be quantised to 0. The other planes get ordinary values at dead pixels too.
        for (size_t i = 0; i < pixels; ++i) plane[i] = k == 0 && m_stuck[i] >= 0 ? 0 : PlaneWord(m_serial, r, k, i);
    }
}

// Depends on its arguments alone, so the order in which planes and pixels are filled does not
// matter.
uint16_t CalibrationSet::PlaneWord(uint32_t serial, size_t r, int k, size_t i) {
    switch (k) {
        case 0: return Quantise(1.0 + kGainSpread * Spread(serial, r, 0, i), GainShift, 0);
        case 1: {
            // Moves the spread from [-1, 1) to [0, 1) first, so coefficients run from 0.002 to
            // just under 0.004; a spread of 0 gives 0.003.
            const double chip = kChipCoefficientMin + kChipCoefficientSpread * 0.5 * (1.0 + Spread(serial, r, 1, i));
            return Quantise(chip, ChipShift, 0);
        }
        case 4: return Quantise(kSlopeSpread * Spread(serial, r, 4, i), SlopeShift, SlopeBase);
        case 5: return Quantise(kConstantSpread * Spread(serial, r, 5, i), ConstantShift, ConstantBase);
        // Planes 2 and 3 are not used; they hold values that would show if they were.
        default: return static_cast<uint16_t>(Mix(i ^ static_cast<uint64_t>(k)) & 0xFFFF);
    }
}

double CalibrationSet::PlaneValue(int k, uint16_t word) {
    return std::ldexp(static_cast<double>(word), -static_cast<int>(kShifts[k])) - kBases[k];
}

// An index beyond the image counts as not dead, which also protects the lookup in StuckValue.
bool CalibrationSet::IsDead(size_t pixel) const { return pixel < m_stuck.size() && m_stuck[pixel] >= 0; }

// A result of 0 can mean a working pixel or one stuck at 0; IsDead tells them apart.
uint16_t CalibrationSet::StuckValue(size_t pixel) const {
    return IsDead(pixel) ? static_cast<uint16_t>(m_stuck[pixel]) : 0;
}

int CalibrationSet::RangeIndex(float lo, float hi) const {
    // Compares the floats exactly, so the caller must pass the very limits of a range, such as -20
    // and 100; close values give -1.
    for (size_t r = 0; r < m_ranges.size(); ++r)
        if (m_ranges[r].lo == lo && m_ranges[r].hi == hi) return static_cast<int>(r);
    return -1;
}

// Returns 0 for a dead pixel, so check IsDead before dividing by it. Neither index is checked here
// or in the three accessors below.
double CalibrationSet::Gain(size_t r, size_t i) const { return PlaneValue(0, m_ranges[r].planes[0][i]); }
double CalibrationSet::ChipCoefficient(size_t r, size_t i) const { return PlaneValue(1, m_ranges[r].planes[1][i]); }
double CalibrationSet::OffsetSlope(size_t r, size_t i) const { return PlaneValue(4, m_ranges[r].planes[4][i]); }
double CalibrationSet::OffsetConstant(size_t r, size_t i) const { return PlaneValue(5, m_ranges[r].planes[5][i]); }

double CalibrationSet::CalibrationChipTemperature(size_t r) const {
    // Tenths of a degree with 1000 standing for zero: (1280 - 1000) * 0.1 is 28.
    return (m_ranges[r].chipAtCalibration - 1000) * 0.1;
}

// Stored in hundredths: 1250 means 12.5.
double CalibrationSet::OffsetCoefficient(size_t r) const { return m_ranges[r].offsetCoefficient * 0.01; }

double CalibrationSet::Energy(size_t r, double t) const {
    return m_models[r].Energy(t);
}

std::string CalibrationSet::ConfigurationXml() const {
    const MainSection& m = m_main;
    std::string x = "<CaliData>\n<Main>";
    x += Element("TecA", std::to_string(m.TecA)) + Element("TecB", std::to_string(m.TecB)) +
         Element("TecC", std::to_string(m.TecC)) + Element("TecD", std::to_string(m.TecD));
    x += Element("TempTEC_Step", Fixed(m.TempTEC_Step, 2)) + Element("TempTECOffset", Fixed(m.TempTECOffset, 2)) +
         Element("TempTECGain", Fixed(m.TempTECGain, 3)) + Element("TempFlagOffset", Fixed(m.TempFlagOffset, 2)) +
         Element("TempChipFactor", Fixed(m.TempChipFactor, 3)) +
         Element("TempChipOffset", Fixed(m.TempChipOffset, 2)) + Element("TempBoxOffset", Fixed(m.TempBoxOffset, 2));
    x += Element("FlagCycles", std::to_string(m.FlagCycles)) +
         Element("FlagCycles_Ignore", std::to_string(m.FlagCycles_Ignore));
    x += "</Main>\n<Temperature><Optics>\n<OpticsDef>" + Element("FOV", std::to_string(Fov)) +
         Element("SerNo", std::to_string(m_serial)) + "<TempRanges>\n";
    for (const RangeCalibration& c : m_ranges) {
        // T1 and T3 are written as whole numbers below, so a fractional curve temperature would
        // lose its fraction in the file.
        const TempTableParams& p = c.response;
        // A range with a primary table file carries Lambda 0 and no curve of its own.
        const bool file = c.primaryTableFile;
        x += "<TemperatureRange>" + Element("Fid", std::to_string(c.fid)) + Element("Skim", std::to_string(c.skim)) +
             Element("TempLo", Fixed(c.lo, 1)) + Element("TempHi", Fixed(c.hi, 1)) +
             Element("Decimal", std::to_string(c.decimal)) + "<TableParams>" +
             Element("T1", std::to_string(file ? 0 : static_cast<int>(p.T1))) +
             Element("T3", std::to_string(file ? 0 : static_cast<int>(p.T3))) +
             Element("E1", std::to_string(file ? 0 : p.E1)) + Element("E3", std::to_string(file ? 0 : p.E3)) +
             Element("Lambda", Fixed(file ? 0.0 : p.Lambda, 3)) + "</TableParams></TemperatureRange>\n";
    }
    x += "</TempRanges></OpticsDef>\n</Optics></Temperature>\n</CaliData>\n";
    return x;
}

// The layout has no tags, so order is everything: eight 16-bit header words, the shifts, the
// bases, then the planes one after another, each row by row.
std::string CalibrationSet::DataFile(size_t r) const {
    const RangeCalibration& c = m_ranges[r];
    std::string b;
    Put16(b, 0);
    Put16(b, static_cast<uint16_t>(m_width));
    Put16(b, static_cast<uint16_t>(m_height));
    Put16(b, 2);  // format version
    Put16(b, static_cast<uint16_t>(m_serial & 0xFFFF));
    // Upper half of the serial number with the top bit set: 100000 is 0x186A0, stored as 0x86A0
    // and then 0x8001.
    Put16(b, static_cast<uint16_t>((m_serial >> 16) | 0x8000));  // never 0
    Put16(b, c.chipAtCalibration);
    Put16(b, static_cast<uint16_t>(c.offsetCoefficient));
    for (uint16_t s : c.shifts) Put16(b, s);
    for (uint16_t v : c.bases) Put16(b, v);
    for (const auto& plane : c.planes)
        for (uint16_t v : plane) Put16(b, v);
    return b;
}

std::string CalibrationSet::PrimaryTableText(size_t r) const {
    const RangeCalibration& c = m_ranges[r];
    // The table reaches 25 degrees past both limits, so a range of 0 to 250 covers -25 to 275.
    const double lo = c.lo - 25.0;
    const double hi = c.hi + 25.0;
    std::string text;
    // Rounding the first energy up and the last one down keeps the whole-number entries inside
    // that span; if none fits, the text is empty.
    const auto first = static_cast<int>(std::ceil(Energy(r, lo)));
    const auto last = static_cast<int>(std::floor(Energy(r, hi)));
    for (int e = first; e <= last; ++e) text += std::to_string(e) + " " + Fixed(m_models[r].Temperature(e), 5) + "\n";
    return text;
}

std::string CalibrationSet::ConfigurationName() const { return "Cali-" + std::to_string(m_serial) + ".xml"; }

std::string CalibrationSet::DataFileName(size_t r) const {
    return Narrow(CaliRangeFileName(L"Cali", static_cast<int32_t>(m_serial), Fov, m_ranges[r].lo, m_ranges[r].hi)) +
           ".dat";
}

std::string CalibrationSet::PrimaryTableName(size_t r) const {
    return Narrow(
               CaliRangeFileName(L"Kennlinie", static_cast<int32_t>(m_serial), Fov, m_ranges[r].lo, m_ranges[r].hi)) +
           ".prn";
}

bool CalibrationSet::Write(const std::string& directory) const {
    auto write = [&directory](const std::string& name, const std::string& content) {
        // The size is passed explicitly because the data files contain zero bytes.
        return WriteFileAtomic(directory + "/" + name, content.data(), content.size());
    };
    bool ok = write(ConfigurationName(), ConfigurationXml());
    for (size_t r = 0; r < m_ranges.size(); ++r) {
        // The write stands left of && so that it still runs after an earlier failure: as many
        // files as possible are written, and one failure makes the result false.
        ok = write(DataFileName(r), DataFile(r)) && ok;
        if (m_ranges[r].primaryTableFile) ok = write(PrimaryTableName(r), PrimaryTableText(r)) && ok;
    }
    return FormatFileWriter::Write(directory) && ok;
}
