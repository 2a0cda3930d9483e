/*
 * Push writes behind the newest event and Pop reads from m_first, both wrapping at Capacity; Pop
 * stops early when the ring is empty.
 */
#include "AlarmQueue.h"

void AlarmQueue::Push(const tcap_alarm_event& event) {
    if (m_count == Capacity) {
        m_first = (m_first + 1) % Capacity;
        --m_count;
        ++m_lost;
    }
    m_ring[(m_first + m_count) % Capacity] = event;
    ++m_count;
}

size_t AlarmQueue::Pop(tcap_alarm_event* out, size_t max) {
    size_t n = 0;
    for (; n < max && m_count > 0; ++n) {
        out[n] = m_ring[m_first];
        m_first = (m_first + 1) % Capacity;
        --m_count;
    }
    return n;
}
