/*
 * Maps each area onto three consecutive pickers of a temperature stage and turns their queued
 * readings into area values and alarm changes. Attach has to succeed first, since storing, placing
 * and collecting all go to its stage. Add and Change validate through Check before Store copies
 * the configuration and Place writes the pickers. Collect then drains the pickers, and Take files
 * each reading and asks NextAlarm whether the state changes. An area's id is its slot in m_areas,
 * so a removed id can be given out again.
 */
#include "AreaMeasurements.h"

#include <algorithm>
#include <cmath>

#include "Describe.h"

namespace {

// Per area its minimum, mean and maximum picker, in the stage's numbering of picker modes.
constexpr int32_t kPickersPerArea = 3;
// Place passes its loop counter as the picker mode and Take compares that counter with the area's
// mode, so the three constants have to be 0, 1 and 2.
static_assert(TCAP_AREA_MIN == 0 && TCAP_AREA_MEAN == 1 && TCAP_AREA_MAX == 2, "the stage's picker modes");
// What the stage reports for a picker that has no pixel in the picture.
constexpr float kNoValue = -100.0f;

bool IsLimit(float v) { return std::isnan(v) || std::isfinite(v); }

tcap_area_value NoMeasurement() {
    tcap_area_value v{};
    v.value = v.min = v.mean = v.max = NAN;
    v.alarm = TCAP_ALARM_NONE;
    return v;
}

}  // namespace

tcap_area AreaMeasurements::DefaultArea() {
    tcap_area a{};
    a.mode = TCAP_AREA_MEAN;
    a.frames = 1;
    a.alarm_above = NAN;
    a.alarm_below = NAN;
    return a;
}

// Pickers for the largest number of areas are requested at once, so adding an area later needs no
// new count. An empty sink is allowed; Take tests it.
bool AreaMeasurements::Attach(OpTemp2Class* stage, AlarmSink sink) {
    m_stage = stage;
    m_sink = std::move(sink);
    return stage != nullptr && stage->SetTempPickerCount(MaxAreas * kPickersPerArea) == S_OK;
}

// The first problem found is the one reported. Comparisons with NaN are false, so an area with a
// single limit passes the order test, while the negated hysteresis test refuses NaN.
int AreaMeasurements::Check(const tcap_area& a, uint32_t width, uint32_t height, std::string* why) {
    std::string problem;
    if (!RectInside(a.rect, width, height))
        problem = "area " + RectText(a.rect) + " is not inside the " + SizeText(width, height) + " picture";
    else if (a.mode < TCAP_AREA_MIN || a.mode > TCAP_AREA_MAX)
        problem = "area mode " + std::to_string(a.mode) + " is not TCAP_AREA_MIN, TCAP_AREA_MEAN or TCAP_AREA_MAX";
    else if (a.frames < 1 || a.frames > MaxFrames)
        problem = "area frames " + std::to_string(a.frames) + " is not 1 to " + std::to_string(MaxFrames);
    else if (!IsLimit(a.alarm_above) || !IsLimit(a.alarm_below))
        problem = "alarm limits " + Number(a.alarm_above) + " and " + Number(a.alarm_below) +
                  " are not temperatures (NaN: no limit)";
    else if (a.alarm_below > a.alarm_above)
        problem = "alarm_below " + Number(a.alarm_below) + " is above alarm_above " + Number(a.alarm_above);
    else if (!(a.hysteresis >= 0.0f && std::isfinite(a.hysteresis)))
        problem = "hysteresis " + Number(a.hysteresis) + " is not 0 kelvin or more";
    // The mask holds one byte per pixel of the rectangle. It is read only after the rectangle has
    // passed, because n is meaningless for a bad one.
    if (problem.empty() && a.mask != nullptr) {
        const size_t n = static_cast<size_t>(a.rect.right - a.rect.left) * static_cast<size_t>(a.rect.bottom - a.rect.top);
        if (std::all_of(a.mask, a.mask + n, [](uint8_t b) { return b == 0; })) problem = "the area's mask selects no pixel";
    }
    if (problem.empty()) return TCAP_OK;
    *why = problem;
    return TCAP_E_INVALIDARG;
}

int AreaMeasurements::CheckId(int32_t id, std::string* why) const {
    if (id >= 0 && id < MaxAreas && m_areas[static_cast<size_t>(id)].used) return TCAP_OK;
    *why = "area " + std::to_string(id) + " does not exist";
    return TCAP_E_INVALIDARG;
}

void AreaMeasurements::Store(int32_t id, const tcap_area& config) {
    Area& a = m_areas[static_cast<size_t>(id)];
    a.used = true;
    a.config = config;
    a.config.mask = nullptr;
    const size_t n = static_cast<size_t>(config.rect.right - config.rect.left) *
                     static_cast<size_t>(config.rect.bottom - config.rect.top);
    if (config.mask != nullptr)
        a.mask.assign(config.mask, config.mask + n);
    else
        a.mask.clear();
    // The alarm state outlives a change of configuration, so an area that is still beyond its
    // limit does not report the same alarm again.
    const int32_t alarm = a.value.alarm;
    a.value = NoMeasurement();
    a.value.alarm = alarm;
    Place(id);
    // Values of the pixels before are not this area's.
    for (int32_t k = 0; k < kPickersPerArea; ++k) m_stage->ClearTempPicker(id * kPickersPerArea + k);
}

