#pragma once
// Messages for the console user's notifier, delivered one at a time in the
// order they were queued, on a thread of the queue's own (started by the
// first push), so that no thread that answers requests, scans, writes events
// or talks to the server waits for a notifier. The delivery bounds each
// message's time.
//
// The queue holds at most `capacity` messages. A message pushed while it is
// full pushes out the oldest one: later messages carry the newer state
// (settings, network state, modes). Messages pushed out are logged once a
// minute, with a count.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/PeerCheck.h"

class NotifierPushQueue {
public:
    // (message) -> delivered?
    using Deliver = std::function<bool(const std::string& message)>;
    // (delivered?)
    using Done = std::function<void(bool delivered)>;

    static constexpr size_t kCapacity = 64;

    explicit NotifierPushQueue(Deliver deliver, size_t capacity = kCapacity);
    ~NotifierPushQueue();
    NotifierPushQueue(const NotifierPushQueue&) = delete;
    NotifierPushQueue& operator=(const NotifierPushQueue&) = delete;

    // Queues `message` and returns at once; false (and `done` is not called)
    // after stop(). `done`, when given, hears the delivery's result on the
    // queue's thread, or false on the pushing thread when a later push
    // pushes the message out.
    bool push(std::string message, Done done = Done());
    // Returns once no message is queued or being delivered (or after stop()).
    void waitUntilIdle();
    // Waits for the delivery under way; the queued messages are dropped
    // (their `done` hears false) and later pushes are refused. Not from a
    // `done`.
    void stop();

private:
    struct Item {
        std::string message;
        Done done;
    };

    void run();

    const Deliver m_deliver;
    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::condition_variable m_idle;
    std::deque<Item> m_items;   // guarded by m_mutex
    bool m_delivering = false;  // guarded by m_mutex
    bool m_stopped = false;     // guarded by m_mutex
    std::thread m_thread;       // guarded by m_mutex until stop()
    kvx::RefusalThrottle m_dropLog;
};
