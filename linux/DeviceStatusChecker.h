#pragma once
// The periodic device checker. Stand-in until device control is written:
// doCheck() keeps the events log within its size limit (at once, then every
// 480 cycles: two hours) and, every cycle of 15 time units, applies the
// printer rights and refreshes the printers (types 16 and 45) in the device
// list; otherwise it waits until stop() is called. A time unit is
// "time_unit_ms" milliseconds (1..1000, default 1000), read at start, so
// tests can run the cycle fast.

#include <atomic>
#include <cstdint>

#include "util/Sync.h"

class KvxContext;

namespace kvx {

class DeviceStatusChecker {
public:
    static constexpr uint32_t kCycleUnits = 15;
    static constexpr uint32_t kPruneCycles = 480;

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
