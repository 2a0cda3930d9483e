/*
 * Turns raw per-area alarm states into reported changes: Update parks a new state as pending and
 * accepts it once enough frame time has passed, while a return to no alarm takes effect at once.
 * Indexes follow the order given to Configure and are not range-checked.
 */
#include "AlarmTracker.h"

#include <algorithm>

namespace {

constexpr double kUnitsPerSecond = 1e7;

}  // namespace

void AlarmTracker::Configure(const std::vector<AreaConfig>& areas) {
    std::vector<Area> next;
    for (const AreaConfig& config : areas) {
        // Matching needs the old list, so m_areas is replaced only after the loop.
        const auto same = std::find_if(m_areas.begin(), m_areas.end(), [&](const Area& a) { return a.config == config; });
        Area area = same != m_areas.end() ? *same : Area();
        area.config = config;
        next.push_back(area);
    }
    m_areas = std::move(next);
}

bool AlarmTracker::Update(size_t index, int32_t state, float value, int64_t time, Change* change) {
    Area& a = m_areas[index];
    if (!a.config.alarm.Watched()) return false;
    if (state == TCAP_ALARM_NONE) {
        a.pending = TCAP_ALARM_NONE;
        if (a.state == TCAP_ALARM_NONE) return false;
        const bool above = a.state == TCAP_ALARM_ABOVE;
        *change = {false, above, value, above ? a.config.alarm.above : a.config.alarm.below};
        a.state = TCAP_ALARM_NONE;
        return true;
    }
    if (state == a.state) return false;
    if (state != a.pending) {
        a.pending = state;
        a.since = time;
    }
    // With minDuration 2, time must be at least 20,000,000 units past since; with 0, the first
    // call already reports the change.
    if (static_cast<double>(time - a.since) < a.config.alarm.minDuration * kUnitsPerSecond) return false;
    const bool above = state == TCAP_ALARM_ABOVE;
    *change = {true, above, value, above ? a.config.alarm.above : a.config.alarm.below};
    a.state = state;
    return true;
}

bool AlarmTracker::OutputWanted() const {
    return std::any_of(m_areas.begin(), m_areas.end(),
                       [](const Area& a) { return a.config.alarm.output && a.state != TCAP_ALARM_NONE; });
}
