// The timer of the process's processing managers: one thread gives every manager its tick every
// 100 ms, instead of a thread for each, so that a process can hold many managers. The thread runs
// while at least one manager exists.
#ifndef IMGPROC_MANAGERTIMER_H
#define IMGPROC_MANAGERTIMER_H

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
    struct Worker;

    ManagerTimer() = default;
    void Run(Worker* worker);
    void BeforeFork();
    void AfterFork(bool child);

    // Guards the managers and the worker, and is held by each round of ticks, so that a manager
    // leaves only between rounds.
    mutable std::mutex m_mutex;
    std::vector<ImageProcessing*> m_managers;
    // The running thread, or null. One that is ending has left already: it stops at its next
    // wake-up, before any tick, so that a new one may start meanwhile.
    Worker* m_worker = nullptr;
};

#endif
