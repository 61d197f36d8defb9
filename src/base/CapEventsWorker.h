#pragma once
// The content-aware events worker: scanning threads queue their findings
// with addCapEvent() and return at once; the worker's own thread stores each
// one with EventsLog::addEvent and has the file shadowed.
//
// The queue is bounded by the option "max_events_in_queue" (default 1000; a
// value below 1 counts as 1000): a finding that does not fit is dropped, so a
// scan is never slowed down by the database. A producer takes the queue lock
// only to append; the worker holds it only to take an item.
//
// Stopping drains the queue: every finding queued before stop() returns is
// stored.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "base/EventLogUtil.h"
#include "util/FileUtils.h"
#include "util/Sync.h"
#include "util/TimeUtils.h"

class FsEvent;
class OptionsStore;

namespace kvx {
class EventsLog;
class FsEventCallbacks;
}  // namespace kvx

// What a finding's scan tells about the scanned content.
struct CapScanFacts {
    std::string fileName;
    uint32_t operation = 0;   // 3 data-at-rest finding, 4 remediation, 5 reset
    std::string application;  // the application that accessed the data
    std::string partName;     // archive member or attachment; empty for the file itself
    std::string destination;  // transfer destination; may be empty
    uint64_t fileSize = 0;
    bool metadata = false;           // the finding lies in metadata
    bool notAFile = false;           // a text buffer such as the clipboard
    std::string hash;                // MD5 text when the scan computed one
    const MailInfo* mail = nullptr;  // sender and recipients of a mail, or null
    // The file the scan read, when it read one through a descriptor: its
    // hash and shadow copy are taken of that file alone.
    FileUtil::FileIdentity file;
};

class CapEventsWorker {
public:
    // Calls the file shadower for a stored finding (event id >= 1).
    typedef std::function<void(FsEvent& file, int64_t eventId)> ShadowHandler;

    // Starts the worker thread.
    CapEventsWorker(kvx::EventsLog& eventsLog, kvx::FsEventCallbacks& callbacks, OptionsStore& options);
    // stop().
    ~CapEventsWorker();
    CapEventsWorker(const CapEventsWorker&) = delete;
    CapEventsWorker& operator=(const CapEventsWorker&) = delete;

    // Queues one finding (28, or 29 when blocked; 31 or 32 for data-at-rest
    // operations 3 and 4). Operation 5 deletes the stored data-at-rest events
    // on the calling thread and queues nothing.
    void addCapEvent(const CapScanFacts& scan, const char* threatName, const char* match, size_t matchLength,
                     bool blocked, const char* policyName, bool hideNotification, const char* detail,
                     uint64_t objectId);

    // Asks the worker to stop after the queue is empty; does not wait.
    void requestStop();
    // requestStop(), joins the worker, then stores whatever was queued after
    // it left. Idempotent.
    void stop();

    // Set before findings arrive (file shadowing).
    void setShadowHandler(ShadowHandler handler);
    size_t queuedCount();

    // The event file name text of a finding.
    static std::string eventFileName(const CapScanFacts& scan);

private:
    struct CapEventItem {
        uint32_t eventType = 28;
        std::string fileName;
        uint64_t fileSize = 0;
        std::string threatName;
        std::string match;
        bool hideNotification = false;
        bool notAFile = false;
        std::string application;
        std::string policyName;
        std::string detail;
        Timestamp time;
        uint64_t objectId = 0;
        std::string hash;  // "hash" of the event data when not empty
        FileUtil::FileIdentity file;
    };

    void run();
    void process(const CapEventItem& item);

    kvx::EventsLog& m_eventsLog;
    kvx::FsEventCallbacks& m_callbacks;
    OptionsStore& m_options;
    Mutex m_queueMutex;
    Condition m_queueCondition;
    bool m_stopRequested = false;
    std::deque<CapEventItem> m_queue;
    ShadowHandler m_shadowHandler;
    std::thread m_thread;
};
