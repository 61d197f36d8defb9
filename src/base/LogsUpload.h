#pragma once
// The log-upload thread: at a fixed period ("completelogupload" minutes) it
// sends the events that wait for the complete-log upload. The upload itself
// comes with the server link; today run() waits out its periods until
// stop() is called.
//
// Thread safety: the two flags and stop() may be used from any thread; run()
// runs on the log-upload thread.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "util/Sync.h"

class KvxContext;
class OptionsStore;

class LogsUpload {
public:
    LogsUpload();
    ~LogsUpload();
    LogsUpload(const LogsUpload&) = delete;
    LogsUpload& operator=(const LogsUpload&) = delete;

    // Stores the options and reads the period.
    bool configure(OptionsStore* options);
    // period := ("completelogupload", default 10; 0 counts as 1) x 60 s.
    bool updateInterval();
    // The thread's loop; returns 0 once stop() was called.
    int run(KvxContext* context);
    void stop();

    uint32_t intervalSeconds() const { return m_intervalSeconds.load(); }

    // Set by the state machine while the server link runs.
    std::atomic<bool> uploadEnabled{false};
    // Set when the client certificate changed.
    std::atomic<bool> renewClient{false};

private:
    OptionsStore* m_options = nullptr;
    SyncEvent m_wakeEvent;
    std::recursive_mutex m_lock;
    std::atomic<uint32_t> m_intervalSeconds{120};
    std::atomic<bool> m_stopRequested{false};
};
