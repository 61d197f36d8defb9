#include "base/NotifierPushQueue.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/IpcServer.h"
#include "util/Logger.h"

NotifierPushQueue::NotifierPushQueue(Deliver deliver, size_t capacity)
    : m_deliver(std::move(deliver)), m_capacity(std::max<size_t>(capacity, 1)) {}

NotifierPushQueue::~NotifierPushQueue() {
    stop();
}

bool NotifierPushQueue::push(std::string message, Done done) {
    Item out;
    bool pushedOut = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return false;
        if (m_items.size() >= m_capacity) {
            out = std::move(m_items.front());
            m_items.pop_front();
            pushedOut = true;
        }
        m_items.push_back(Item{std::move(message), std::move(done)});
        if (!m_thread.joinable()) m_thread = std::thread(&NotifierPushQueue::run, this);
        m_wanted.notify_one();
    }
    if (!pushedOut) return true;
    uint64_t notLogged = 0;
    if (m_dropLog.shouldLog(0, notLogged)) {
        KVX_LOG_WARN(
            "notifier messages queued past %zu; dropped the oldest: '%s' (and %llu more since the last report)",
            m_capacity, IpcServer::messageForLog(out.message).c_str(), static_cast<unsigned long long>(notLogged));
    }
    if (out.done) out.done(false);
    return true;
}

void NotifierPushQueue::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_stopped || (m_items.empty() && !m_delivering); });
}

void NotifierPushQueue::stop() {
    std::deque<Item> dropped;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        dropped.swap(m_items);
        thread = std::move(m_thread);
        m_wanted.notify_all();
        m_idle.notify_all();
    }
    if (thread.joinable()) thread.join();
    if (!dropped.empty()) KVX_LOG_INFO("%zu notifier messages dropped at stop", dropped.size());
    for (Item& item : dropped) {
        if (item.done) item.done(false);
    }
}

void NotifierPushQueue::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wanted.wait(lock, [this] { return m_stopped || !m_items.empty(); });
        if (m_stopped) return;
        Item item = std::move(m_items.front());
        m_items.pop_front();
        m_delivering = true;
        lock.unlock();
        const bool delivered = m_deliver(item.message);
        if (item.done) item.done(delivered);
        lock.lock();
        m_delivering = false;
        if (m_items.empty()) m_idle.notify_all();
    }
}
