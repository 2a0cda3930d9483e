#include "ManagerTimer.h"

#include <algorithm>
#include <chrono>

#include "ImgProc.h"
#include "Linux_IO.h"

ManagerTimer& ManagerTimer::Process() {
    static ManagerTimer* const timer = new ManagerTimer();
    return *timer;
}

void ManagerTimer::Add(ImageProcessing* manager) {
    std::lock_guard<std::mutex> life(m_lifecycle);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_managers.push_back(manager);
        if (m_thread.joinable()) return;
        m_stop = false;
    }
    try {
        m_thread = std::thread(&ManagerTimer::Run, this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_managers.pop_back();
        throw;
    }
}

void ManagerTimer::Remove(ImageProcessing* manager) {
    std::lock_guard<std::mutex> life(m_lifecycle);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Managers mostly go in the reverse order of their coming (arrays, scopes): from the back.
        const auto found = std::find(m_managers.rbegin(), m_managers.rend(), manager);
        if (found != m_managers.rend()) m_managers.erase(std::next(found).base());
        if (!m_managers.empty() || !m_thread.joinable()) return;
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ManagerTimer::Tick(ImageProcessing* manager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    manager->TimerTick(timeGetTime());
}

size_t ManagerTimer::Managers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_managers.size();
}

void ManagerTimer::Run() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(PeriodMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    Clock::time_point round = Clock::now() + period;
    while (!m_wake.wait_until(lock, round, [this] { return m_stop; })) {
        const uint32_t now = timeGetTime();
        for (ImageProcessing* manager : m_managers) manager->TimerTick(now);
        // A round that came late (a slow camera, the host stopped this guest) does not make up
        // the rounds it missed: the next one is a period from now, as each manager's tick is.
        round += period;
        const Clock::time_point after = Clock::now();
        if (round <= after) round = after + period;
    }
}
