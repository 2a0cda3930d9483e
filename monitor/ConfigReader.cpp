/*
 * Turns a TOML text into a MonitorConfig, or refuses it at the first problem with one message of
 * the form file:line: key path: problem. Load reads the file and hands its text to Parse; from
 * there ReadTop goes down through the tables, each wrapped in a Section that notes the keys asked
 * for. A problem is thrown as a Refusal from wherever it is found and caught in Parse, so the
 * reading functions return no error codes. RefuseUnknown must come last for a table, after every
 * key it may hold has been asked for.
 */
#include "ConfigReader.h"

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <toml++/toml.h>

#include "Linux_IO.h"
#include "VirtualDemo.h"

namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxPasswordBytes = 4096;
// Also the limit for client_id. The messages spell out 64, so they must change along with it.
constexpr size_t kMaxNameLength = 64;
constexpr double kMinInterval = 0.05;
constexpr double kMaxInterval = 3600.0;

// A type of its own, so that Parse can tell it from toml::parse_error; its text already holds
// file, line and key.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Show(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// A table of the file with its key path ("cameras[1].areas[0]"): typed reads that refuse what does
// not fit with the place it was found at, and a list of the keys read, so that the rest can be
// refused as unknown.
class Section {
public:
    // Keeps a pointer to the table, not a copy, so the parsed root must outlive every Section made
    // from it. Copies of a Section carry their own list of keys read.
    Section(const toml::table& table, std::string path, std::string file)
        : m_table(&table), m_path(std::move(path)), m_file(std::move(file)) {}

    const std::string& Path() const { return m_path; }
    bool Has(const char* key) const { return m_table->contains(key); }

    // With a node the line is the value's; with null, as for a key that is missing, it is the line
    // where the table begins. It never returns, so callers need no return after it and can use the
    // checked value straight away. A message begins like monitor.toml:12:
    // cameras[1].areas[0].name: and goes on with the problem.
    [[noreturn]] void Refuse(const toml::node* node, const std::string& key, const std::string& problem) const {
        const auto line = node != nullptr ? node->source().begin.line : m_table->source().begin.line;
        throw Refusal(m_file + ":" + std::to_string(line) + ": " + Key(key) + ": " + problem);
    }
    // Gives the same place as Refuse without throwing. Kept in the settings of cameras and areas,
    // it lets a refusal on the camera's thread, long after parsing, still name the line in the
    // file.
    std::string Where(const char* key = "") const {
        const toml::node* node = key[0] != '\0' ? m_table->get(key) : nullptr;
        const auto line = node != nullptr ? node->source().begin.line : m_table->source().begin.line;
        return m_file + ":" + std::to_string(line) + ": " + Key(key);
    }

    // Marks the key as read even when it is absent, which changes nothing, as RefuseUnknown goes
    // through the keys present. The typed reads all come through here; a key looked up past it
    // would be refused as unknown.
    const toml::node* Node(const char* key) {
        m_used.insert(key);
        return m_table->get(key);
    }

