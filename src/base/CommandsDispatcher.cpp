#include "base/CommandsDispatcher.h"

#include "base/DeviceInfoCommands.h"
#include "base/IncidentCommands.h"
#include "base/KvxContext.h"
#include "util/Logger.h"

CommandsDispatcher::CommandsDispatcher(KvxContext* context)
    : m_context(context), m_table(&CommandsDispatcher::keyLess) {
    m_table.insert_or_assign("PUT:OTP", &CommandsDispatcher::putOtp);
    m_table.insert_or_assign("GET:LISTALL", &CommandsDispatcher::getListAll);
    m_table.insert_or_assign("GET:SYSTEMINFO", &CommandsDispatcher::getSystemInfo);
    m_table.insert_or_assign("PUT:NOTIFIER_START:1", &CommandsDispatcher::notifierStart);
    m_table.insert_or_assign("SET:NOTIFIER:SETTINGS", &CommandsDispatcher::setNotifierSettings);
    m_table.insert_or_assign("GET:CUSTOM:NOTIFICATIONS", &CommandsDispatcher::getCustomNotifications);
    m_table.insert_or_assign("GET:USERREMEDIATIONSETTINGS", &CommandsDispatcher::getUserRemediationSettings);
    m_table.insert_or_assign("GET:POLICYINCIDENTS", &CommandsDispatcher::getPolicyIncidents);
    m_table.insert_or_assign("PUT:BUSINESS_JUSTIFICATION", &CommandsDispatcher::PutBussinessJustification);
    m_table.insert_or_assign("PUT:POLICY_INCIDENT_DC", &CommandsDispatcher::putPolicyIncidentDc);
    m_table.insert_or_assign("GET:MONITORED_APP:", &CommandsDispatcher::getMonitoredApp);
    m_table.insert_or_assign("PUT:THREAT_MESSAGE:", &CommandsDispatcher::putThreatMessage);
}

bool CommandsDispatcher::keyLess(const std::string& a, const std::string& b) {
    int colonsA = 0;
    int colonsB = 0;
    for (size_t i = 0;; ++i) {
        const bool endA = i >= a.size() || a[i] == '\0' || (a[i] == ':' && colonsA == 1);
        const bool endB = i >= b.size() || b[i] == '\0' || (b[i] == ':' && colonsB == 1);
        if (endA) return !endB;
        if (endB) return false;
        const signed char byteA = static_cast<signed char>(a[i]);
        const signed char byteB = static_cast<signed char>(b[i]);
        if (byteA != byteB) return byteA < byteB;
        if (byteA == ':') {
            ++colonsA;
            ++colonsB;
        }
    }
}

bool CommandsDispatcher::execute(const std::string& request, std::string& reply, uint32_t requester) {
    const auto entry = m_table.find(request);
    if (entry == m_table.end()) {
        KVX_LOG_ERROR("Unknown command!");
        reply = "ERROR:not implemented";
        return false;
    }
    if (!m_context) {
        KVX_LOG_ERROR("no agent context for the command");
        reply.clear();
        return false;
    }
    m_requester = requester;
    return (this->*(entry->second))(request, reply, m_context);
}

bool CommandsDispatcher::putOtp(const std::string& request, std::string& reply, KvxContext* context) {
    return NotifierSettingsCommands::putOtp(request, reply, context->rightsList, context->scanCache.get(),
                                            context->netdlpEventQueue.load(), m_otpThrottle,
                                            std::chrono::steady_clock::now());
}

bool CommandsDispatcher::getListAll(const std::string& request, std::string& reply, KvxContext* context) {
    reply = DeviceInfoCommands::listAll(context->devicesList, context->rightsList);
    return true;
}

bool CommandsDispatcher::getSystemInfo(const std::string& request, std::string& reply, KvxContext* context) {
    reply = DeviceInfoCommands::systemInfo(context->optionsStore, context->scannerConfig);
    return true;
}

bool CommandsDispatcher::notifierStart(const std::string& request, std::string& reply, KvxContext* context) {
    return NotifierSettingsCommands::notifierStart(reply, context->stateMachine);
}

bool CommandsDispatcher::setNotifierSettings(const std::string& request, std::string& reply, KvxContext* context) {
    return NotifierSettingsCommands::setNotifierSettings(request, reply, context->optionsStore, context->eventsLog,
                                                         m_requester, m_settingsLimit,
                                                         std::chrono::steady_clock::now());
}

bool CommandsDispatcher::getCustomNotifications(const std::string& request, std::string& reply, KvxContext* context) {
    return NotifierSettingsCommands::getCustomNotifications(reply, context->optionsStore, context->scannerConfig);
}

bool CommandsDispatcher::getUserRemediationSettings(const std::string& request, std::string& reply,
                                                    KvxContext* context) {
    return NotifierSettingsCommands::getUserRemediationSettings(reply, context->scannerConfig);
}

bool CommandsDispatcher::getPolicyIncidents(const std::string& request, std::string& reply, KvxContext* context) {
    return IncidentCommands::getPolicyIncidents(request, reply, *context, m_requester);
}

bool CommandsDispatcher::PutBussinessJustification(const std::string& request, std::string& reply,
                                                   KvxContext* context) {
    return IncidentCommands::putBusinessJustification(request, reply, *context, m_requester);
}

bool CommandsDispatcher::putPolicyIncidentDc(const std::string& request, std::string& reply, KvxContext* context) {
    return IncidentCommands::putPolicyIncidentDc(request, reply, context->rightsList, m_requester,
                                                 m_deviceIncidentLimit, std::chrono::steady_clock::now());
}

bool CommandsDispatcher::getMonitoredApp(const std::string& request, std::string& reply, KvxContext* context) {
    return NotifierSettingsCommands::getMonitoredApp(reply, context->scannerConfig);
}

bool CommandsDispatcher::putThreatMessage(const std::string& request, std::string& reply, KvxContext* context) {
    return IncidentCommands::putThreatMessage(request, reply, *context, m_requester, m_threatLimit,
                                              std::chrono::steady_clock::now());
}
