// The alarm changes of a camera's areas between two polls: a ring of TCAP_ALARM_QUEUE events that,
// when full, gives up its oldest event for a new one and counts it, so that no change is lost
// without trace and the newest are always there. Used under its camera's lock.
#ifndef THERMAL_CAPTURE_ALARMQUEUE_H
#define THERMAL_CAPTURE_ALARMQUEUE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "thermal_capture.h"

class AlarmQueue {
public:
    static constexpr size_t Capacity = TCAP_ALARM_QUEUE;

    void Push(const tcap_alarm_event& event);
    // Moves up to `max` events, oldest first; how many.
    size_t Pop(tcap_alarm_event* out, size_t max);
    size_t Size() const { return m_count; }
    // Events given up since construction.
    uint64_t Lost() const { return m_lost; }

private:
    std::array<tcap_alarm_event, Capacity> m_ring{};
    size_t m_first = 0;
    size_t m_count = 0;
    uint64_t m_lost = 0;
};

#endif
