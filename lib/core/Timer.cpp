#include "Timer.h"

#include <ctime>

namespace calorix {

Timer::Timer() : m_start(getCurrentTime()), m_now(m_start) {}

long double Timer::reset() {
    m_now = getCurrentTime();
    long double elapsed = m_now - m_start;
    m_start = m_now;
    return elapsed;
}

long double Timer::getTime() {
    m_now = getCurrentTime();
    return m_now - m_start;
}

long double Timer::getCurrentTime() {
    // Monotonic, so that a change of the wall clock cannot stretch or shorten a measured time.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long double>(ts.tv_sec) * 1000.0L + static_cast<long double>(ts.tv_nsec) / 1000000.0L;
}

}  // namespace calorix
