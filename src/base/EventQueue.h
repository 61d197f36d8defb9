#pragma once
// A bounded single-consumer work queue with a thread of its own.
//
// Producers on any thread post() small items; the queue's thread hands them
// one at a time, in posting order, to the processor (called as
// `processor(item)`), outside the queue's lock. The processor is called only
// on that thread, so it needs no lock of its own. A post to a full queue
// (Capacity items waiting) drops the item silently. Destruction stops the
// thread: the item being processed is finished, every other pending item is
// dropped, and the destructor joins the thread.
//
// Item must be default-constructible (a default item only wakes the thread
// at stop and is never processed) and copyable.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "util/Logger.h"

namespace kvx {

template <typename Item, typename Processor, size_t Capacity>
class EventQueue {
public:
    explicit EventQueue(Processor processor) : m_processor(std::move(processor)) {
        KVX_LOG_INFO("starting an event queue thread: %p", static_cast<void*>(this));
        m_thread = std::thread(&EventQueue::eventsDispatchThreadProc, this);
    }

    ~EventQueue() {
        KVX_LOG_INFO("stopping the event queue thread: %p", static_cast<void*>(this));
        m_stop.store(true);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(Item());
            m_condition.notify_one();
        }
        if (m_thread.joinable()) m_thread.join();
    }

    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void post(const Item& item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.size() < Capacity) {
            m_items.push_back(item);
            m_condition.notify_one();
        }
    }

    // Waits until every posted item was processed, at most `timeout`; true
    // when it was.
    bool waitUntilIdle(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_idle.wait_for(lock, timeout, [this] { return m_items.empty() && !m_busy; });
    }

    // True once destruction has begun.
    bool stopping() const { return m_stop.load(); }

    static void* eventsDispatchThreadProc(void* queue) {
        static_cast<EventQueue*>(queue)->dispatch();
        return nullptr;
    }

private:
    void dispatch() {
        KVX_LOG_INFO("entered the event queue thread: %p", static_cast<void*>(this));
        while (!m_stop.load()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait(lock, [this] { return !m_items.empty(); });
            if (m_stop.load()) break;
            Item item = m_items.front();
            m_items.pop_front();
            m_busy = true;
            lock.unlock();
            m_processor(item);
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
        KVX_LOG_INFO("finished the event queue thread: %p", static_cast<void*>(this));
    }

    std::deque<Item> m_items;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::condition_variable m_idle;
    bool m_busy = false;  // guarded by m_mutex
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    Processor m_processor;
};

}  // namespace kvx
