#include "base/NotifierSettingsCommands.h"

#include <json/value.h>

#include <algorithm>
#include <limits>

#include "base/CommandText.h"
#include "base/EventsLog.h"
#include "base/LogEvent.h"
#include "base/PolicyIncidentUtil.h"
#include "base/RightsList.h"
#include "base/StateMachine.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/ScanCache.h"
#include "dlp/cap/scanner/TransferPolicies.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

constexpr size_t OfflinePasswordThrottle::kMaxFailures;
constexpr std::chrono::seconds OfflinePasswordThrottle::kWindow;

void OfflinePasswordThrottle::forgetOld(TimePoint now) {
    while (!m_failures.empty() && now - m_failures.front() >= kWindow) m_failures.pop_front();
}

int64_t OfflinePasswordThrottle::secondsToWait(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_lock);
    forgetOld(now);
    if (m_failures.size() < kMaxFailures) return 0;
    const auto left = m_failures[m_failures.size() - kMaxFailures] + kWindow - now;
    // Rounded up, so a caller that waits that long is let through.
    return std::chrono::ceil<std::chrono::seconds>(left).count();
}

void OfflinePasswordThrottle::recordFailure(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_lock);
    forgetOld(now);
    m_failures.push_back(now);
}

void OfflinePasswordThrottle::recordSuccess() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures.clear();
}

