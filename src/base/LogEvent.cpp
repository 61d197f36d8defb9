#include "base/LogEvent.h"

#include <ctime>

#include "base/FsEvent.h"
#include "util/TimeUtils.h"

LogEvent::LogEvent(FsEvent* fileEvent, const Json::Value* eventData)
    : m_type(fileEvent->getType()), m_device(fileEvent->getDevice()), m_fileEvent(fileEvent), m_eventData(eventData) {}

void LogEvent::timeText(std::string& out) const {
    time_t seconds = m_fileEvent ? static_cast<time_t>(m_fileEvent->getTime().seconds()) : time(nullptr);
    formatTime(&seconds, out, false, '-', ':');
}
