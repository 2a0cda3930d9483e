/*
 * Enter and Leave count the calls inside; Close refuses new ones, then blocks until the count is
 * zero, so no caller inside may close.
 */
#include "CallGate.h"

bool CallGate::Enter() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closing) return false;
    ++m_inside;
    return true;
}

void CallGate::Leave() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_inside == 0) m_left.notify_all();
}

void CallGate::Close() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_closing = true;
    m_left.wait(lock, [this] { return m_inside == 0; });
}
