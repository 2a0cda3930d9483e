// The service's alarms on top of the areas' own: an area's alarm (its limits with hysteresis, from
// the capture camera) becomes an alarm of the service only once it has lasted the configured
// minimum duration on the camera's frame clock; it ends as soon as the area's alarm ends. Each
// change is reported once. Used on its camera's thread; allocates nothing per frame.
#ifndef IMGPROC_MONITOR_ALARMTRACKER_H
#define IMGPROC_MONITOR_ALARMTRACKER_H

#include <cstdint>
#include <vector>

#include "MonitorConfig.h"

class AlarmTracker {
public:
    struct Change {
        bool in;
        bool above;
        float value;
        float threshold;
    };

    // The areas, in order. An area that keeps its name and settings keeps its state; any other
    // starts outside its alarm.
    void Configure(const std::vector<AreaConfig>& areas);
    // The area's alarm state (TCAP_ALARM_...) and value at a frame time (100 ns); true with the
    // change when the service's alarm changes.
    bool Update(size_t area, int32_t state, float value, int64_t time, Change* change);
    bool In(size_t area) const { return m_areas[area].state != TCAP_ALARM_NONE; }
    // Whether an alarm that drives the process-interface output is in.
    bool OutputWanted() const;

private:
    struct Area {
        AreaConfig config;
        int32_t state = TCAP_ALARM_NONE;    // the service's
        int32_t pending = TCAP_ALARM_NONE;  // the area's, waiting for its minimum duration
        int64_t since = 0;
    };
    std::vector<Area> m_areas;
};

#endif
