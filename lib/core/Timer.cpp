#include "Timer.h"

#include <sys/time.h>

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
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<long double>(tv.tv_sec) * 1000.0L + static_cast<long double>(tv.tv_usec) / 1000.0L;
}

}  // namespace calorix
