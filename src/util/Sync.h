#pragma once
// Thin POSIX wrappers used by the daemon's own worker loops.
//
// Mutex      plain, non-recursive mutex.
// Condition  condition variable used together with a Mutex.
// SyncEvent  auto-reset event: one Set() lets exactly one wait through.
//            A new event starts signalled; owners consume that first signal
//            in their constructor. Timed waits measure the monotonic clock.

#include <pthread.h>

#include <cstdint>

class Mutex {
public:
    Mutex();  // throws std::runtime_error "failed to initialize mutex"
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // true when the mutex was already held (nothing taken); false when the
    // caller now holds it.
    bool tryLockBusy();

    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

// Scoped lock over Mutex.
class MutexLocker {
public:
    explicit MutexLocker(Mutex& m) : m_mutex(m) { m_mutex.lock(); }
    ~MutexLocker() { m_mutex.unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& m_mutex;
};

class Condition {
public:
    Condition();  // throws std::runtime_error "failed to initialize condition variable."
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void wait(Mutex& locked);
    // Waits at most `ms` milliseconds (monotonic clock); false on time-out.
    bool waitFor(Mutex& locked, uint32_t ms);
    void signal();
    int broadcast();

private:
    pthread_cond_t m_cond;
};

class SyncEvent {
public:
    SyncEvent();  // throws std::runtime_error "failed to initialize condition variable"
    ~SyncEvent();
    SyncEvent(const SyncEvent&) = delete;
    SyncEvent& operator=(const SyncEvent&) = delete;

    void Set();
    void WaitInfinite();
    // Waits at most `ms` milliseconds; true when a signal was consumed.
    bool Wait(uint32_t ms);
    bool TryWait();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    uint8_t m_state;  // 0 signalled, 1 reset
};

namespace kvx {
// Absolute CLOCK_MONOTONIC deadline `ms` milliseconds from now.
struct timespec monotonicDeadline(uint32_t ms);
}  // namespace kvx