namespace NotifierSettingsCommands {

namespace {

const size_t kSettingsPrefixLength = 22;  // "SET:NOTIFIER:SETTINGS:"
const size_t kOtpPrefixLength = 8;        // "PUT:OTP:"
const uint32_t kUserInfoChangedEvent = 43;

const char* const kUserSettingKeys[4] = {"user.employeeId", "user.phone", "user.email", "user.team"};
// The longest text kept of each: an employee id, a phone number with its
// extension, a mail address (a mail path holds 256 bytes with its brackets),
// a team's name.
const size_t kUserSettingBytes[4] = {64, 64, 254, 128};

const char* const kCustomNotificationKeys[] = {
    "notif.titleConnected",  "notif.msgConnected",  "notif.titlePrintScreenBlocked", "notif.msgPrintScreenBlocked",
    "notif.titleNeedReboot", "notif.msgNeedReboot", "notif.titleCertavoDevice",      "notif.msgCertavoDevice",
    "notif.titleCfThreat",   "notif.msgCfThreat",   "notif.titleTransferLimit",      "notif.msgTransferLimit",
};

bool holdsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

bool notifierStart(std::string& reply, StateMachine& stateMachine) {
    reply.clear();
    stateMachine.wake(0, StateMachine::WAKE_NOTIFIER_START);
    reply = "1";
    return true;
}

Json::Value userSettingsEventData(const std::string fields[4]) {
    Json::Value data(Json::objectValue);
    for (int i = 0; i < 4; ++i) data[kUserSettingKeys[i]] = fields[i];
    return data;
}

bool setNotifierSettings(const std::string& request, std::string& reply, OptionsStore& options,
                         kvx::EventsLog& eventsLog, uint32_t user, UserCommandLimit& limit,
                         UserCommandLimit::TimePoint now) {
    reply.clear();
    if (!limit.take(user, now)) {
        reply = "0";
        return false;
    }
    const std::vector<std::string> parts =
        CommandText::split(CommandText::fieldText(request, kSettingsPrefixLength), '|', 5);
    std::string fields[4];
    for (size_t i = 0; i < 4; ++i) {
        fields[i] = CommandText::field(parts, i);
        // An option value cannot hold a line break: it would start a new
        // line of the options file.
        if (holdsLineBreak(fields[i])) {
            KVX_LOG_WARN("user settings refused: the value of %s holds a line break", kUserSettingKeys[i]);
            return false;
        }
        fields[i] = CommandText::cut(fields[i], kUserSettingBytes[i]);
    }
    if (!eventsLog.admitsUserEvent()) {
        limit.refuse(user, now, kvx::EventsLog::kUserEventsFullReason);
        reply = "0";
        return false;
    }
    for (int i = 0; i < 4; ++i) options.setOptionString(kUserSettingKeys[i], fields[i], false);
    options.commit();

    const Json::Value data = userSettingsEventData(fields);
    LogEvent event(kUserInfoChangedEvent, &data);
    event.setUserMade();
    // An event that cannot be written now is kept and written later, and a
    // failed commit leaves the options to the next one: the settings are taken.
    eventsLog.addEvent(event);
    reply = "1";
    return true;
}

bool getCustomNotifications(std::string& reply, OptionsStore& options, ScannerConfig& config) {
    reply.clear();
    for (const char* key : kCustomNotificationKeys) {
        std::string value;
        options.getOptionString(key, value, "");
        if (!value.empty()) reply += std::string(key) + '\t' + value + '\n';
    }
    buildPolicyNotification(config, std::string(), reply);
    return true;
}

bool getUserRemediationSettings(std::string& reply, ScannerConfig& config) {
    reply.clear();
    const UserRemediationSettings settings = config.getUserRemediationSettings();
    PolicyIncident* incidents = config.getPolicyIncident();
    if (incidents) {
        const uint64_t seconds = uint64_t(settings.remediationTimeInterval) * 60;
        incidents->expirySeconds =
            static_cast<uint32_t>(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max()));
    }
    // A TAB, CR or LF inside a server text would shift the fields.
    reply = PolicyIncident::messageField(settings.customUrlLabel) + '\t' +
            PolicyIncident::messageField(settings.customUrl) + '\t' +
            PolicyIncident::messageField(settings.customLogoPath) + '\t' +
            std::to_string(settings.remediationTimeInterval);
    for (const UserRemediationSettings::Justification& reason : settings.justifications) {
        reply += '\t' + PolicyIncident::messageField(reason.text) + '\t' + (reason.reasonRequired ? "1" : "0");
    }
    return true;
}

bool getMonitoredApp(std::string& reply, ScannerConfig& config) {
    reply.clear();
    KVX_LOG_DEBUG("Receive get all monitored list actions");
    reply = "monitored_app\n";
    for (const auto& app : config.getMonitoredAppInfo()) {
        reply += app.first;
        for (const std::string& policy : app.second) reply += '\t' + policy;
        reply += '\n';
    }
    return true;
}

bool parseOfflinePasswordRequest(const std::string& request, OfflinePasswordRequest& out) {
    if (request.compare(0, kOtpPrefixLength, "PUT:OTP:") != 0) return false;
    const std::vector<std::string> fields =
        CommandText::split(CommandText::fieldText(request, kOtpPrefixLength), ':', 11);
    if (fields.size() < 10) return false;
    out.type = fields[0];
    out.code = fields[1];
    out.deviceCode = fields[3];
    out.justification = CommandText::field(fields, 10);
    return true;
}

bool putOtp(const std::string& request, std::string& reply, RightsList& rightsList, ScanCache* scanCache,
            kvx::NetdlpEventQueue* netdlpQueue, OfflinePasswordThrottle& throttle,
            OfflinePasswordThrottle::TimePoint now) {
    reply.clear();
    OfflinePasswordRequest otp;
    if (!parseOfflinePasswordRequest(request, otp)) {
        KVX_LOG_WARN("malformed offline password request");
        return false;
    }
    if (otp.type != "DC" && otp.type != "CAP" && otp.type != "UNIVERSAL") {
        KVX_LOG_DEBUG("Wrong OTP type.");
        return false;
    }
    const int64_t wait = throttle.secondsToWait(now);
    if (wait > 0) {
        KVX_LOG_WARN("offline password of type: %s not checked: too many failed attempts; retry in %lld s",
                     otp.type.c_str(), static_cast<long long>(wait));
        reply = "FAILED";
        return true;
    }
    if (!rightsList.addOfflineTempPassword(otp.code, otp.type, otp.justification, otp.deviceCode)) {
        throttle.recordFailure(now);
        KVX_LOG_WARN("offline password of type: %s was not accepted (code hidden)", otp.type.c_str());
        reply = "FAILED";
        return true;
    }
    throttle.recordSuccess();
    KVX_LOG_INFO("offline password of type: %s accepted", otp.type.c_str());
    reply = "OK";
    if (scanCache) scanCache->clear();
    if (netdlpQueue) netdlpQueue->post(kvx::NetdlpEventData(kvx::NetdlpEventData::LoadPolicyEvent));
    return true;
}

}  // namespace NotifierSettingsCommands
