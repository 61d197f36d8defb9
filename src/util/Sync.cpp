#include "util/Sync.h"

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace kvx {
struct timespec monotonicDeadline(uint32_t ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ts.tv_sec += 1;
    }
    return ts;
}
}  // namespace kvx

namespace {
// Condition variables whose timed waits measure the monotonic clock, so
// setting the wall clock never shortens or lengthens a wait.
int initMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0) return rc;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}
}  // namespace

Mutex::Mutex() {
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) throw std::runtime_error("failed to initialize mutex");
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&m_mutex);
}

void Mutex::lock() {
    pthread_mutex_lock(&m_mutex);
}

void Mutex::unlock() {
    pthread_mutex_unlock(&m_mutex);
}

bool Mutex::tryLockBusy() {
    return pthread_mutex_trylock(&m_mutex) != 0;
}

Condition::Condition() {
    if (initMonotonicCond(&m_cond) != 0) throw std::runtime_error("failed to initialize condition variable.");
}

Condition::~Condition() {
    pthread_cond_destroy(&m_cond);
}

void Condition::wait(Mutex& locked) {
    pthread_cond_wait(&m_cond, locked.native());
}

bool Condition::waitFor(Mutex& locked, uint32_t ms) {
    struct timespec deadline = kvx::monotonicDeadline(ms);
    return pthread_cond_timedwait(&m_cond, locked.native(), &deadline) != ETIMEDOUT;
}

void Condition::signal() {
    pthread_cond_signal(&m_cond);
}

int Condition::broadcast() {
    return pthread_cond_broadcast(&m_cond);
}

SyncEvent::SyncEvent() : m_state(0) {
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) throw std::runtime_error("failed to initialize condition variable");
    if (initMonotonicCond(&m_cond) != 0) {
        pthread_mutex_destroy(&m_mutex);
        throw std::runtime_error("failed to initialize condition variable");
    }
}

SyncEvent::~SyncEvent() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void SyncEvent::Set() {
    pthread_mutex_lock(&m_mutex);
    m_state = 0;
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

void SyncEvent::WaitInfinite() {
    pthread_mutex_lock(&m_mutex);
    while (m_state != 0) pthread_cond_wait(&m_cond, &m_mutex);
    m_state = 1;
    pthread_mutex_unlock(&m_mutex);
}

bool SyncEvent::Wait(uint32_t ms) {
    struct timespec deadline = kvx::monotonicDeadline(ms);
    pthread_mutex_lock(&m_mutex);
    while (m_state != 0) {
        if (pthread_cond_timedwait(&m_cond, &m_mutex, &deadline) == ETIMEDOUT) {
            pthread_mutex_unlock(&m_mutex);
            return false;
        }
    }
    m_state = 1;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool SyncEvent::TryWait() {
    pthread_mutex_lock(&m_mutex);
    bool signalled = m_state == 0;
    m_state = 1;
    pthread_mutex_unlock(&m_mutex);
    return signalled;
}
