#include "base/EventsLog.h"

#include <ctime>

#include "base/LogEvent.h"
#include "base/StateMachine.h"
#include "db/DbConnection.h"
#include "util/Logger.h"

namespace kvx {

namespace {
const uint32_t kUninstallEvent = 37;
const int kFieldSize = 200;
}  // namespace

EventsLog::EventsLog(OptionsStore& options, DbConnection& database, DevicesList& devices, StateMachine& stateMachine,
                     RightsList& rightsList, KvxDlpAppServices& appServices)
    : m_options(options),
      m_database(database),
      m_devices(devices),
      m_stateMachine(stateMachine),
      m_rightsList(rightsList),
      m_appServices(appServices) {}

EventsLog::~EventsLog() = default;

int64_t EventsLog::addEvent(const LogEvent& event) {
    int64_t id = -1;
    {
        DbStatement statement = m_database.createStatement(
            "INSERT INTO events_log (event_type, event_time, event_state, field_size) VALUES (?, ?, 0, ?)");
        if (statement.isNull()) {
            KVX_LOG_ERROR("Failed to prepare the event insert");
            m_stateMachine.wake(0, 0);
            return -1;
        }
        statement.bindInt64(1, event.type());
        statement.bindTime(2, time(nullptr), false);
        statement.bindInt(3, kFieldSize);
        if (statement.execute()) id = m_database.lastInsertRowId();
    }
    if (id < 1) {
        KVX_LOG_ERROR("Failed to add event of type: %u", event.type());
        return -1;
    }
    KVX_LOG_INFO("Added event of type: %u, id: %lld", event.type(), static_cast<long long>(id));
    m_stateMachine.wake(1, event.type() == kUninstallEvent ? uint32_t(StateMachine::WAKE_CHECK_CERT) : 0u);
    return id;
}

}  // namespace kvx
