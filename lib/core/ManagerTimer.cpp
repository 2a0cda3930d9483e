#include "ManagerTimer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "ImgProc.h"
#include "Linux_IO.h"

// The thread and what it waits on; a process forked from this one has neither, and makes its own.
struct ManagerTimer::Worker {
    std::thread thread;
    std::condition_variable wake;
    bool stop = false;
};

ManagerTimer& ManagerTimer::Process() {
    static ManagerTimer* const timer = [] {
        auto* created = new ManagerTimer();
        // Across a fork the lock is held, so that the child finds it in a known state.
        pthread_atfork([] { Process().BeforeFork(); }, [] { Process().AfterFork(false); },
                       [] { Process().AfterFork(true); });
        return created;
    }();
    return *timer;
}

void ManagerTimer::BeforeFork() { m_mutex.lock(); }

void ManagerTimer::AfterFork(bool child) {
    // The child has no thread of the timer: the next manager made there starts one, which then
    // ticks the managers the child took over too.
    if (child) m_worker = nullptr;
    m_mutex.unlock();
}

void ManagerTimer::Add(ImageProcessing* manager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_managers.push_back(manager);
    if (m_worker != nullptr) return;
    auto* worker = new Worker();
    try {
        worker->thread = std::thread(&ManagerTimer::Run, this, worker);
    } catch (...) {
        delete worker;
        m_managers.pop_back();
        throw;
    }
    m_worker = worker;
}

void ManagerTimer::Remove(ImageProcessing* manager) {
    Worker* ending = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Managers mostly go in the reverse order of their coming (arrays, scopes): from the back.
        const auto found = std::find(m_managers.rbegin(), m_managers.rend(), manager);
        if (found != m_managers.rend()) m_managers.erase(std::next(found).base());
        if (!m_managers.empty() || m_worker == nullptr) return;
        ending = m_worker;
        ending->stop = true;
        m_worker = nullptr;
    }
    ending->wake.notify_all();
    ending->thread.join();
    delete ending;
}

void ManagerTimer::Tick(ImageProcessing* manager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    manager->TimerTick(timeGetTime());
}

size_t ManagerTimer::Managers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_managers.size();
}

void ManagerTimer::Run(Worker* worker) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(PeriodMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    Clock::time_point round = Clock::now() + period;
    while (!worker->wake.wait_until(lock, round, [worker] { return worker->stop; })) {
        const uint32_t now = timeGetTime();
        for (ImageProcessing* manager : m_managers) manager->TimerTick(now);
        // A round that came late (a slow camera, the host stopped this guest) does not make up
        // the rounds it missed: the next one is a period from now, as each manager's tick is.
        round += period;
        const Clock::time_point after = Clock::now();
        if (round <= after) round = after + period;
    }
}
