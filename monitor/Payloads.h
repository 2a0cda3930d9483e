// The JSON the service publishes (docs/monitoring.md shows each): a camera's status, its
// measurements at the publish interval, and its alarm events. Times are UTC in ISO 8601 with
// milliseconds ("time") and the camera's own frame clock in seconds ("frame_time"); temperatures
// are degrees C, null where there is no value.
#ifndef IMGPROC_MONITOR_PAYLOADS_H
#define IMGPROC_MONITOR_PAYLOADS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace payloads {

using WallClock = std::chrono::system_clock;

std::string IsoTime(WallClock::time_point t);

struct CameraFacts {
    uint32_t serial;
    uint32_t width;
    uint32_t height;
    double frameRate;
};

std::string Online(const std::string& camera, const CameraFacts& facts, WallClock::time_point now);
// Without a time (a default time point) for the broker's last will, which is sent whenever the
// link is lost.
std::string Offline(const std::string& camera, const std::string& reason, WallClock::time_point now);

struct AreaValue {
    const std::string* name;
    float value, min, mean, max;
    bool alarm;
};
struct PointValue {
    const std::string* name;
    float x, y, celsius;
};
struct SpotValue {
    bool found;
    int32_t x, y;
    float celsius;
};
struct Measurement {
    WallClock::time_point time;
    double frameTime;
    uint32_t counter;
    std::vector<AreaValue> areas;
    std::vector<PointValue> points;
    bool spots;
    SpotValue hot, cold;
    uint64_t framesLost;
    uint64_t dropped;  // measurements the broker did not keep up with
};
std::string Measure(const std::string& camera, const Measurement& m);

struct Alarm {
    const std::string* area;
    bool in;
    bool above;  // which limit
    float value;
    float threshold;
    WallClock::time_point time;
    double frameTime;
};
std::string AlarmEvent(const std::string& camera, const Alarm& a);

}  // namespace payloads

#endif