    // The fallback stands in for a missing key only; a value of the wrong type is refused, never
    // replaced. Bool, Number and Integer do the same.
    std::string String(const char* key, const std::string& fallback) {
        const toml::node* n = Node(key);
        if (n == nullptr) return fallback;
        if (!n->is_string()) Refuse(n, key, "expected a string in quotes");
        return n->as_string()->get();
    }
    bool Bool(const char* key, bool fallback) {
        const toml::node* n = Node(key);
        if (n == nullptr) return fallback;
        if (!n->is_boolean()) Refuse(n, key, "expected true or false");
        return n->as_boolean()->get();
    }
    // The fallback is not held against the range, so callers can pass NAN to learn that a key was
    // missing.
    double Number(const char* key, double fallback, double min, double max) {
        const toml::node* n = Node(key);
        return n == nullptr ? fallback : NumberOf(n, key, min, max);
    }
    double NumberOf(const toml::node* n, const std::string& key, double min, double max) const {
        if (!n->is_number()) Refuse(n, key, "expected a number from " + Show(min) + " to " + Show(max));
        const double v = n->value<double>().value_or(NAN);
        // Written as "not inside" rather than "outside" because TOML allows nan: every ordered
        // comparison with it is false, so v < min || v > max would let it through.
        if (!(v >= min && v <= max)) Refuse(n, key, Show(v) + " is not " + Show(min) + " to " + Show(max));
        return v;
    }
    int64_t Integer(const char* key, int64_t fallback, int64_t min, int64_t max) {
        const toml::node* n = Node(key);
        return n == nullptr ? fallback : IntegerOf(n, key, min, max);
    }
    // A value written 3.0 is a float in TOML and is refused here, even though it is whole.
    int64_t IntegerOf(const toml::node* n, const std::string& key, int64_t min, int64_t max) const {
        if (!n->is_integer())
            Refuse(n, key, "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        const int64_t v = n->as_integer()->get();
        if (v < min || v > max)
            Refuse(n, key, std::to_string(v) + " is not " + std::to_string(min) + " to " + std::to_string(max));
        return v;
    }
    // An array of exactly `count` numbers, or of whole numbers.
    std::vector<double> Numbers(const char* key, size_t count, double min, double max) {
        // Empty when the key is missing. As an array that is present must have exactly count
        // elements, callers can take empty to mean not given.
        return ArrayOf<double>(key, count, "numbers", [&](const toml::node* n, const std::string& k) {
            return NumberOf(n, k, min, max);
        });
    }
    std::vector<int64_t> Integers(const char* key, size_t count, int64_t min, int64_t max) {
        return ArrayOf<int64_t>(key, count, "whole numbers", [&](const toml::node* n, const std::string& k) {
            return IntegerOf(n, k, min, max);
        });
    }
    // A table below this one, or none.
    bool Table(const char* key, Section* out) {
        // out is left as it was when the key is missing. The new Section starts with no keys read,
        // so the caller must finish it with a RefuseUnknown of its own.
        const toml::node* n = Node(key);
        if (n == nullptr) return false;
        if (!n->is_table()) Refuse(n, key, "expected a table");
        *out = Section(*n->as_table(), Key(key), m_file);
        return true;
    }
    // The tables of an array of tables ([[key]] or key = [{...}, ...]).
    std::vector<Section> Tables(const char* key) {
        std::vector<Section> out;
        const toml::node* n = Node(key);
        if (n == nullptr) return out;
        const toml::array* a = n->as_array();
        if (a == nullptr) Refuse(n, key, "expected an array of tables ([[" + std::string(key) + "]])");
        // Items are named by their place from 0, so the second [[cameras]] table is cameras[1] in
        // messages.
        for (size_t i = 0; i < a->size(); ++i) {
            const std::string item = std::string(key) + "[" + std::to_string(i) + "]";
            if (!a->get(i)->is_table()) Refuse(a->get(i), item, "expected a table");
            out.emplace_back(*a->get(i)->as_table(), Key(item), m_file);
        }
        return out;
    }
    const toml::array* Array(const char* key) {
        const toml::node* n = Node(key);
        if (n == nullptr) return nullptr;
        if (!n->is_array()) Refuse(n, key, "expected an array");
        return n->as_array();
    }
    // Refuses the first key that was not read.
    void RefuseUnknown() const {
        // Without this a misspelt key would go unnoticed and its default would be used.
        for (const auto& [key, node] : *m_table)
            if (m_used.count(std::string(key.str())) == 0) Refuse(&node, std::string(key.str()), "unknown key");
    }

private:
    template <class T, class Read>
    std::vector<T> ArrayOf(const char* key, size_t count, const char* what, Read read) {
        const toml::node* n = Node(key);
        if (n == nullptr) return {};
        const toml::array* a = n->as_array();
        if (a == nullptr || a->size() != count)
            Refuse(n, key, "expected an array of " + std::to_string(count) + " " + what);
        std::vector<T> out;
        for (size_t i = 0; i < count; ++i) out.push_back(read(a->get(i), std::string(key) + "[" + std::to_string(i) + "]"));
        return out;
    }
    std::string Key(const std::string& key) const {
        if (key.empty()) return m_path;
        return m_path.empty() ? key : m_path + "." + key;
    }

    const toml::table* m_table;
    std::string m_path;
    std::string m_file;
    std::set<std::string> m_used;
};

// Names go into topics, RTSP mounts and file names: letters, digits, '-' and '_' only.
std::string Name(Section& s, const char* key) {
    const std::string name = s.String(key, "");
    // Compared by character ranges, as std::isalnum depends on the locale. A missing name arrives
    // as an empty one and is refused with it.
    const bool plain = !name.empty() && name.size() <= kMaxNameLength &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '-' || c == '_';
                       });
    if (!plain)
        s.Refuse(s.Node(key), key,
                 (name.empty() ? std::string("a name is needed") : "\"" + name + "\" is not a name") +
                     ": 1 to 64 letters, digits, '-' or '_'");
    return name;
}

