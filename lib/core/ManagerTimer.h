// The timer of the process's processing managers: one thread gives every manager its tick every
// 100 ms, instead of a thread for each, so that a process can hold many managers. The thread runs
// while at least one manager exists.
#ifndef IMGPROC_MANAGERTIMER_H
#define IMGPROC_MANAGERTIMER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ImageProcessing;

class ManagerTimer {
public:
    static constexpr uint32_t PeriodMs = 100;

    // The one timer of the process. It is never destroyed, so that a manager that is itself
    // destroyed during the process's exit still finds it.
    static ManagerTimer& Process();

    // From a manager's constructor: the manager is ticked from then on, each time its tick is due
    // (ImageProcessing::TimerTick). The first manager starts the thread; std::system_error when it
    // cannot be started.
    void Add(ImageProcessing* manager);
    // From a manager's destructor: once it returns, no tick of the manager runs or will run. The
    // last manager ends the thread.
    void Remove(ImageProcessing* manager);

    // One tick of a manager now, in step with the thread's rounds (ImageProcessing::OnTimer).
    void Tick(ImageProcessing* manager);

    size_t Managers() const;

private:
    ManagerTimer() = default;
    void Run();

    // Guards the managers and m_stop, and is held by each round of ticks, so that a manager
    // leaves only between rounds.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<ImageProcessing*> m_managers;
    bool m_stop = false;
    // Orders the start and the end of the thread among the callers of Add and Remove.
    std::mutex m_lifecycle;
    std::thread m_thread;
};

#endif
