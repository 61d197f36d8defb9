#pragma once
// The log-upload thread: at a fixed period ("completelogupload" minutes,
// default 10, at least 1 and at most a day) it sends the events that wait
// for the complete-log upload (state 4: left by a failed batch, or by an
// earlier run) through a server client of its own.
//
// The state machine sets `uploadEnabled` while the server link runs and
// clears it when it turns to registration; registration sets `renewClient`
// when the client certificate changed, and the thread takes a new client
// after its next failed upload. Periods are counted in time units of
// "time_unit_ms" milliseconds (default 1000, as the state machine's), and
// measured on the monotonic clock.
//
// Thread safety: the two flags and stop() may be used from any thread; run()
// runs on the log-upload thread and never touches the context's own server
// client, which belongs to the server-communication thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "util/Sync.h"

class KvxContext;
class KvxServerClient;
class OptionsStore;

class LogsUpload {
public:
    LogsUpload();
    ~LogsUpload();
    LogsUpload(const LogsUpload&) = delete;
    LogsUpload& operator=(const LogsUpload&) = delete;

    // Stores the options and reads the period.
    bool configure(OptionsStore* options);
    // period := ("completelogupload", default 10; 0 counts as 1) x 60 s;
    // takes effect from the next wait.
    bool updateInterval();
    // The thread's loop; returns 0 once stop() was called.
    int run(KvxContext* context);
    void stop();

    uint32_t intervalSeconds() const { return m_intervalSeconds.load(); }
    // How many server clients of its own the thread has made.
    int clientsMade() const { return m_clientsMade.load(); }

    // Set by the state machine while the server link runs.
    std::atomic<bool> uploadEnabled{false};
    // Set when the client certificate changed.
    std::atomic<bool> renewClient{false};

private:
    OptionsStore* m_options = nullptr;
    SyncEvent m_wakeEvent;
    std::recursive_mutex m_lock;
    std::atomic<uint32_t> m_intervalSeconds{120};
    std::atomic<uint32_t> m_timeUnitMs{1000};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_clientsMade{0};
};