// Reads the file and drops the content: a wrong path is then reported with its line when the
// configuration is loaded, not when the file is first needed.
void ReadableFile(Section& s, const char* key, const std::string& path) {
    std::string ignored;
    if (ReadFileBounded(path, kMaxFileBytes, &ignored) != S_OK)
        s.Refuse(s.Node(key), key, "\"" + path + "\" is not a file that can be read");
}

void ReadBroker(Section& s, BrokerConfig* b) {
    // The value already in b is the default: passed as the fallback, it comes back unchanged when
    // the key is missing.
    b->host = s.String("host", b->host);
    if (b->host.empty()) s.Refuse(s.Node("host"), "host", "expected a host name or address");
    b->port = static_cast<uint16_t>(s.Integer("port", b->port, 1, 65535));
    b->clientId = s.String("client_id", b->clientId);
    if (b->clientId.empty() || b->clientId.size() > kMaxNameLength)
        s.Refuse(s.Node("client_id"), "client_id", "expected 1 to 64 characters");
    b->username = s.String("username", "");
    b->passwordFile = s.String("password_file", "");
    // MQTT 3.1.1 allows no password without a user name.
    if (!b->passwordFile.empty() && b->username.empty())
        s.Refuse(s.Node("password_file"), "password_file", "a password file needs a username");
    if (!b->passwordFile.empty()) ReadableFile(s, "password_file", b->passwordFile);
    b->keepalive = static_cast<int32_t>(s.Integer("keepalive", b->keepalive, 5, 3600));
    b->reconnectMax = static_cast<int32_t>(s.Integer("reconnect_max", b->reconnectMax, 1, 3600));
    // Starts as a copy of s only because a Section cannot be made empty; Table replaces it, and it
    // goes unused when there is no such table. The same pattern returns below for alarm, scene,
    // spots and others.
    Section tls = s;
    if (s.Table("tls", &tls)) {
        b->caFile = tls.String("ca_file", "");
        if (b->caFile.empty()) tls.Refuse(nullptr, "ca_file", "TLS needs the CA file that signed the broker's certificate");
        ReadableFile(tls, "ca_file", b->caFile);
        tls.RefuseUnknown();
    }
    s.RefuseUnknown();
}

