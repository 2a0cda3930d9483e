// The mutex and its scope guard, under the names the library's code uses.
#ifndef IMGPROC_COMPAT_LINUX_H
#define IMGPROC_COMPAT_LINUX_H

#include <pthread.h>

// One POSIX mutex with default attributes: not recursive. Locking it twice from the same thread
// is a bug in the caller.
class ThreadMutex {
public:
    ThreadMutex() { pthread_mutex_init(&m_mutex, nullptr); }
    ~ThreadMutex() { pthread_mutex_destroy(&m_mutex); }
    ThreadMutex(const ThreadMutex&) = delete;
    ThreadMutex& operator=(const ThreadMutex&) = delete;

    void lock() const { pthread_mutex_lock(&m_mutex); }
    void unlock() const { pthread_mutex_unlock(&m_mutex); }
    // True when the mutex was free and is now held by the caller.
    bool try_lock() const { return pthread_mutex_trylock(&m_mutex) == 0; }

private:
    mutable pthread_mutex_t m_mutex;
};

typedef ThreadMutex MUTEX_TYPE;

// Locks a mutex for the life of a scope.
template <class Mutex>
class CAutoGuard {
public:
    explicit CAutoGuard(const Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~CAutoGuard() { m_mutex.unlock(); }
    CAutoGuard(const CAutoGuard&) = delete;
    CAutoGuard& operator=(const CAutoGuard&) = delete;

private:
    const Mutex& m_mutex;
};

#endif
