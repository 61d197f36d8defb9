#pragma once
// The periodic device checker. Stand-in until device control is written:
// doCheck() keeps the events log within its size limit (at once, then every
// two hours) and otherwise waits until stop() is called.

#include <atomic>
#include <cstdint>

#include "util/Sync.h"

class KvxContext;

namespace kvx {

class DeviceStatusChecker {
public:
    static constexpr uint32_t kPruneIntervalMs = 7200000;

    DeviceStatusChecker() { m_stopEvent.TryWait(); }
    DeviceStatusChecker(const DeviceStatusChecker&) = delete;
    DeviceStatusChecker& operator=(const DeviceStatusChecker&) = delete;

    // The checker's loop on the device-checker thread; returns after stop().
    void doCheck(KvxContext* context);
    void stop() {
        m_stopRequested.store(true);
        m_stopEvent.Set();
    }

private:
    std::atomic<bool> m_stopRequested{false};
    SyncEvent m_stopEvent;
};

}  // namespace kvx