void ReadScene(Section& s, SceneConfig* scene) {
    // background is either a string or a number, so the node is looked at before it is read. A
    // number switches the room off; "room" or a missing key leaves the flag as SceneConfig sets
    // it.
    const toml::node* background = s.Node("background");
    if (background != nullptr && background->is_string()) {
        if (background->as_string()->get() != "room")
            s.Refuse(background, "background", "expected \"room\" or a temperature in degrees C");
    } else if (background != nullptr) {
        scene->room = false;
        scene->background = s.NumberOf(background, "background", -100.0, 1000.0);
    }
    for (Section& d : s.Tables("discs")) {
        SceneConfig::Disc disc{};
        disc.x = d.Number("x", NAN, 0.0, 1.0);
        disc.y = d.Number("y", NAN, 0.0, 1.0);
        disc.radius = d.Number("radius", NAN, 0.001, 1.0);
        disc.celsius = d.Number("celsius", NAN, -100.0, 1000.0);
        // A sum with a NAN in it is NAN, so one test finds any of the four missing; the values
        // that were given are finite and within their ranges.
        if (std::isnan(disc.x + disc.y + disc.radius + disc.celsius))
            d.Refuse(nullptr, "", "a disc needs x, y, radius and celsius");
        d.RefuseUnknown();
        scene->discs.push_back(disc);
    }
    for (Section& c : s.Tables("crossing")) {
        SceneConfig::Crossing object{};
        object.y = c.Number("y", NAN, 0.0, 1.0);
        object.radius = c.Number("radius", NAN, 0.001, 1.0);
        object.celsius = c.Number("celsius", NAN, -100.0, 1000.0);
        object.speed = c.Number("speed", NAN, 0.001, 100.0);
        if (std::isnan(object.y + object.radius + object.celsius + object.speed))
            c.Refuse(nullptr, "", "a crossing object needs y, radius, celsius and speed");
        c.RefuseUnknown();
        scene->crossing.push_back(object);
    }
    // SceneOf returns the room without looking at discs or crossing objects, so they are refused
    // here instead of being dropped silently.
    if (scene->room && (!scene->discs.empty() || !scene->crossing.empty()))
        s.Refuse(nullptr, "background", "discs and crossing objects need a background temperature");
    s.RefuseUnknown();
}

void ReadAlarm(Section& s, AlarmConfig* alarm) {
    alarm->above = static_cast<float>(s.Number("above", NAN, -273.0, 10000.0));
    alarm->below = static_cast<float>(s.Number("below", NAN, -273.0, 10000.0));
    if (!alarm->Watched()) s.Refuse(nullptr, "", "an alarm needs a limit: above, below or both");
    // A limit that is not set is NAN and makes this comparison false, so one limit alone passes,
    // as do two equal ones; below = 90 with above = 80 is refused.
    if (alarm->below > alarm->above)
        s.Refuse(s.Node("below"), "below", Show(alarm->below) + " is above the upper limit " + Show(alarm->above));
    alarm->hysteresis = static_cast<float>(s.Number("hysteresis", 0.0, 0.0, 1000.0));
    alarm->minDuration = s.Number("min_duration", 0.0, 0.0, 86400.0);
    alarm->output = s.Bool("output", false);
    alarm->snapshot = s.Bool("snapshot", false);
    s.RefuseUnknown();
}

// Gives one byte per pixel of the rectangle, row by row, 1 for measured. For rect = [10, 20, 13,
// 22] it wants two rows of three characters, and "##.", ".#." becomes 1, 1, 0, 0, 1, 0. Empty
// means no mask was given. The rectangle must have been checked already: a right edge below the
// left would turn into a huge unsigned width.
std::vector<uint8_t> ReadMask(Section& s, const tcap_rect& r) {
    const toml::array* rows = s.Array("mask");
    if (rows == nullptr) return {};
    const size_t width = static_cast<size_t>(r.right - r.left), height = static_cast<size_t>(r.bottom - r.top);
    if (rows->size() != height)
        s.Refuse(s.Node("mask"), "mask", "expected " + std::to_string(height) + " rows, one for each row of rect");
    std::vector<uint8_t> mask;
    for (size_t y = 0; y < height; ++y) {
        const toml::node* row = rows->get(y);
        const std::string key = "mask[" + std::to_string(y) + "]";
        const std::string* text = row->is_string() ? &row->as_string()->get() : nullptr;
        if (text == nullptr || text->size() != width ||
            text->find_first_not_of("#.") != std::string::npos)
            s.Refuse(row, key, "expected " + std::to_string(width) + " characters, '#' measured and '.' not");
        for (char c : *text) mask.push_back(c == '#' ? 1 : 0);
    }
    if (std::find(mask.begin(), mask.end(), 1) == mask.end()) s.Refuse(s.Node("mask"), "mask", "no pixel is measured");
    return mask;
}

