#pragma once
// One event handed to EventsLog::addEvent, filled by its producer on its own
// stack. Every pointer is borrowed and only has to outlive that call.

#include <cstdint>
#include <string>

class KvxDevice;
class FsEvent;
namespace Json {
class Value;
}

// The details of one content-aware or data-at-rest finding. Texts are
// borrowed C strings; a null text reads as empty.
struct CapEventDetails {
    const char* threatName = nullptr;  // content type; event 32: the remediation action
    bool hideNotification = false;
    bool notAFile = false;        // the content was a text buffer (clipboard)
    const char* match = nullptr;  // masked match; event 32: the action result
    const char* application = nullptr;
    const char* policyName = nullptr;  // event 32: the data-at-rest log hash id
    const char* detail = nullptr;      // event 31: text '|' scan id; event 32: the action error
    uint64_t objectId = 0;             // data-at-rest object id (31, 32)
};

class LogEvent {
public:
    LogEvent(uint32_t type, const Json::Value* eventData) : m_type(type), m_eventData(eventData) {}
    LogEvent(uint32_t type, KvxDevice* device, const Json::Value* eventData)
        : m_type(type), m_device(device), m_eventData(eventData) {}
    // Type and device come from the file record.
    LogEvent(FsEvent* fileEvent, const Json::Value* eventData);
    LogEvent(uint32_t type, CapEventDetails* capInfo, FsEvent* fileEvent, const Json::Value* eventData)
        : m_type(type), m_fileEvent(fileEvent), m_capInfo(capInfo), m_eventData(eventData) {}

    uint32_t type() const { return m_type; }
    KvxDevice* device() const { return m_device; }
    FsEvent* fileEvent() const { return m_fileEvent; }
    CapEventDetails* capInfo() const { return m_capInfo; }
    const Json::Value* eventData() const { return m_eventData; }
    // Made by a local user's command (a notifier request), not by the daemon
    // itself: while its row cannot be written it never pushes out the
    // daemon's own events (EventsLog).
    void setUserMade() { m_userMade = true; }
    bool userMade() const { return m_userMade; }

    // "YYYY-MM-DD HH:MM:SS" in UTC of the file record's time, or of now
    // without a file record.
    void timeText(std::string& out) const;

private:
    uint32_t m_type;
    KvxDevice* m_device = nullptr;
    FsEvent* m_fileEvent = nullptr;
    CapEventDetails* m_capInfo = nullptr;
    const Json::Value* m_eventData = nullptr;
    bool m_userMade = false;
};
