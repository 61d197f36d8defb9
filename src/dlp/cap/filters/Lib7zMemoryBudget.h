#pragma once
// The memory that the 7-Zip decoders of all scans of the process may take at
// once (dictionaries and models, as lib7z::decoderMemory counts them).
//
// An extraction reserves what its next folder's decoder needs before the
// module allocates it and releases it when the module is done with it.
// Reservations are counted per scan: the thread that reads the archive's
// members (the owner). A reservation that does not fit waits for releases,
// but never past a deadline, and never when its owner already holds one:
// what stands in the way may then be the owner's own outer archive, whose
// extraction cannot go on until this one is read. A reservation larger than
// the whole budget is refused at once.
//
// Threads: any; one mutex and one condition variable.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace lib7z {

class DecoderMemoryBudget {
public:
    using Clock = std::chrono::steady_clock;

    // Six on-access decisions at once, each with 7-Zip's largest preset
    // dictionary (64 MiB), fit without waiting.
    static constexpr uint64_t kDefaultTotal = 384ull << 20;
    // Well within an on-access decision's deadline (10 s).
    static constexpr std::chrono::milliseconds kDefaultMaxWait{3000};

    DecoderMemoryBudget(uint64_t total, std::chrono::milliseconds maxWait) : m_total(total), m_maxWait(maxWait) {}
    DecoderMemoryBudget(const DecoderMemoryBudget&) = delete;
    DecoderMemoryBudget& operator=(const DecoderMemoryBudget&) = delete;

    // The budget of the process: kDefaultTotal, kDefaultMaxWait.
    static DecoderMemoryBudget& instance();

    uint64_t total() const { return m_total; }
    std::chrono::milliseconds maxWait() const { return m_maxWait; }

    // Reserves `bytes` for `owner`; 0 bytes always succeed. When they do not
    // fit, waits for releases until `deadline` or until `stop` is set (then
    // call wake()), unless `owner` already holds a reservation. False when
    // nothing was reserved; `available` is then what was free at the end.
    bool reserve(uint64_t bytes, std::thread::id owner, Clock::time_point deadline, const std::atomic<bool>& stop,
                 uint64_t* available = nullptr);
    // Gives back what reserve() took for `owner`.
    void release(uint64_t bytes, std::thread::id owner);
    // Lets waiters look at their stop flags.
    void wake();

    uint64_t used() const;
    // Reservations waiting now.
    size_t waiting() const;

private:
    const uint64_t m_total;
    const std::chrono::milliseconds m_maxWait;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_used = 0;
    size_t m_waiting = 0;
    std::map<std::thread::id, uint64_t> m_held;
};

}  // namespace lib7z
