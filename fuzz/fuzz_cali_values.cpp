// The virtual camera's own calibration set with some of its values changed, and the camera set up
// on it as a program does: every value of the configuration file, the header of a range's
// calibration data file and the extent of the primary table file are fields the input may
// rewrite. Whatever it writes, the set is refused, or every temperature of the camera's scene
// lies within what the chosen range's table can give: its limits and 25 degrees beyond.
//
// Input: one byte choosing the range (its low bits) and whether a flag cycle runs before the
// temperatures are looked at (its top bit), then edits of two bytes and a text each: the field
// (an element of the configuration file by its position, or one of the other files' fields after
// them), the length of the text, the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Log.h"
#include "OpBase.h"
#include "support/CalibratedCamera.h"

namespace {

// The range whose calibration data file and primary table file may be changed: 0..250, the one
// with a table file.
constexpr size_t kFileRange = 1;
// Fields after the configuration file's elements: the data file's header words from byte 12
// (chip temperature, offset coefficient, the six shifts), then the table file's extent.
constexpr size_t kHeaderWords = 8;
constexpr int kFrames = 2;

struct Bench {
    CalibratedCamera camera{FormatFileWriter::Layouts().front()};
    std::string xml = camera.set.ConfigurationXml();
    std::string data = camera.set.DataFile(kFileRange);
    std::string table = camera.set.PrimaryTableText(kFileRange);
    // Where each element's text stands in xml: its first character and its length.
    std::vector<std::pair<size_t, size_t>> values;
    // What the camera's folder holds, so that only what changed is written again.
    std::string written[3] = {xml, data, table};

    Bench() {
        SetLogLevel(-1);  // refusals are an expected outcome
        for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
            const size_t close = xml.find('>', at);
            const size_t next = xml.find('<', close);
            if (xml[at + 1] == '/' || next == std::string::npos || xml.compare(next, 2, "</") != 0) continue;
            const std::string name = xml.substr(at + 1, close - at - 1);
            if (xml.compare(next + 2, name.size() + 1, name + ">") == 0) values.emplace_back(close + 1, next - close - 1);
        }
    }
};

Bench& TheBench() {
    static Bench* bench = new Bench();
    return *bench;
}

// The first lines of text after skip lines, keep of them.
std::string Lines(const std::string& text, size_t skip, size_t keep) {
    size_t from = 0;
    for (size_t i = 0; i < skip && from != std::string::npos; ++i) from = text.find('\n', from) + 1;
    // Past the end, find gives npos, and npos + 1 is 0.
    if (from == 0 && skip > 0) return std::string();
    size_t to = from;
    for (size_t i = 0; i < keep && to < text.size(); ++i) {
        const size_t end = text.find('\n', to);
        to = end == std::string::npos ? text.size() : end + 1;
    }
    return text.substr(from, to - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    Bench& b = TheBench();
    CalibratedCamera& c = b.camera;
    if (size < 1) return 0;
    const int rangeIndex = input[0] % 3;

    // Edits, applied from the last element backwards so that the positions stay valid.
    std::vector<std::pair<size_t, std::string>> elements;
    std::string data = b.data;
    std::string table = b.table;
    for (size_t at = 1; at + 2 <= size;) {
        const size_t field = input[at];
        const size_t length = std::min<size_t>(input[at + 1], size - at - 2);
        const std::string text(reinterpret_cast<const char*>(input + at + 2), length);
        at += 2 + length;
        if (field < b.values.size()) {
            elements.emplace_back(field, text);
        } else if (field < b.values.size() + kHeaderWords && text.size() >= 2) {
            const size_t offset = 12 + 2 * (field - b.values.size());
            data[offset] = text[0];
            data[offset + 1] = text[1];
        } else if (text.size() >= 3) {
            const size_t skip = static_cast<uint8_t>(text[0]) * 64u;
            const size_t keep = static_cast<size_t>(static_cast<uint8_t>(text[1]) | static_cast<uint8_t>(text[2]) << 8);
            table = Lines(b.table, skip, keep);
        }
    }
    std::string xml = b.xml;
    std::sort(elements.begin(), elements.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
    for (const auto& e : elements) xml.replace(b.values[e.first].first, b.values[e.first].second, e.second);
    const std::string names[3] = {c.set.ConfigurationName(), c.set.DataFileName(kFileRange),
                                  c.set.PrimaryTableName(kFileRange)};
    const std::string* contents[3] = {&xml, &data, &table};
    for (int f = 0; f < 3; ++f)
        if (*contents[f] != b.written[f]) c.dir.Write(names[f], b.written[f] = *contents[f]);

    c.created = c.ip.Create(0, &c.hid, &c.config, &c.frame, &c.input, 0x001);
    if (c.created != S_OK) return 0;
    int32_t fov = 0;
    float lo = 0, hi = 0;
    if (c.ip.GetCaliOpticsFOV(0, &fov) != S_OK || c.ip.GetCaliTempRangeMin(fov, rangeIndex, &lo) != S_OK ||
        c.ip.GetCaliTempRangeMax(fov, rangeIndex, &hi) != S_OK)
        return 0;
    int32_t result = c.ip.Init();
    if (result == S_OK) result = c.ip.InitCali(true);
    if (result == S_OK) result = c.ip.SetOpticsAndTemprange(fov, lo, hi);
    if (result == S_OK) result = c.ip.LoadCaliFields();
    if (result == S_OK) result = c.ip.LoadTemperatureTable();
    if (result == S_OK) result = c.SetTable();
    if (result != S_OK) return 0;

    c.Feed(kFrames);
    if ((input[0] & 0x80) != 0) c.FlagCycle();
    const std::vector<double> t = c.Temperatures();
    // The derived table holds encoded temperatures from lower limit - 25 to upper limit + 25.
    const double step = c.ip.Global.TempRangeDecimal == 2 ? 0.01 : 0.1;
    for (double v : t)
        if (!(v >= lo - 25.0 - step && v <= hi + 25.0 + step)) abort();
    return 0;
}
