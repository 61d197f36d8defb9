#pragma once
// The content-aware events worker. Stand-in until the worker is written: it
// has no thread, so stop() has nothing to join.

class OptionsStore;

namespace kvx {
class EventsLog;
class FsEventCallbacks;
}  // namespace kvx

class CapEventsWorker {
public:
    CapEventsWorker(kvx::EventsLog& eventsLog, kvx::FsEventCallbacks& callbacks, OptionsStore& options)
        : m_eventsLog(eventsLog), m_callbacks(callbacks), m_options(options) {}
    ~CapEventsWorker() { stop(); }
    CapEventsWorker(const CapEventsWorker&) = delete;
    CapEventsWorker& operator=(const CapEventsWorker&) = delete;

    // Stops and joins the worker's thread.
    void stop() {}

private:
    kvx::EventsLog& m_eventsLog;
    kvx::FsEventCallbacks& m_callbacks;
    OptionsStore& m_options;
};
