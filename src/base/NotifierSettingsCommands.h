#pragma once
// The notifier's start, its settings page, its notification texts, its
// policy-incident dialog settings, its paste guard and its offline-password
// entry. Every function empties the reply first and returns whether the
// reply is to be sent. All run on the IPC server thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "base/UserCommandLimit.h"
#include "base/netdlp/NetDlpEventProcessor.h"

class OptionsStore;
class RightsList;
class ScanCache;
class ScannerConfig;
class StateMachine;
namespace Json {
class Value;
}
namespace kvx {
class EventsLog;
}

// Limits the rate of failed offline-password checks: once kMaxFailures
// checks failed within kWindow, further codes are refused unchecked until
// the oldest of those failures is kWindow old. An accepted code clears the
// count.
class OfflinePasswordThrottle {
public:
    typedef std::chrono::steady_clock::time_point TimePoint;
    static constexpr size_t kMaxFailures = 5;
    static constexpr std::chrono::seconds kWindow{300};

    // 0 when a code may be checked at `now`, else the seconds to wait.
    int64_t secondsToWait(TimePoint now);
    void recordFailure(TimePoint now);
    void recordSuccess();

private:
    void forgetOld(TimePoint now);

    std::mutex m_lock;
    std::deque<TimePoint> m_failures;
};

// The fields of "PUT:OTP:" that the daemon reads.
struct OfflinePasswordRequest {
    std::string type;  // "DC", "CAP" or "UNIVERSAL"
    std::string code;  // as typed; never logged
    std::string deviceCode;
    std::string justification;  // to the end of the request, ':' included
};

namespace NotifierSettingsCommands {

// "PUT:NOTIFIER_START:...": wakes the state machine with the notifier's
// request for fresh settings (a full re-provisioning at most once a
// minute); "1".
bool notifierStart(std::string& reply, StateMachine& stateMachine);

// The event data of "SET:NOTIFIER:SETTINGS": the four option keys with the
// four texts.
Json::Value userSettingsEventData(const std::string fields[4]);

// "SET:NOTIFIER:SETTINGS:" then four fields separated by '|': stores them as
// "user.employeeId", "user.phone", "user.email", "user.team", commits, adds
// event 43 (marked as a user's); "1". Each field is cut at a character to
// what it can hold: an employee id and a phone number 64 bytes, a mail
// address 254 (the longest a mail path holds), a team 128. A field holding
// CR or LF refuses the whole request (false, nothing stored). A request of
// `user` past `limit` at `now`, or while the events of users' commands hold
// their bound (EventsLog::admitsUserEvent), stores nothing: "0" and false.
bool setNotifierSettings(const std::string& request, std::string& reply, OptionsStore& options,
                         kvx::EventsLog& eventsLog, uint32_t user, UserCommandLimit& limit,
                         UserCommandLimit::TimePoint now);

// "GET:CUSTOM:...": the non-empty custom notification options, then the
// per-policy notification texts, each line key TAB text.
bool getCustomNotifications(std::string& reply, OptionsStore& options, ScannerConfig& config);

// "GET:USERREMEDIATIONSETTINGS:<pid>": label, link, logo path, interval
// (minutes), then per justification reason its text and "1"/"0", all TAB-
// separated without a line end. Sets the incident store's override duration.
bool getUserRemediationSettings(std::string& reply, ScannerConfig& config);

// "GET:MONITORED_APP:": "monitored_app" then one line per application with
// the names of the policies that monitor pasting into it.
bool getMonitoredApp(std::string& reply, ScannerConfig& config);

// Reads a "PUT:OTP:" request; false when it does not begin with "PUT:OTP:"
// or has fewer than ten ':'-separated fields.
bool parseOfflinePasswordRequest(const std::string& request, OfflinePasswordRequest& out);

// "PUT:OTP:<type>:<code>:<pid>:<device code>:...:<justification>": false for
// a malformed request or another type; else "OK" when the rights list accepts
// the code (the scan cache is cleared and network DLP reloads its policy) or
// "FAILED" (also unchecked while `throttle` holds codes back).
bool putOtp(const std::string& request, std::string& reply, RightsList& rightsList, ScanCache* scanCache,
            kvx::NetdlpEventQueue* netdlpQueue, OfflinePasswordThrottle& throttle,
            OfflinePasswordThrottle::TimePoint now);

}  // namespace NotifierSettingsCommands