int32_t Mode(Section& s) {
    const std::string mode = s.String("mode", "mean");
    if (mode == "min") return TCAP_AREA_MIN;
    if (mode == "mean") return TCAP_AREA_MEAN;
    if (mode == "max") return TCAP_AREA_MAX;
    s.Refuse(s.Node("mode"), "mode", "\"" + mode + "\" is not \"min\", \"mean\" or \"max\"");
}

// The picture's size where the file alone tells it: a virtual camera's stream without rotation
// or zoom.
bool KnownSize(const CameraConfig& c, uint32_t* width, uint32_t* height) {
    const VirtualLayout* layout = c.isVirtual ? VirtualDemo::LayoutOfWidth(c.width) : nullptr;
    // Zoom counts as unset while its right is 0; a zoom that was given has passed ReadGeometry,
    // where right lies beyond left and so is at least 1. When this returns false, the size is left
    // to Fits once the camera is open.
    if (layout == nullptr || c.geometry.rotation != 0.0 || c.geometry.zoom.right != 0) return false;
    *width = static_cast<uint32_t>(layout->width);
    *height = static_cast<uint32_t>(layout->height);
    return true;
}

void ReadArea(Section& s, const CameraConfig& camera, AreaConfig* area) {
    area->name = Name(s, "name");
    area->where = s.Where();
    const std::vector<int64_t> r = s.Integers("rect", 4, 0, 100000);
    if (r.empty()) s.Refuse(nullptr, "rect", "an area needs rect = [left, top, right, bottom]");
    area->rect = {static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]), static_cast<int32_t>(r[2]),
                  static_cast<int32_t>(r[3])};
    // The edges are exclusive: [0, 0, 160, 120] covers all of a 160 x 120 picture, while [5, 5, 5,
    // 9] holds no column.
    if (area->rect.right <= area->rect.left || area->rect.bottom <= area->rect.top)
        s.Refuse(s.Node("rect"), "rect", "right and bottom must lie beyond left and top (they are not part of it)");
    uint32_t width = 0, height = 0;
    if (KnownSize(camera, &width, &height)) {
        const char* keys[] = {"right", "bottom"};
        const int64_t values[] = {r[2], r[3]};
        const uint32_t limits[] = {width, height};
        for (int i = 0; i < 2; ++i)
            if (values[i] > limits[i])
                s.Refuse(s.Node("rect"), std::string("rect.") + keys[i],
                         std::to_string(values[i]) + " is outside the " + std::to_string(width) + " x " +
                             std::to_string(height) + " image");
    }
    area->mask = ReadMask(s, area->rect);
    area->mode = Mode(s);
    area->frames = static_cast<int32_t>(s.Integer("frames", 1, 1, 1000));
    Section alarm = s;
    if (s.Table("alarm", &alarm)) ReadAlarm(alarm, &area->alarm);
    s.RefuseUnknown();
}

