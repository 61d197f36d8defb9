#pragma once
// Answers the commands that the notifier sends over the daemon socket.
//
// A request is one text: its first part names the command, the rest carries
// the command's fields. Requests are matched against the table's keys with
// keyLess(): both texts count only up to their second ':' (or their end, or a
// zero byte), so "GET:POLICYINCIDENTS" also answers "GET:POLICYINCIDENTS:123"
// and "PUT:NOTIFIER_START:1" answers every "PUT:NOTIFIER_START:...".
// The transport sends the reply only when execute() returns true.
//
// Thread safety: execute() runs on the IPC server thread, one request at a
// time; the handlers take the locks of the objects they touch.

#include <cstdint>
#include <map>
#include <string>

#include "base/IncidentCommands.h"
#include "base/NotifierSettingsCommands.h"

class KvxContext;

class CommandsDispatcher {
public:
    // Stores the context and builds the command table.
    explicit CommandsDispatcher(KvxContext* context);
    CommandsDispatcher(const CommandsDispatcher&) = delete;
    CommandsDispatcher& operator=(const CommandsDispatcher&) = delete;

    // The handler's result, or false with "ERROR:not implemented" when no
    // key matches ("Unknown command!" is logged). `requester` is the uid of
    // the peer that sent the request: the policy incidents listed and
    // justified are that user's.
    bool execute(const std::string& request, std::string& reply, uint32_t requester = 0);

    // The table's order: byte-wise (signed) comparison of both texts up to
    // their second ':', end or zero byte; a text that ends first is less.
    static bool keyLess(const std::string& a, const std::string& b);

    // The handlers: (request, reply, context) -> whether to send the reply.
    bool putOtp(const std::string& request, std::string& reply, KvxContext* context);
    bool getListAll(const std::string& request, std::string& reply, KvxContext* context);
    bool getSystemInfo(const std::string& request, std::string& reply, KvxContext* context);
    bool notifierStart(const std::string& request, std::string& reply, KvxContext* context);
    bool setNotifierSettings(const std::string& request, std::string& reply, KvxContext* context);
    bool getCustomNotifications(const std::string& request, std::string& reply, KvxContext* context);
    bool getUserRemediationSettings(const std::string& request, std::string& reply, KvxContext* context);
    bool getPolicyIncidents(const std::string& request, std::string& reply, KvxContext* context);
    bool PutBussinessJustification(const std::string& request, std::string& reply, KvxContext* context);
    bool putPolicyIncidentDc(const std::string& request, std::string& reply, KvxContext* context);
    bool getMonitoredApp(const std::string& request, std::string& reply, KvxContext* context);
    bool putThreatMessage(const std::string& request, std::string& reply, KvxContext* context);

private:
    typedef bool (CommandsDispatcher::*Handler)(const std::string&, std::string&, KvxContext*);
    typedef bool (*KeyLess)(const std::string&, const std::string&);

    KvxContext* m_context;
    std::map<std::string, Handler, KeyLess> m_table;
    // Failed offline-password checks, across requests.
    OfflinePasswordThrottle m_otpThrottle;
    // The requests of each user that store something, per command, across
    // requests.
    UserCommandLimit m_threatLimit{"threat message"};
    UserCommandLimit m_settingsLimit{"user settings"};
    UserCommandLimit m_deviceIncidentLimit{"device policy incident"};
    // The requester of the command being executed (one at a time).
    uint32_t m_requester = 0;
};
