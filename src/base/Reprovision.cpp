#include "base/Reprovision.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "base/IpcServer.h"
#include "base/KvxContext.h"
#include "base/KvxServerClient.h"
#include "base/PingRequest.h"
#include "base/PolicyIncidentUtil.h"
#include "base/soap/SavedReplies.h"
#include "base/soap/SoapAdapter.h"
#include "linux/KvxDlpAppServices.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"
#include "util/StringAlgo.h"

namespace {

const int kRequestTimeoutSeconds = 30;

// Whether the last settings section held a "notif." key.
bool s_customNotificationsPresent = false;

const std::set<std::string>& agentOwnedOptions() {
    static const std::set<std::string> keys = {
        // where the database, the certificate and the server are
        "db_path", "ws_certpath", "ws_certpass", "ws_cafile", "ws_server", "ws_port", "ws_command", "ws_register",
        "ws_server_mmc", "ws_port_mmc", "ws_register_mmc", "https_proxy", "ws_reply_max_mb", "dictionaries_max_mb",
        // the agent's own state
        "kvx_stopped_correctly", "last_connected", "computer_mac", "computer_sid", "time_unit_ms",
        "onaccess_time_unit_ms",
        // state derived from other sections
        "hash_settings", "hash_rights", "hash_logs", "hash_qlogs", "hash_wlist", "hash_network_share_whitelist",
        "cf_hash", "sdr_hash", "sdr_obj_hash", "filter_ql", "exclude.network.shares", "sdr_fk",
        // constants shared with the issuer of offline passwords
        "otp.modulus", "otp.epoch.day", "otp.epoch.halfhour", "otp.epoch.minute", "otp.residue", "otp.tag"};
    return keys;
}

const std::set<std::string>& informationKeys() {
    static const std::set<std::string> keys = {"machine.readableId",
                                               "machine.location",
                                               "department.code",
                                               "client.editable",
                                               "admin.email",
                                               "admin.name",
                                               "admin.phone",
                                               "user.email",
                                               "user.employeeId",
                                               "user.phone",
                                               "user.team",
                                               "show.request.otp.widget",
                                               "show.authorize.widget",
                                               "active_cap_policies",
                                               "show.messagebox.notifications",
                                               "policy_incident.enforce.popup",
                                               "policy_incident.popup"};
    return keys;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Even length and hexadecimal digits only.
bool isHexText(const std::string& text) {
    if (text.size() % 2 != 0) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
}

// A server-sent text fit for one log line: control bytes shown as '?' and
// at most 64 bytes.
std::string shownKey(const std::string& key) {
    std::string out = key.substr(0, 64);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return key.size() > out.size() ? out + "..." : out;
}

// Keeps what one settings section stores within the bounds of options.ini
// and counts what it leaves out.
class SettingsBudget {
public:
    explicit SettingsBudget(OptionsStore& options) : m_options(options), m_usage(options.usage()) {}

    // Whether `key` may take a value whose stored form is `length` bytes
    // long; when it may, that value is counted as stored.
    bool admit(const std::string& key, size_t length) {
        std::string old;
        const bool exists = m_options.getOptionString(key, old, "");
        const size_t oldBytes = exists ? key.size() + old.size() + 2 : 0;
        const size_t newBytes = key.size() + length + 2;
        // Another thread may have grown the value since the count was taken.
        const size_t others = m_usage.bytes > oldBytes ? m_usage.bytes - oldBytes : 0;
        const bool countFits = exists || m_usage.options < kMaxStoredOptions;
        const bool bytesFit = newBytes <= oldBytes || others + newBytes <= kMaxStoredOptionBytes;
        if (!countFits || !bytesFit) {
            if (m_refused++ == 0) m_firstRefused = shownKey(key);
            return false;
        }
        if (!exists) ++m_usage.options;
        m_usage.bytes = others + newBytes;
        return true;
    }

    void logRefused() const {
        if (m_refused == 0) return;
        KVX_LOG_WARN(
            "%zu settings from the server refused (the first: %s): options.ini may hold at most %zu options and "
            "%zu bytes of them",
            m_refused, m_firstRefused.c_str(), kMaxStoredOptions, kMaxStoredOptionBytes);
    }

private:
    OptionsStore& m_options;
    OptionsStore::Usage m_usage;
    size_t m_refused = 0;
    std::string m_firstRefused;
};

// Applies the sections of one reply map in their order.
class ReplyApplier {
public:
    ReplyApplier(OptionsStore& options, ServerReplyTargets& targets, const TiXmlElement* map,
                 const std::string& replyText)
        : m_options(options), m_targets(targets), m_map(map), m_replyText(replyText) {
        m_options.getSettingsFolderBase(m_folder);
    }

    // True when anything counted as a change.
    bool apply() {
        saveContentFiltering();
        applySettings();
        applyRights();
        reloadScannerConfig();
        applyQuickLogFilter();
        applyFileWhiteList();
        applyNetworkShares();
        applyDataAtRest();
        if (m_changed) m_options.commit();
        return m_changed;
    }

private:
    bool item(const char* key, std::string& out) { return SoapAdapter::getItemString(m_map, key, out); }

    void saveContentFiltering() {
        std::vector<std::pair<std::string, std::string>> pairs;
        m_contentFiltering = SoapAdapter::getItemPairs(m_map, "ContentFilteringResponse", pairs);
        if (m_contentFiltering) {
            m_contentFilteringSaved =
                SavedReplies::writeEncrypted(m_folder + SavedReplies::kContentFilteringFile, m_replyText);
        }
    }

    void rebuildSchedule() {
        KVX_LOG_DEBUG("Rebuilding timed policy schedule");
        m_targets.buildTimePolSchedule();
        m_options.setVolatileOption("outside_hours_changed", "1");
    }

    void applySettings() {
        PingRequest::PairList pairs;
        if (!PingRequest::readSettings(m_map, "SettingsResponse", pairs, nullptr)) return;
        m_settingsApplied = true;
        m_changed = true;
        const int oldFunctionality = m_options.getOptionInt("mode.functionality", 2);
        const int oldSpecial = m_options.getOptionInt("mode.special", 0);

        m_options.removeOptionsWithPrefix("notif.", false);
        for (const char* key : {"ftp.url", "ftp.port", "ftp.credentials"}) m_options.removeOption(key, false);

        SettingsBudget budget(m_options);
        bool informationChanged = false, customChanged = false, customPresent = false, outsideHoursSeen = false;
        for (const auto& pair : pairs) {
            const std::string& key = pair.first;
            const std::string& value = pair.second;
            if (key == "vrx.url") continue;
            if (isAgentOwnedOption(key)) {
                KVX_LOG_WARN("Ignored the agent's own option %s in the settings from the server", key.c_str());
                continue;
            }
            if (key == "use_outside_hours_policies") {
                outsideHoursSeen = true;
                if (budget.admit(key, value.size()) && m_options.setOptionString(key, value, false)) rebuildSchedule();
            } else if (key == "ftp.credentials") {
                if (budget.admit(key, OptionsStore::encipheredLength(value.size())))
                    m_options.setEncryptedOption(key, value, nullptr, false);
            } else if (key == "encryptionKey_sdr") {
                std::string bytes;
                if (!isHexText(value) || !StringAlgo::hexDecode(value, bytes)) {
                    KVX_LOG_WARN("encryptionKey_sdr (hidden) is not hexadecimal; the previous key is kept");
                } else if (budget.admit("sdr_fk", OptionsStore::encipheredLength(bytes.size()))) {
                    m_options.setEncryptedOption("sdr_fk", bytes, nullptr, false);
                }
            } else if (!budget.admit(key, value.size())) {
                continue;
            } else if (informationKeys().count(key)) {
                informationChanged |= m_options.setOptionString(key, value, false);
            } else if (startsWith(key, "notif.")) {
                customPresent = true;
                customChanged |= m_options.setOptionString(key, value, false);
            } else {
                m_options.setOptionString(key, value, false);
            }
        }
        budget.logRefused();
        // A schedule the server dropped must not stay in force.
        if (!outsideHoursSeen && m_options.removeOption("use_outside_hours_policies", false)) rebuildSchedule();

        if (informationChanged) m_targets.notify("sie_information_changed");
        if (customChanged || customPresent != s_customNotificationsPresent) {
            s_customNotificationsPresent = customPresent;
            m_targets.notify("sie_custom_notification_changed");
        }
        for (const char* key : {"exclude.cap.extensions", "exclude.extensions", "exclude.filetrace.extensions"}) {
            std::string text;
            if (m_options.getOptionString(key, text, "")) {
                std::transform(text.begin(), text.end(), text.begin(),
                               [](unsigned char c) { return static_cast<char>(tolower(c)); });
                m_options.setOptionString(key, text, false);
            }
        }
        m_targets.clearScanCache();
        std::string hash;
        item("SettingsHash", hash);
        m_options.setOptionString("hash_settings", hash, false);
        KVX_LOG_INFO("Received %zu new settings, MD5: %s", pairs.size(), hash.c_str());

        const int functionality = m_options.getOptionInt("mode.functionality", 2);
        const int special = m_options.getOptionInt("mode.special", 0);
        if (functionality != oldFunctionality || special != oldSpecial) {
            KVX_LOG_INFO("Mode changed! functionality: %d -> %d, special: %d -> %d", oldFunctionality, functionality,
                         oldSpecial, special);
            m_modeChanged = true;
        }
    }

    void applyRights() {
        std::vector<RightItem> rights;
        if (!PingRequest::readRights(m_map, "RightsResponse", rights)) {
            if (m_modeChanged) m_targets.resendRightsList();
            return;
        }
        m_changed = true;
        bool saved = m_targets.replaceRights(rights, true);
        std::string hash;
        if (item("RightsHash", hash) && !hash.empty()) {
            if (saved) {
                m_options.setOptionString("hash_rights", hash, false);
            } else {
                KVX_LOG_ERROR("The rights were not saved; their hash is not stored");
            }
        }
        KVX_LOG_INFO("Received %u new rights, MD5: '%s'", static_cast<unsigned>(rights.size()), hash.c_str());
        m_targets.resendRightsList();
    }

    void reloadScannerConfig() {
        if (!m_contentFiltering && !m_settingsApplied) return;
        m_targets.loadScannerConfig(m_folder + SavedReplies::kContentFilteringFile);
        m_targets.clearScanCache();
        m_targets.postLoadPolicyEvent();
        m_targets.sendCustomNotifications();
        m_targets.resendRightsList();
    }

    void applyQuickLogFilter() {
        std::string filter;
        if (!SoapAdapter::getItemListText(m_map, "QLogListResponse", filter, ',')) return;
        m_changed = true;
        m_options.setOptionString("filter_ql", filter, false);
        m_targets.setEventLogFilters(filter);
        std::string hash;
        item("QLogListHash", hash);
        m_options.setOptionString("hash_qlogs", hash, false);
        KVX_LOG_INFO("Received new QuickLog filter, MD5: %s", hash.c_str());
    }

    void applyFileWhiteList() {
        PingRequest::PairList items;
        if (!PingRequest::readWhiteList(m_map, "WhiteListResponse", items)) return;
        m_changed = true;
        m_targets.replaceFileWhiteList(items);
        std::string hash, stored;
        item("WhiteListHash", hash);
        m_options.getOptionString("hash_wlist", stored, "");
        if (hash == stored) {
            KVX_LOG_INFO("Received file white list, but is has not changed, MD5: %s", hash.c_str());
            return;
        }
        KVX_LOG_INFO("Received new file white list, MD5: %s", hash.c_str());
        if (m_targets.saveFileWhiteList()) {
            m_options.setOptionString("hash_wlist", hash, false);
        } else {
            KVX_LOG_ERROR("The file white list was not saved; its hash is not stored");
        }
    }

    void applyNetworkShares() {
        std::string list;
        if (!SoapAdapter::getItemListText(m_map, "NetworkShareWhitelistResponse", list, ';')) return;
        m_changed = true;
        if (!list.empty()) list += ';';
        KVX_LOG_DEBUG("Whitelisted network shares: %s", list.c_str());
        std::string hash, stored;
        item("NetworkShareWhitelistHash", hash);
        m_options.getOptionString("hash_network_share_whitelist", stored, "");
        if (hash == stored) {
            KVX_LOG_INFO("Received network share file white list, but is has not changed, MD5: %s", hash.c_str());
            return;
        }
        KVX_LOG_INFO("Received new network share white list, MD5: %s", hash.c_str());
        std::replace(list.begin(), list.end(), '\\', '/');
        m_options.setOptionString("exclude.network.shares", list, false);
        m_options.setOptionString("hash_network_share_whitelist", hash, false);
    }

    // The three policy hashes, each stored only once the reply it describes
    // is on disk; then the scan-job manager hears of the new files.
    void applyDataAtRest() {
        std::string cfHash, policyHash, objectsHash;
        const bool hasCfHash = item("ContentFilteringHashPolicies", cfHash);
        const bool hasPolicyHash = item("DataRestHashPolicies", policyHash);
        const bool hasObjectsHash = item("DataRestHashObjects", objectsHash);
        if (hasCfHash || hasPolicyHash || hasObjectsHash) m_changed = true;

        bool policySaved = true, objectsSaved = true;
        if (!policyHash.empty() || !objectsHash.empty()) {
            PingRequest::saveSdrFiles(m_replyText, policyHash, objectsHash, m_options, &policySaved, &objectsSaved);
        }
        std::string oldPolicyHash;
        m_options.getOptionString("sdr_hash", oldPolicyHash, "");
        storeHash(hasCfHash, "cf_hash", cfHash, !m_contentFiltering || m_contentFilteringSaved);
        storeHash(hasPolicyHash, "sdr_hash", policyHash, policySaved);
        storeHash(hasObjectsHash, "sdr_obj_hash", objectsHash, objectsSaved);

        const bool newPolicy = !policyHash.empty() && policySaved;
        const bool newObjects = !objectsHash.empty() && objectsSaved;
        if (newPolicy || newObjects) {
            m_targets.updateScanJobManager(m_folder, policyHash.empty() || newPolicy ? policyHash : oldPolicyHash,
                                           newObjects);
        }
    }

    void storeHash(bool present, const char* key, const std::string& hash, bool saved) {
        if (!present) return;
        if (saved) {
            m_options.setOptionString(key, hash, false);
        } else {
            KVX_LOG_ERROR("The reply of %s was not saved; the hash is not stored", key);
        }
    }

    OptionsStore& m_options;
    ServerReplyTargets& m_targets;
    const TiXmlElement* m_map;
    const std::string& m_replyText;
    std::string m_folder;
    bool m_changed = false;
    bool m_contentFiltering = false;
    bool m_contentFilteringSaved = false;
    bool m_settingsApplied = false;
    bool m_modeChanged = false;
};

}  // namespace

bool isAgentOwnedOption(const std::string& key) {
    return startsWith(key, OptionsStore::kVolatilePrefix) || agentOwnedOptions().count(key) != 0;
}

void resetReprovisionState() {
    s_customNotificationsPresent = false;
}

bool kvxReProvision(const std::string& sections, OptionsStore& options, KvxServerClient* client,
                    ServerReplyTargets& targets, const std::string* replyText, const SoapAdapter* parsedReply) {
    if (!parsedReply && sections.empty()) return true;
    if ((replyText == nullptr) != (parsedReply == nullptr)) {
        KVX_LOG_ERROR("Programmer error!");
        return false;
    }
    const bool fromPing = parsedReply != nullptr;
    SoapAdapter ownReply("m");
    std::string ownText;
    const TiXmlElement* map = nullptr;
    if (fromPing) {
        map = parsedReply->getResponseReturn("Ping");
    } else {
        if (!client) return false;
        SoapAdapter request("m");
        TiXmlElement* method = request.addElement("Reprovision", nullptr, nullptr);
        request.addElement("request", sections.c_str(), method);
        std::string envelope;
        request.toString(envelope);
        long status = 0;
        bool ok = client->sendRequest("Reprovision", envelope, ownText, &status, kRequestTimeoutSeconds, false);
        if (!ok || status != 200) {
            KVX_LOG_ERROR("HTTP code %ld, not 200 ignoring reply", status);
            return false;
        }
        if (!ownReply.parse(ownText)) {
            KVX_LOG_ERROR("Failed to parse response XML");
            return false;
        }
        map = ownReply.getResponseReturn("Reprovision");
    }
    if (!map) {
        KVX_LOG_ERROR("Reprovision/Ping response map not found");
        return false;
    }
    ReplyApplier applier(options, targets, map, fromPing ? *replyText : ownText);
    const bool changed = applier.apply();
    return !fromPing || changed;
}

bool kvxReProvision(const std::string& sections, KvxContext& context, const std::string* replyText,
                    const SoapAdapter* parsedReply) {
    ContextReplyTargets targets(context);
    return kvxReProvision(sections, context.optionsStore, context.serverClient.get(), targets, replyText, parsedReply);
}

bool ContextReplyTargets::replaceRights(const std::vector<RightItem>& rights, bool save) {
    return m_context.rightsList.replaceRights(rights, save);
}

void ContextReplyTargets::resendRightsList() {
    m_context.rightsList.resendRightsList(false);
}

void ContextReplyTargets::revokeOfflinePasswords(const std::string& codes) {
    m_context.rightsList.revokeOfflinePasswords(codes);
}

void ContextReplyTargets::replaceFileWhiteList(const std::vector<std::pair<std::string, std::string>>& items) {
    m_context.fileWhiteList.replaceItems(items);
}

bool ContextReplyTargets::saveFileWhiteList() {
    return m_context.fileWhiteList.save();
}

bool ContextReplyTargets::loadScannerConfig(const std::string& path) {
    return m_context.scannerConfig.loadConfig(path, false, nullptr);
}

void ContextReplyTargets::clearScanCache() {
    if (m_context.scanCache) m_context.scanCache->clear();
}

void ContextReplyTargets::postLoadPolicyEvent() {
    kvx::NetdlpEventQueue* queue = m_context.netdlpEventQueue.load();
    if (queue) queue->post(kvx::NetdlpEventData(kvx::NetdlpEventData::LoadPolicyEvent));
}

void ContextReplyTargets::sendCustomNotifications() {
    PolicyIncidentUtil::sendCustomNotifications(m_context.scannerConfig, m_context.optionsStore);
}

void ContextReplyTargets::buildTimePolSchedule() {
    m_context.appServices.buildTimePolSchedule();
}

void ContextReplyTargets::setEventLogFilters(const std::string& filter) {
    m_context.eventsLog.setEventLogFilters(filter);
}

void ContextReplyTargets::updateScanJobManager(const std::string& settingsFolder, const std::string& policyHash,
                                               bool applyActions) {
    m_context.updateScanJobManager(settingsFolder, policyHash, capScanResultCallback, applyActions, false, false);
}

bool ContextReplyTargets::notify(const std::string& message) {
    return IpcServer::sendNotifierRequest(message);
}
