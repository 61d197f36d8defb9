#pragma once
// One event handed to EventsLog::addEvent. Every pointer is borrowed and only
// has to outlive that call.

#include <cstdint>

class KvxDevice;
class FsEvent;
struct CapEventDetails;
namespace Json {
class Value;
}

class LogEvent {
public:
    LogEvent(uint32_t type, const Json::Value* eventData) : m_type(type), m_eventData(eventData) {}
    LogEvent(uint32_t type, KvxDevice* device, const Json::Value* eventData)
        : m_type(type), m_device(device), m_eventData(eventData) {}

    uint32_t type() const { return m_type; }
    KvxDevice* device() const { return m_device; }
    FsEvent* fileEvent() const { return m_fileEvent; }
    CapEventDetails* capInfo() const { return m_capInfo; }
    const Json::Value* eventData() const { return m_eventData; }

private:
    uint32_t m_type;
    KvxDevice* m_device = nullptr;
    FsEvent* m_fileEvent = nullptr;
    CapEventDetails* m_capInfo = nullptr;
    const Json::Value* m_eventData = nullptr;
};
