// The measurement areas of a camera, on the class stage's temperature pickers: each area has three
// pickers over the same pixels (its minimum, mean and maximum over the same frames), whose values
// the stage measures in its pass over each frame and queues with their frame times. After each
// frame the values are collected here and the value of the area's mode goes through its alarm:
// above and below limits with hysteresis, each change of state reported once. (The stage's own
// alarm follows each value without hysteresis; the limits are therefore kept here.)
//
// Areas are in the pixels of the picture the stage sees. Used under its camera's lock, between
// frames.
#ifndef THERMAL_CAPTURE_AREAMEASUREMENTS_H
#define THERMAL_CAPTURE_AREAMEASUREMENTS_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OpT2Cl.h"
#include "thermal_capture.h"

class AreaMeasurements {
public:
    static constexpr int32_t MaxAreas = TCAP_MAX_AREAS;
    static constexpr int32_t MaxFrames = 1000;
    using AlarmSink = std::function<void(const tcap_alarm_event&)>;

    // The mean over one frame, no mask, no alarm, no hysteresis.
    static tcap_area DefaultArea();

    // The stage that measures, given its pickers; false when it refuses them.
    bool Attach(OpTemp2Class* stage, AlarmSink sink);

    // TCAP_OK or a code, with the words in *why; the areas stay as they were on a failure. The
    // picture is width x height pixels.
    int Add(const tcap_area& area, uint32_t width, uint32_t height, int32_t* id, std::string* why);
    int Change(int32_t id, const tcap_area& area, uint32_t width, uint32_t height, std::string* why);
    int Remove(int32_t id, std::string* why);
    int Get(int32_t id, tcap_area_value* value, std::string* why) const;

    // Gives the stage every area's pixels again: an initialisation of the chain forgets them.
    void PlaceAll();
    // Takes the values the stage measured since the last call. While `valid` is false (the
    // camera's frames are not calibrated yet) they are dropped.
    void Collect(bool valid);

private:
    struct Area {
        bool used = false;
        tcap_area config{};  // without the caller's mask pointer
        std::vector<uint8_t> mask;
        tcap_area_value value{};
    };

    static int Check(const tcap_area& area, uint32_t width, uint32_t height, std::string* why);
    int CheckId(int32_t id, std::string* why) const;
    void Store(int32_t id, const tcap_area& area);
    // The three pickers of an area over its pixels, or over none for an unused one.
    void Place(int32_t id);
    void Take(Area& area, int32_t kind, int64_t time, float value);
    static int32_t NextAlarm(const tcap_area& area, int32_t state, float value);

    OpTemp2Class* m_stage = nullptr;
    AlarmSink m_sink;
    std::array<Area, MaxAreas> m_areas;
};

#endif
