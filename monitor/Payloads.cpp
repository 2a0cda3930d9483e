/*
 * Builds the JSON texts for a camera's status, measurements and alarms. Each builder assembles a
 * json object from its arguments, sends temperatures through Celsius and times through IsoTime or
 * Seconds, and returns the dumped text. Nothing is kept between calls.
 */
#include "Payloads.h"

#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

namespace payloads {

namespace {

using nlohmann::json;

// Hundredths of a degree are what the camera resolves; NaN has no JSON number.
json Celsius(float v) {
    if (!std::isfinite(v)) return nullptr;
    // Widened to double first, so that the dump shows the short decimal: 36.57f gives 36.57, not
    // about 36.5699997.
    return std::round(static_cast<double>(v) * 100.0) / 100.0;
}

json Spot(const SpotValue& s) {
    if (!s.found) return nullptr;
    return {{"x", s.x}, {"y", s.y}, {"celsius", Celsius(s.celsius)}};
}

double Seconds(double frameTime) { return std::round(frameTime * 1e4) / 1e4; }

}  // namespace

std::string IsoTime(WallClock::time_point t) {
    // Both parts come from one count: 1714564800125 ms splits into 1714564800 s and 125 ms, giving
    // 2024-05-01T12:00:00.125Z.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime knows no milliseconds; they go over its terminating null, padded to three digits.
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string Online(const std::string& camera, const CameraFacts& f, WallClock::time_point now) {
    // Each entry is a pair that starts with a string, which makes the library build an object, not
    // an array.
    return json{{"camera", camera}, {"state", "online"}, {"time", IsoTime(now)}, {"serial", f.serial},
                {"width", f.width}, {"height", f.height}, {"frame_rate", f.frameRate}}
        .dump();
}

std::string Offline(const std::string& camera, const std::string& reason, WallClock::time_point now) {
    json out{{"camera", camera}, {"state", "offline"}, {"reason", reason}};
    if (now != WallClock::time_point()) out["time"] = IsoTime(now);
    return out.dump();
}

std::string Measure(const std::string& camera, const Measurement& m) {
    // Made an array explicitly, so that a measurement without areas has [] here and not null.
    json areas = json::array();
    // The names are borrowed pointers: they must be non-null and outlive this call.
    for (const AreaValue& a : m.areas)
        areas.push_back({{"name", *a.name}, {"value", Celsius(a.value)}, {"min", Celsius(a.min)},
                         {"mean", Celsius(a.mean)}, {"max", Celsius(a.max)}, {"alarm", a.alarm}});
    json points = json::array();
    for (const PointValue& p : m.points)
        points.push_back({{"name", *p.name}, {"x", p.x}, {"y", p.y}, {"celsius", Celsius(p.celsius)}});
    json out = {{"camera", camera},      {"time", IsoTime(m.time)}, {"frame_time", Seconds(m.frameTime)},
                {"counter", m.counter},  {"areas", areas},          {"points", points},
                {"frames_lost", m.framesLost}, {"dropped", m.dropped}};
    // Spots switched off leave the key out; a spot looked for but not found is null.
    if (m.spots) out["spots"] = {{"hot", Spot(m.hot)}, {"cold", Spot(m.cold)}};
    return out.dump();
}

std::string AlarmEvent(const std::string& camera, const Alarm& a) {
    return json{{"camera", camera},
                {"area", *a.area},
                {"state", a.in ? "in" : "out"},
                {"limit", a.above ? "above" : "below"},
                {"value", Celsius(a.value)},
                {"threshold", Celsius(a.threshold)},
                {"time", IsoTime(a.time)},
                {"frame_time", Seconds(a.frameTime)}}
        .dump();
}

}  // namespace payloads
