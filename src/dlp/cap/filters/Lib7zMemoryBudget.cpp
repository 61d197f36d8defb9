#include "dlp/cap/filters/Lib7zMemoryBudget.h"

namespace lib7z {

DecoderMemoryBudget& DecoderMemoryBudget::instance() {
    static DecoderMemoryBudget budget(kDefaultTotal, kDefaultMaxWait);
    return budget;
}

bool DecoderMemoryBudget::reserve(uint64_t bytes, std::thread::id owner, Clock::time_point deadline,
                                  const std::atomic<bool>& stop, uint64_t* available) {
    if (bytes == 0) return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto fits = [&] { return bytes <= m_total - m_used; };
    if (bytes <= m_total && !fits() && m_held.count(owner) == 0) {
        ++m_waiting;
        m_changed.wait_until(lock, deadline, [&] { return fits() || stop.load(); });
        --m_waiting;
    }
    if (bytes > m_total || !fits() || stop.load()) {
        if (available) *available = m_total - m_used;
        return false;
    }
    m_used += bytes;
    m_held[owner] += bytes;
    return true;
}

void DecoderMemoryBudget::release(uint64_t bytes, std::thread::id owner) {
    if (bytes == 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_used -= bytes;
        auto held = m_held.find(owner);
        if (held != m_held.end() && (held->second -= bytes) == 0) m_held.erase(held);
    }
    m_changed.notify_all();
}

void DecoderMemoryBudget::wake() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

uint64_t DecoderMemoryBudget::used() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used;
}

size_t DecoderMemoryBudget::waiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

}  // namespace lib7z