// Works on the camera's own table, as ReadColours and ReadDevice do, so it leaves RefuseUnknown to
// ReadCamera; called here, that would refuse keys that are still to be read.
void ReadGeometry(Section& s, CameraConfig* c) {
    c->geometry.distortion = s.Number("distortion", 0.0, -1.0, 1.0);
    c->geometry.rotation = s.Number("rotation", 0.0, -360.0, 360.0);
    const std::string mirror = s.String("mirror", "none");
    const char* mirrors[] = {"none", "horizontal", "vertical", "both"};
    const auto m = std::find(std::begin(mirrors), std::end(mirrors), mirror);
    if (m == std::end(mirrors))
        s.Refuse(s.Node("mirror"), "mirror", "\"" + mirror + "\" is not \"none\", \"horizontal\", \"vertical\" or \"both\"");
    // The number is the place in the list above: none 0, horizontal 1, vertical 2, both 3.
    // Reordering the list would change what a file asks for.
    c->geometry.mirror = static_cast<int32_t>(m - std::begin(mirrors));
    const std::vector<int64_t> zoom = s.Integers("zoom", 4, 0, 100000);
    if (!zoom.empty()) {
        c->geometry.zoom = {static_cast<int32_t>(zoom[0]), static_cast<int32_t>(zoom[1]), static_cast<int32_t>(zoom[2]),
                            static_cast<int32_t>(zoom[3])};
        if (zoom[2] <= zoom[0] || zoom[3] <= zoom[1])
            s.Refuse(s.Node("zoom"), "zoom", "right and bottom must lie beyond left and top");
    }
}

void ReadColours(Section& s, CameraConfig* c) {
    c->palette = s.String("palette", c->palette);
    if (c->palette != "iron") ReadableFile(s, "palette", c->palette);
    const toml::node* range = s.Node("colour_range");
    if (range == nullptr) return;
    if (range->is_string()) {
        const std::string mode = range->as_string()->get();
        if (mode == "minmax") c->colourRange = TCAP_RANGE_MINMAX;
        else if (mode == "sigma") c->colourRange = TCAP_RANGE_SIGMA;
        else if (mode == "3sigma") c->colourRange = TCAP_RANGE_3SIGMA;
        else s.Refuse(range, "colour_range", "\"" + mode + "\" is not \"minmax\", \"sigma\", \"3sigma\" or [min, max]");
        return;
    }
    const std::vector<double> fixed = s.Numbers("colour_range", 2, -273.0, 10000.0);
    if (fixed[1] <= fixed[0]) s.Refuse(range, "colour_range", "the upper end must lie above the lower");
    c->colourRange = TCAP_RANGE_FIXED;
    c->colourMin = static_cast<float>(fixed[0]);
    c->colourMax = static_cast<float>(fixed[1]);
}

void ReadDevice(Section& s, CameraConfig* c) {
    const toml::node* serial = s.Node("serial");
    c->isVirtual = s.Bool("virtual", false);
    // From 1 up, because 0 is what PlugVirtual takes for no serial given, and answers by choosing
    // one.
    if (serial != nullptr) c->serial = static_cast<uint32_t>(s.IntegerOf(serial, "serial", 1, 0xFFFFFFFF));
    if (serial == nullptr && !c->isVirtual) s.Refuse(nullptr, "serial", "a camera needs its serial, or virtual = true");
    if (c->isVirtual) {
        c->width = static_cast<uint32_t>(s.Integer("width", 160, 0, 100000));
        if (VirtualDemo::LayoutOfWidth(c->width) == nullptr)
            s.Refuse(s.Node("width"), "width", std::to_string(c->width) + " is not 160, 382 or 640");
        c->loopFrames = static_cast<uint32_t>(s.Integer("loop_frames", 0, 0, 1000));
        Section scene = s;
        if (s.Table("scene", &scene)) ReadScene(scene, &c->scene);
    } else {
        // A key that belongs to virtual cameras is refused with that reason here, before
        // RefuseUnknown could call it merely unknown.
        for (const char* key : {"width", "loop_frames", "scene"})
            if (s.Has(key)) s.Refuse(s.Node(key), key, "only a virtual camera has this");
    }
    c->fov = static_cast<int32_t>(s.Integer("fov", 0, 0, 360));
    const std::vector<double> range = s.Numbers("range", 2, -100.0, 6000.0);
    if (!range.empty()) {
        if (range[1] <= range[0]) s.Refuse(s.Node("range"), "range", "the upper end must lie above the lower");
        c->rangeMin = static_cast<float>(range[0]);
        c->rangeMax = static_cast<float>(range[1]);
    }
    c->caliDir = s.String("cali_dir", "");
    c->configDir = s.String("config_dir", "");
}

