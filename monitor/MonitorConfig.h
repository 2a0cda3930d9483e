// What the monitoring service runs, as its configuration file says: the broker it publishes to,
// the topic prefix and publish interval, the RTSP server and the snapshot directory, and per camera
// the camera (by serial, or a virtual one with its scene), its optics, table and picture, and its
// analysis: measurement areas with alarms, points and the spot search. ConfigReader fills it; every
// value here has been checked.
#ifndef IMGPROC_MONITOR_MONITORCONFIG_H
#define IMGPROC_MONITOR_MONITORCONFIG_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "thermal_capture.h"

struct AlarmConfig {
    float above = NAN;  // NaN: no such limit
    float below = NAN;
    float hysteresis = 0.0f;
    // How long the value must stay beyond its limit before the alarm is raised, seconds.
    double minDuration = 0.0;
    // Whether the alarm drives the camera's process-interface output, and takes a snapshot.
    bool output = false;
    bool snapshot = false;

    bool Watched() const { return !std::isnan(above) || !std::isnan(below); }
    bool operator==(const AlarmConfig& o) const;
};

struct AreaConfig {
    std::string name;
    tcap_rect rect{};
    std::vector<uint8_t> mask;  // empty: every pixel of the rectangle
    int32_t mode = TCAP_AREA_MEAN;
    int32_t frames = 1;
    AlarmConfig alarm;
    // Where the area is written ("monitor.toml:12: cameras[1].areas[0]"), for what can only be
    // found wrong once the camera's picture is known.
    std::string where;

    bool operator==(const AreaConfig& o) const;
};

struct PointConfig {
    std::string name;
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const PointConfig& o) const { return name == o.name && x == o.x && y == o.y; }
};

struct SpotConfig {
    uint32_t size = 0;  // 0: no search
    float low = NAN;
    float high = NAN;
    bool markers = true;
    bool operator==(const SpotConfig& o) const;
};

// What a virtual camera looks at.
struct SceneConfig {
    struct Disc {
        double x, y, radius, celsius;  // centre in fractions of the image, radius of its height
    };
    struct Crossing {
        double y, radius, celsius, speed;  // speed in image widths per second
    };
    bool room = true;  // the demo's room; otherwise a uniform background
    double background = 20.0;
    std::vector<Disc> discs;
    std::vector<Crossing> crossing;
};

struct CameraConfig {
    std::string name;
    bool isVirtual = false;
    uint32_t serial = 0;
    SceneConfig scene;
    uint32_t width = 160;  // virtual: the stream's image width
    uint32_t loopFrames = 0;
    int32_t fov = 0;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    std::string caliDir;
    std::string configDir;

    float emissivity = 1.0f;
    float surroundings = NAN;
    tcap_geometry geometry{};
    std::string palette = "iron";
    int32_t colourRange = TCAP_RANGE_MINMAX;
    float colourMin = 0.0f;
    float colourMax = 0.0f;
    float outputAlarm = 1000.0f;
    float outputNormal = 0.0f;
    bool rtsp = false;

    std::vector<AreaConfig> areas;
    std::vector<PointConfig> points;
    SpotConfig spots;
    std::string where;

    // Whether another configuration names the same camera, opened the same way: only then can the
    // camera keep running while its analysis changes.
    bool SameDevice(const CameraConfig& o) const;
    bool SameAnalysis(const CameraConfig& o) const;
};

struct BrokerConfig {
    std::string host = "localhost";
    uint16_t port = 1883;
    std::string clientId = "imager-monitor";
    std::string username;
    std::string passwordFile;
    std::string caFile;  // empty: no TLS
    int32_t keepalive = 30;
    int32_t reconnectMax = 30;  // seconds between attempts at most
    bool operator==(const BrokerConfig& o) const;
};

struct MonitorConfig {
    std::string file;
    BrokerConfig broker;
    std::string topicPrefix = "thermal";
    double publishInterval = 1.0;
    bool rtsp = false;  // the [rtsp] table is there
    std::string rtspAddress = "0.0.0.0";
    uint16_t rtspPort = 8554;
    std::string snapshotDirectory;  // empty: no snapshots
    uint64_t snapshotMaxBytes = 0;
    std::vector<CameraConfig> cameras;

    // Whether everything but the cameras is the same.
    bool SameService(const MonitorConfig& o) const;
};

#endif
