// The ping and the silent ping (see PingRequest.h).

#include <tinyxml.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/IpcServer.h"
#include "base/KvxContext.h"
#include "base/KvxServerClient.h"
#include "base/Network.h"
#include "base/PingRequest.h"
#include "base/Reprovision.h"
#include "base/StateMachine.h"
#include "base/soap/SoapAdapter.h"
#include "util/Logger.h"
#include "util/MachineIdentity.h"
#include "util/OptionsStore.h"
#include "util/Process.h"
#include "util/TimeUtils.h"

namespace {

const int kRequestTimeoutSeconds = 30;
const uint32_t kTimeoutsBeforeRegistering = 3;

// What the notifier was last told, or is being told. Set when the message is
// queued, so that later pings queue it no second time. A message reported as
// not delivered (on the notifier queue's thread) may still have reached a
// notifier that answered late, so what it shows is then unknown and the next
// ping tells it the state of that ping, whichever it is.
enum class Shown { Reachable, Unreachable, Unknown };
std::atomic<Shown> s_shown{Shown::Reachable};
// The ping still sends "SerialNumber".
bool s_serialPending = true;
// Pings in a row that timed out while a management console is configured.
uint32_t s_timeoutCount = 0;

PingRequest::SerialSource s_serialSource = nullptr;

std::string option(OptionsStore& options, const char* key) {
    std::string value;
    options.getOptionString(key, value, "");
    return value;
}

// Runs the uninstall script detached: the script stops this service, and
// the stop joins this thread, so the ping must not wait for it.
void uninstallKvxClient(OptionsStore& options) {
    KVX_LOG_INFO("Received an uninstall command, trying to uninstall the KVX client");
    std::string script;
    options.getSettingsFolderBase(script);
    script += PingRequest::kUninstallScript;
    char bash[] = "/bin/bash";
    char* const argv[] = {bash, &script[0], nullptr};
    if (!Process::startDetachedProcess(argv, true, 0, nullptr)) KVX_LOG_ERROR("Failed to uninstall kvx-client.");
}

void buildPingRequest(KvxContext& context, SoapAdapter& request) {
    OptionsStore& options = context.optionsStore;
    Network network;
    UserIdentity identity;
    std::string user, workgroup, domain, machine, mac, ip, ips, localTime;
    network.getLoggedUser(identity, options, user, true);
    network.getGroupDomain(identity, options, workgroup, domain);
    user += "/" + (domain.empty() ? workgroup : domain);
    time_t now = time(nullptr);
    formatTime(&now, localTime, true, '-', '-');
    network.getCachedComputerName(options, machine, true);
    network.getComputerMac(options, mac);
    network.getComputerIps(options, ip, ips);

    TiXmlElement* ping = request.addElement("Ping", nullptr, nullptr);
    request.addElement("User", user.c_str(), ping);
    request.addElement("LocalTime", localTime.c_str(), ping);
    request.addElement("ClientVersion", PingRequest::kClientVersion, ping);
    request.addElement("sie_hash_settings", option(options, "hash_settings").c_str(), ping);
    request.addElement("sie_hash_rights", option(options, "hash_rights").c_str(), ping);
    request.addElement("sie_hash_logs_list", option(options, "hash_logs").c_str(), ping);
    request.addElement("sie_hash_qlogs_list", option(options, "hash_qlogs").c_str(), ping);
    request.addElement("machinename", machine.c_str(), ping);
    request.addElement("hash_wlist", option(options, "hash_wlist").c_str(), ping);
    request.addElement("mac_address", mac.c_str(), ping);
    request.addElement("workgroup", workgroup.c_str(), ping);
    request.addElement("domain", domain.c_str(), ping);
    request.addElement("cf_hash", option(options, "cf_hash").c_str(), ping);
    request.addElement("sdr_hash", option(options, "sdr_hash").c_str(), ping);
    request.addElement("sdr_obj_hash", option(options, "sdr_obj_hash").c_str(), ping);
    TiXmlElement* additional = request.addElement("AdditionalData", nullptr, ping);
    request.addElement("ipAddress", ip.c_str(), additional);
    request.addElement("ipAddresses", ips.c_str(), additional);
    double progress = 0;
    if (context.scanJobProgress(progress)) {
        long long unsent = static_cast<long long>(context.eventsLog.countEvents("WHERE event_type in (31,32)"));
        char text[64];
        snprintf(text, sizeof(text), "%.1f", progress);
        request.addElement("SdrProgress", text, additional);
        snprintf(text, sizeof(text), "%lld", unsent);
        request.addElement("SdrLogsCount", text, additional);
        if (unsent != 0 || progress < 100.0) {
            KVX_LOG_DEBUG("SDR logs to upload: %lld, scanProgress is %.1f", unsent, progress);
        }
    }
    request.addElement("Users", nullptr, ping);
    request.addElement("hash_network_share_whitelist", option(options, "hash_network_share_whitelist").c_str(), ping);
    if (s_serialPending) {
        std::string serial = s_serialSource ? s_serialSource() : getSystemSerial();
        if (!serial.empty()) {
            KVX_LOG_DEBUG("Unique Serial Number is: '%s'", serial.c_str());
            request.addElement("SerialNumber", serial.c_str(), ping);
        }
    }
}

}  // namespace

