#pragma once
// The periodic device checker. Stand-in until device control is written:
// doCheck() only waits until stop() is called.

#include <atomic>

#include "util/Sync.h"

class KvxContext;

namespace kvx {

class DeviceStatusChecker {
public:
    DeviceStatusChecker() { m_stopEvent.TryWait(); }
    DeviceStatusChecker(const DeviceStatusChecker&) = delete;
    DeviceStatusChecker& operator=(const DeviceStatusChecker&) = delete;

    // The checker's loop on the device-checker thread; returns after stop().
    void doCheck(KvxContext* context) {
        while (!m_stopRequested.load()) m_stopEvent.WaitInfinite();
    }
    void stop() {
        m_stopRequested.store(true);
        m_stopEvent.Set();
    }

private:
    std::atomic<bool> m_stopRequested{false};
    SyncEvent m_stopEvent;
};

}  // namespace kvx
