// Millisecond stopwatch on the wall clock.
#ifndef IMGPROC_TIMER_H
#define IMGPROC_TIMER_H

namespace calorix {

class Timer {
public:
    Timer();
    // Returns the milliseconds since the last start and restarts.
    long double reset();
    // Returns the milliseconds since the last start.
    long double getTime();
    // Current wall-clock time in milliseconds.
    static long double getCurrentTime();

private:
    long double m_start;
    long double m_now;
};

}  // namespace calorix

#endif