void ReadCamera(Section& s, CameraConfig* c) {
    c->name = Name(s, "name");
    c->where = s.Where();
    // Device and geometry are read before the areas, because KnownSize uses virtual, width,
    // rotation and zoom to check each rect.
    ReadDevice(s, c);
    c->emissivity = static_cast<float>(s.Number("emissivity", 1.0, 0.01, 1.0));
    c->surroundings = static_cast<float>(s.Number("surroundings", NAN, -100.0, 1000.0));
    ReadGeometry(s, c);
    ReadColours(s, c);
    c->outputAlarm = static_cast<float>(s.Number("output_alarm", c->outputAlarm, 0.0, 1100.0));
    c->outputNormal = static_cast<float>(s.Number("output_normal", c->outputNormal, 0.0, 1100.0));
    c->rtsp = s.Bool("rtsp", false);
    std::set<std::string> names;
    for (Section& a : s.Tables("areas")) {
        AreaConfig area;
        ReadArea(a, *c, &area);
        // An area's name is its topic below alarms/, and ApplyAreas looks areas up by it, so two
        // of one camera cannot share one. Areas of different cameras may, as the camera's name is
        // part of the topic.
        if (!names.insert(area.name).second) a.Refuse(a.Node("name"), "name", "\"" + area.name + "\" is taken already");
        c->areas.push_back(std::move(area));
    }
    if (c->areas.size() > TCAP_MAX_AREAS)
        s.Refuse(s.Node("areas"), "areas", "at most " + std::to_string(TCAP_MAX_AREAS) + " areas");
    for (Section& p : s.Tables("points")) {
        PointConfig point;
        point.name = Name(p, "name");
        point.x = static_cast<float>(p.Number("x", NAN, 0.0, 100000.0));
        point.y = static_cast<float>(p.Number("y", NAN, 0.0, 100000.0));
        if (std::isnan(point.x) || std::isnan(point.y)) p.Refuse(nullptr, "", "a point needs x and y");
        p.RefuseUnknown();
        c->points.push_back(point);
    }
    Section spots = s;
    if (s.Table("spots", &spots)) {
        // Having the table is what turns the search on: size is then at least 1, and the worker
        // takes size 0 as no search.
        c->spots.size = static_cast<uint32_t>(spots.Integer("size", 1, 1, 1000));
        const std::vector<double> window = spots.Numbers("window", 2, -273.0, 10000.0);
        if (!window.empty()) {
            c->spots.low = static_cast<float>(window[0]);
            c->spots.high = static_cast<float>(window[1]);
        }
        c->spots.markers = spots.Bool("markers", true);
        spots.RefuseUnknown();
    }
    s.RefuseUnknown();
}