bool PingRequest::parseSectionList(const std::string& sections, uint32_t section) {
    if (sections.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t bar = sections.find('|', start);
        std::string field = sections.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (strtol(field.c_str(), nullptr, 10) == static_cast<long>(section)) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

void PingRequest::notifyNetworkState(bool failed) {
    // A request the daemon's stop cut says nothing of the network.
    if (failed && g_serviceStopping.load()) return;
    const Shown state = failed ? Shown::Unreachable : Shown::Reachable;
    if (s_shown.exchange(state) == state) return;
    IpcServer::sendNotifierRequest(failed ? "sie_no_network\t0" : "sie_no_network\t1", [state](bool delivered) {
        Shown sent = state;
        if (!delivered) s_shown.compare_exchange_strong(sent, Shown::Unknown);
    });
}

void PingRequest::setSerialSource(SerialSource source) {
    s_serialSource = source;
}

void PingRequest::resetProcessState() {
    s_shown = Shown::Reachable;
    s_serialPending = true;
    s_timeoutCount = 0;
    resetReprovisionState();
}

bool kvxPingServer(std::string& sections, KvxContext& context, bool& settingsChanged) {
    ContextReplyTargets targets(context);
    return kvxPingServer(sections, context, settingsChanged, targets);
}

bool kvxPingServer(std::string& sections, KvxContext& context, bool& settingsChanged, ServerReplyTargets& targets) {
    sections.clear();
    if (!context.serverClient) return false;
    OptionsStore& options = context.optionsStore;

    SoapAdapter request("m");
    buildPingRequest(context, request);
    std::string envelope, reply;
    request.toString(envelope);
    long status = 0;
    bool ok = context.serverClient->sendRequest("Ping", envelope, reply, &status, kRequestTimeoutSeconds, false);
    if (!ok || status != 200) {
        KVX_LOG_ERROR("HTTP code %ld, not 200 ignoring reply", status);
        PingRequest::notifyNetworkState(true);
        if (status == 408 && !option(options, "ws_server_mmc").empty()) {
            if (++s_timeoutCount >= kTimeoutsBeforeRegistering) {
                context.stateMachine.wake(0, StateMachine::WAKE_REGISTER);
                s_timeoutCount = 0;
            }
        } else {
            s_timeoutCount = 0;
        }
        return false;
    }
    PingRequest::notifyNetworkState(false);
    s_timeoutCount = 0;
    s_serialPending = false;

    SoapAdapter answer("m");
    if (!answer.parse(reply)) {
        KVX_LOG_ERROR("Failed to parse response XML");
        return false;
    }
    const TiXmlElement* map = answer.getResponseReturn("Ping");
    if (!map) {
        KVX_LOG_ERROR("Return ping map not found");
        return false;
    }
    options.setOptionString("last_connected", std::to_string(static_cast<long long>(time(nullptr))), false);

    if (!SoapAdapter::getItemListText(map, "actions", sections, '|')) {
        KVX_LOG_ERROR("Actions array not found in the ping response");
    }
    std::string text;
    if (SoapAdapter::getItemString(map, "uninstall", text) && strtol(text.c_str(), nullptr, 10) == 1) {
        uninstallKvxClient(options);
    }
    if (SoapAdapter::getItemString(map, "revoke.otps", text) && !text.empty()) {
        targets.revokeOfflinePasswords(text);
    }
    if (!sections.empty()) KVX_LOG_INFO("Found actions list: \"%s\"", sections.c_str());

    if (kvxReProvision(sections, options, context.serverClient.get(), targets, &reply, &answer) &&
        !PingRequest::parseSectionList(sections, 5)) {
        targets.notify("sie_get_rights\t0");
        sections.clear();
        settingsChanged = true;
    }
    return true;
}

bool kvxSilentPingServer(KvxContext& context, uint32_t& mode) {
    mode = 0;
    if (!context.serverClient) return false;
    SoapAdapter request("m");
    request.addElement("SilentPing", nullptr, nullptr);
    std::string envelope, reply;
    request.toString(envelope);
    long status = 0;
    bool ok = context.serverClient->sendRequest("SilentPing", envelope, reply, &status, kRequestTimeoutSeconds, false);
    if (!ok || status != 200) {
        KVX_LOG_ERROR("HTTP code %ld, not 200 ignoring reply", status);
        return false;
    }
    SoapAdapter answer("m");
    if (!answer.parse(reply)) {
        KVX_LOG_ERROR("Failed to parse response XML");
        return false;
    }
    const TiXmlElement* map = answer.getResponseReturn("SilentPing");
    if (!map) {
        KVX_LOG_ERROR("Return SilentPing map not found");
        return false;
    }
    std::string text;
    if (!SoapAdapter::getItemString(map, "mode", text) || text.empty()) {
        KVX_LOG_ERROR("Next mode value not found in the ping response");
        return false;
    }
    int next = static_cast<int>(strtol(text.c_str(), nullptr, 10));
    mode = static_cast<uint32_t>(next);
    int current = context.optionsStore.getOptionInt("mode.special", 0);
    if (next != current) {
        KVX_LOG_INFO("Silent mode changed from %d to % d", current, next);
        context.optionsStore.setOptionInt("mode.special", next, true);
    }
    return true;
}