int AreaMeasurements::Add(const tcap_area& area, uint32_t width, uint32_t height, int32_t* id, std::string* why) {
    const int checked = Check(area, width, height, why);
    if (checked != TCAP_OK) return checked;
    const auto free = std::find_if(m_areas.begin(), m_areas.end(), [](const Area& a) { return !a.used; });
    if (free == m_areas.end()) {
        *why = "there are " + std::to_string(MaxAreas) + " areas already";
        return TCAP_E_INVALIDARG;
    }
    *id = static_cast<int32_t>(free - m_areas.begin());
    // Store carries the slot's alarm state over, so a new area has to start from none here.
    free->value = NoMeasurement();
    Store(*id, area);
    return TCAP_OK;
}

int AreaMeasurements::Change(int32_t id, const tcap_area& area, uint32_t width, uint32_t height, std::string* why) {
    int result = CheckId(id, why);
    if (result == TCAP_OK) result = Check(area, width, height, why);
    if (result == TCAP_OK) Store(id, area);
    return result;
}

int AreaMeasurements::Remove(int32_t id, std::string* why) {
    const int result = CheckId(id, why);
    if (result != TCAP_OK) return result;
    // The slot is emptied before Place runs, which then sees it as unused and gives its pickers an
    // empty rectangle.
    m_areas[static_cast<size_t>(id)] = Area();
    Place(id);
    for (int32_t k = 0; k < kPickersPerArea; ++k) m_stage->ClearTempPicker(id * kPickersPerArea + k);
    return TCAP_OK;
}

int AreaMeasurements::Get(int32_t id, tcap_area_value* value, std::string* why) const {
    const int result = CheckId(id, why);
    if (result == TCAP_OK) *value = m_areas[static_cast<size_t>(id)].value;
    return result;
}

void AreaMeasurements::Place(int32_t id) {
    Area& a = m_areas[static_cast<size_t>(id)];
    for (int32_t kind = 0; kind < kPickersPerArea; ++kind) {
        TempPickerInfoHeader info{};
        // Area 2 owns pickers 6, 7 and 8, for minimum, mean and maximum.
        info.Index = id * kPickersPerArea + kind;
        if (a.used) {
            info.Left = a.config.rect.left;
            info.Top = a.config.rect.top;
            info.Right = a.config.rect.right;
            info.Bottom = a.config.rect.bottom;
        }
        info.FrameCount = a.used ? a.config.frames : 1;
        info.AverageFrames = true;
        info.Mode = kind;
        info.Mask = a.mask.empty() ? nullptr : a.mask.data();
        info.MaskSize = static_cast<int32_t>(a.mask.size());
        m_stage->ConfigTempPicker(&info);
    }
}

void AreaMeasurements::PlaceAll() {
    for (int32_t id = 0; id < MaxAreas; ++id)
        if (m_areas[static_cast<size_t>(id)].used) Place(id);
}

void AreaMeasurements::Collect(bool valid) {
    for (int32_t id = 0; id < MaxAreas; ++id) {
        Area& a = m_areas[static_cast<size_t>(id)];
        if (!a.used) continue;
        for (int32_t kind = 0; kind < kPickersPerArea; ++kind) {
            int64_t time = 0;
            float value = 0.0f;
            // The queue is emptied even while values are not valid; otherwise those readings would
            // turn up as measurements in a later call.
            while (m_stage->GetTempPicker(id * kPickersPerArea + kind, &time, &value) == S_OK)
                if (valid) Take(a, kind, time, value == kNoValue ? NAN : value);
        }
    }
}

void AreaMeasurements::Take(Area& a, int32_t kind, int64_t time, float value) {
    float* slot = kind == TCAP_AREA_MIN ? &a.value.min : kind == TCAP_AREA_MEAN ? &a.value.mean : &a.value.max;
    *slot = value;
    a.value.timestamp = time;
    // Each kind updates its own slot, but only the kind matching the area's mode sets the main
    // value and can change the alarm.
    if (kind != a.config.mode) return;
    a.value.value = value;
    const int32_t state = NextAlarm(a.config, a.value.alarm, value);
    if (state == a.value.alarm) return;
    a.value.alarm = state;
    // The id is the element's distance from the start of m_areas, so the reference must point into
    // that array, not to a copy.
    const tcap_alarm_event event{static_cast<int32_t>(&a - m_areas.data()), state, value, time};
    if (m_sink) m_sink(event);
}

// An alarm rises when the value passes its limit and ends only when the value is back inside it by
// the hysteresis; a value without a measurement (NaN) changes nothing.
int32_t AreaMeasurements::NextAlarm(const tcap_area& a, int32_t state, float v) {
    if (std::isnan(v)) return state;
    // With alarm_above 50 and hysteresis 2, the alarm rises at 50.1, holds at 48.1 and ends at 48.
    // With alarm_below 10, a drop straight to 9 gives TCAP_ALARM_BELOW with no TCAP_ALARM_NONE
    // between. A NaN limit makes its comparisons false and so raises nothing.
    if (state == TCAP_ALARM_ABOVE && v > a.alarm_above - a.hysteresis) return state;
    if (state == TCAP_ALARM_BELOW && v < a.alarm_below + a.hysteresis) return state;
    if (v > a.alarm_above) return TCAP_ALARM_ABOVE;
    if (v < a.alarm_below) return TCAP_ALARM_BELOW;
    return TCAP_ALARM_NONE;
}