void ReadTop(Section& top, MonitorConfig* config) {
    config->topicPrefix = top.String("topic_prefix", config->topicPrefix);
    // '#' and '+' are wildcards in MQTT and not allowed in a topic that is published to. The test
    // for empty comes first, as front() and back() need at least one character.
    if (config->topicPrefix.empty() || config->topicPrefix.find_first_of("#+") != std::string::npos ||
        config->topicPrefix.front() == '/' || config->topicPrefix.back() == '/')
        top.Refuse(top.Node("topic_prefix"), "topic_prefix",
                   "expected a topic without '#' or '+' that neither begins nor ends with '/'");
    config->publishInterval = top.Number("publish_interval", config->publishInterval, kMinInterval, kMaxInterval);
    Section broker = top;
    if (top.Table("broker", &broker)) ReadBroker(broker, &config->broker);
    Section rtsp = top;
    // The table alone switches the streams on, even with no key in it. It and snapshots are read
    // before the cameras, which are checked against both.
    if (top.Table("rtsp", &rtsp)) {
        config->rtsp = true;
        config->rtspAddress = rtsp.String("address", config->rtspAddress);
        config->rtspPort = static_cast<uint16_t>(rtsp.Integer("port", config->rtspPort, 1, 65535));
        rtsp.RefuseUnknown();
    }
    Section snapshots = top;
    if (top.Table("snapshots", &snapshots)) {
        config->snapshotDirectory = snapshots.String("directory", "");
        if (config->snapshotDirectory.empty()) snapshots.Refuse(nullptr, "directory", "snapshots need a directory");
        // Megabytes of 1024 x 1024 bytes: the default of 100 gives 104,857,600, and the least,
        // 0.01, is cut down to 10,485.
        config->snapshotMaxBytes =
            static_cast<uint64_t>(snapshots.Number("max_megabytes", 100.0, 0.01, 1e7) * 1024.0 * 1024.0);
        snapshots.RefuseUnknown();
    }
    std::set<std::string> names;
    for (Section& c : top.Tables("cameras")) {
        CameraConfig camera;
        ReadCamera(c, &camera);
        // Must be unique, as topics, RTSP mounts and client ids are built from the camera's name.
        if (!names.insert(camera.name).second) c.Refuse(c.Node("name"), "name", "\"" + camera.name + "\" is taken already");
        if (camera.rtsp && !config->rtsp) c.Refuse(c.Node("rtsp"), "rtsp", "streams need the [rtsp] table");
        const bool snapshot = std::any_of(camera.areas.begin(), camera.areas.end(),
                                          [](const AreaConfig& a) { return a.alarm.snapshot; });
        if (snapshot && config->snapshotDirectory.empty())
            c.Refuse(nullptr, "areas", "snapshots on alarm need the [snapshots] table");
        config->cameras.push_back(std::move(camera));
    }
    if (config->cameras.empty()) top.Refuse(nullptr, "cameras", "no camera: add a [[cameras]] table");
    top.RefuseUnknown();
}

}  // namespace

bool ConfigReader::Parse(const std::string& text, const std::string& name, MonitorConfig* config, std::string* error) {
    // Filled on the side and moved to config only at the end, so after a failure the caller still
    // has the configuration it had.
    MonitorConfig read;
    read.file = name;
    try {
        const toml::table root = toml::parse(text, name);
        Section top(root, "", name);
        ReadTop(top, &read);
    } catch (const toml::parse_error& e) {
        *error = name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    } catch (const Refusal& e) {
        *error = e.what();
        return false;
    }
    *config = std::move(read);
    return true;
}

bool ConfigReader::Load(const std::string& path, MonitorConfig* config, std::string* error) {
    std::string text;
    const int32_t read = ReadFileBounded(path, kMaxFileBytes, &text);
    if (read != S_OK) {
        *error = path + ": " + (read == E_FAIL ? "larger than 1 MB, or it cannot be read" : "not a file that can be read");
        return false;
    }
    return Parse(text, path, config, error);
}

// Takes the first line only, ended by CR, LF or the end of the file, so a line break left by an
// editor is not part of the password; spaces stay. An empty first line is refused, whatever
// follows it.
bool ConfigReader::ReadPassword(const std::string& path, std::string* password, std::string* error) {
    std::string text;
    if (ReadFileBounded(path, kMaxPasswordBytes, &text) != S_OK) {
        *error = "the password file " + path + " cannot be read";
        return false;
    }
    *password = text.substr(0, text.find_first_of("\r\n"));
    if (password->empty()) {
        *error = "the password file " + path + " is empty";
        return false;
    }
    return true;
}
