#include "linux/KvxDlpAppServices.h"

#include <json/value.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/KvxContext.h"
#include "base/LogEvent.h"
#include "base/netdlp/NetDlpRequest.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "linux/CapOnAccessScanner.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/NetUtils.h"
#include "util/StringAlgo.h"

namespace kvx {

void* KvxDlpAppServices::getScanResultCallback() {
    return reinterpret_cast<void*>(&capScanResultCallback);
}

bool KvxDlpAppServices::getEncryptedOption(const char* key, std::string& value, const char* passPhrase) {
    return m_context->optionsStore.getEncryptedOption(key, value, passPhrase);
}

bool KvxDlpAppServices::setEncryptedOption(const char* key, const std::string& value, const char* passPhrase,
                                           bool flag) {
    return m_context->optionsStore.setEncryptedOption(key, value, passPhrase, flag);
}

bool KvxDlpAppServices::isIgnoredFileByExtension(const std::string& fileName) {
    const std::string option = getOptionString("exclude.cap.extensions", "*");
    if (option == "*") return false;
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string candidate = toLowerCopy(fileName.substr(dot)) + ";";
    if (option.find(candidate) == std::string::npos) return false;
    KVX_LOG_DEBUG("Extension of the file %s is excluded from scanning", fileName.c_str());
    return true;
}

namespace {

// Seconds after midnight of "H[:M]": leading digits, none read as 0.
uint32_t secondsOfDay(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string hours = text.substr(0, colon);
    const std::string minutes = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    return static_cast<uint32_t>(strtoul(hours.c_str(), nullptr, 10)) * 3600u +
           static_cast<uint32_t>(strtoul(minutes.c_str(), nullptr, 10)) * 60u;
}

constexpr uint32_t kDaySeconds = 86400;

}  // namespace

void KvxDlpAppServices::clearTimePolSchedule() {
    boost::unique_lock<boost::shared_mutex> lock(m_scheduleLock);
    m_timePolSchedule.clear();
}

void KvxDlpAppServices::buildTimePolSchedule() {
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> schedule;
    const std::string text = getOptionString("use_outside_hours_policies", "");
    for (size_t begin = 0; begin < text.size();) {
        size_t bar = text.find('|', begin);
        if (bar == std::string::npos) bar = text.size();
        const std::string entry = text.substr(begin, bar - begin);
        begin = bar + 1;
        const size_t comma = entry.find(',');
        if (comma == std::string::npos) continue;
        const std::string weekday = entry.substr(0, comma);
        const std::string hours = entry.substr(comma + 1);
        const size_t dash = hours.find('-');
        if (dash == std::string::npos) continue;
        const std::string from = hours.substr(0, dash);
        const std::string to = hours.substr(dash + 1);
        const uint32_t start = secondsOfDay(from);
        uint32_t end = secondsOfDay(to);
        if (start >= end) end += kDaySeconds;
        if (start >= end) continue;
        schedule.emplace(static_cast<uint32_t>(strtoul(weekday.c_str(), nullptr, 10)), std::make_pair(start, end));
        KVX_LOG_DEBUG("Time policies schedule: adding weekday %s, hours %s(%u)---%s(%u)", weekday.c_str(), from.c_str(),
                      start, to.c_str(), end);
    }
    boost::unique_lock<boost::shared_mutex> lock(m_scheduleLock);
    m_timePolSchedule.swap(schedule);
}

bool KvxDlpAppServices::getTimePolicyHours(uint32_t weekday, uint32_t& start, uint32_t& end) {
    boost::shared_lock<boost::shared_mutex> lock(m_scheduleLock);
    const auto found = m_timePolSchedule.find(weekday);
    if (found == m_timePolSchedule.end()) return false;
    start = found->second.first;
    end = found->second.second;
    return true;
}

bool KvxDlpAppServices::isNetworkShareExcluded() {
    (void)getOptionString("exclude.network.shares", "");
    return false;
}

void KvxDlpAppServices::reportOpenFailure(int error, const char* channel, const std::string& fileName) {
    (void)error, (void)channel, (void)fileName;
}

bool KvxDlpAppServices::isDeviceWhitelisted(const std::string& fileName) {
    if (fileName.empty()) return false;
    std::lock_guard<std::mutex> lock(m_devicesLock);
    for (const std::string& mountPoint : m_whitelistedDevices) {
        if (!FileUtil::isPathUnderFolder(fileName, mountPoint)) continue;
        KVX_LOG_DEBUG("Skip scanning file: %s, reason: whitelisted device", fileName.c_str());
        return true;
    }
    return false;
}

int KvxDlpAppServices::getOptionInt(const char* key, int defaultValue) {
    return m_context->optionsStore.getOptionInt(key, defaultValue);
}

std::string KvxDlpAppServices::getOptionString(const char* key, const char* defaultValue) {
    std::string value;
    m_context->optionsStore.getOptionString(key, value, defaultValue ? defaultValue : "");
    return value;
}

OptionsStore* KvxDlpAppServices::getOptionsStore() {
    return &m_context->optionsStore;
}

void KvxDlpAppServices::setCapNsScanning(bool enabled) {
    m_context->optionsStore.setOptionInt("cap_ns_scanning", enabled ? 1 : 0, false);
}

void KvxDlpAppServices::onLoadCapPolicies(bool active) {
    // Under the context's lock: a stop that deletes the scanner meanwhile
    // waits for this.
    bool initialized = false;
    const bool changed = active != m_capActive;
    m_context->withCapOnAccessScanner([&](CapOnAccessScanner& scanner) {
        initialized = true;
        // Answers the kernel remembers were given under the previous policies.
        scanner.ForgetAnswers();
        if (changed && active) scanner.AddFixedPaths();
        if (changed && !active) scanner.RemoveFixedPaths();
    });
    if (!changed) return;
    KVX_LOG_DEBUG("CAP status changed to: %s, scanner_initialized: %d", active ? "Active" : "Inactive",
                  initialized ? 1 : 0);
    m_capActive = active;
}

void KvxDlpAppServices::clearCapWhitelistedDevices() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    m_whitelistedDevices.clear();
}

bool KvxDlpAppServices::isThisDeviceWhitelisted(const std::string& mountPoint) {
    if (mountPoint.empty()) return false;
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (std::find(m_whitelistedDevices.begin(), m_whitelistedDevices.end(), mountPoint) == m_whitelistedDevices.end())
        return false;
    KVX_LOG_DEBUG("Skip scanning file: %s, reason: whitelisted device", mountPoint.c_str());
    return true;
}

void KvxDlpAppServices::updateCapWhitelistedDevices(const std::string& mountPoint, bool add) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    updateWhitelistLocked(mountPoint, add, true);
}

void KvxDlpAppServices::updateWhitelistLocked(const std::string& mountPoint, bool add, bool change) {
    auto it = std::find(m_whitelistedDevices.begin(), m_whitelistedDevices.end(), mountPoint);
    if (add && it == m_whitelistedDevices.end()) {
        m_whitelistedDevices.push_back(mountPoint);
        KVX_LOG_DEBUG("Adding device: %s to the list of whitelisted devices", mountPoint.c_str());
    } else if (!add && it != m_whitelistedDevices.end()) {
        KVX_LOG_DEBUG("Removing device: %s from the list of whitelisted devices", mountPoint.c_str());
        if (change) m_whitelistedDevices.erase(it);
    }
}

uint32_t KvxDlpAppServices::findCustomCapDevicePolicy(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    uint32_t policyId = 0;
    size_t longest = 0;
    for (const auto& device : m_customCapDevices) {
        if (device.first.size() > longest && FileUtil::isPathUnderFolder(path, device.first)) {
            policyId = device.second;
            longest = device.first.size();
        }
    }
    return policyId;
}

void KvxDlpAppServices::updateCustomCapDevices(const std::string& mountPoint, uint32_t right, uint32_t policyId,
                                               bool add) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (right == kRightWhitelisted) {
        // A removal leaves the whitelist as the caller has just set it.
        updateWhitelistLocked(mountPoint, add, add);
        if (add) return;
    } else if (right == kRightCustomPolicy && add) {
        auto inserted = m_customCapDevices.emplace(mountPoint, policyId);
        if (inserted.second) {
            KVX_LOG_DEBUG("Adding device: %s to the list of custom devices, policyId is: %d", mountPoint.c_str(),
                          static_cast<int>(policyId));
        } else {
            inserted.first->second = policyId;
        }
        return;
    } else if (add) {
        return;
    }
    // Whatever the device's right is now, a removed mount is no custom device any more.
    if (m_customCapDevices.erase(mountPoint))
        KVX_LOG_DEBUG("Removing device: %s from the list of custom devices", mountPoint.c_str());
}

namespace {

// The event data of a policy incident's report.
Json::Value capThreatData(const PolicyIncidentItem& item) {
    std::vector<char> match(item.threatMatch.begin(), item.threatMatch.end());
    if (!match.empty()) maskStringByThreatType(item.threatName.c_str(), match.data(), match.size());
    std::string fileName = item.fileName;
    if (!item.zipItemName.empty()) fileName += "*[" + item.zipItemName + "]";
    if (!item.destination.empty()) fileName += " -> " + item.destination;
    fileName += item.mailInfo;

    Json::Value data(Json::objectValue);
    data["threat.threatName"] = item.threatName;
    data["threat.threatMatch"] = std::string(match.begin(), match.end());
    data["threat.appName"] = item.appName;
    data["threat.policyName"] = item.policyName;
    data["hash"] = item.hash;
    data["threat.businessJustification"] = item.justification;
    data["threat.fileName"] = fileName;
    return data;
}

}  // namespace

void KvxDlpAppServices::reportCapThreat(const PolicyIncidentItem& item, unsigned eventType) {
    if (!m_context) return;
    const Json::Value data = capThreatData(item);
    m_context->eventsLog.addEvent(LogEvent(eventType, &data));
}

void KvxDlpAppServices::reportUserCapThreat(const PolicyIncidentItem& item, unsigned eventType) {
    if (!m_context) return;
    const Json::Value data = capThreatData(item);
    LogEvent event(eventType, &data);
    event.setUserMade();
    m_context->eventsLog.addEvent(event);
}

void KvxDlpAppServices::reportNetdlpThreat(const NetDlpRequest& request) {
    if (!m_context || !request.hasBlockReason) return;
    Json::Value data(Json::objectValue);
    data["threat.threatName"] = request.blockReason;
    data["threat.threatMatch"] = request.host;
    data["threat.appName"] = request.processName;
    data["threat.policyName"] = blockReasonPolicyName(request.blockReason);
    data["threat.displayName"] = request.uri;
    LogEvent event(29, &data);
    m_context->eventsLog.addEvent(event);
}

}  // namespace kvx

namespace {

// Scans of texts that have no file name their channel instead.
bool isChannelName(const std::string& name) {
    return name == "Clipboard" || name == "Web Upload" || name == "Mail Body" || name.compare(0, 5, "Paste") == 0 ||
           name.compare(0, 14, "screen-capture") == 0;
}

}  // namespace

namespace {

void queueThreat(KvxContext* kvx, const cf::ScanContext& context, const char* threatType, const char* match,
                 uint32_t matchLength, bool blocked, const char* policyName, bool hideNotification, const char* detail,
                 uint64_t objectId) {
    CapScanFacts facts;
    facts.fileName = context.fileName;
    facts.operation = context.op;
    facts.application = context.accessedBy;
    facts.partName = context.zipItemName;
    facts.destination = context.destination;
    facts.fileSize = context.fileSize > 0 ? static_cast<uint64_t>(context.fileSize) : 0;
    facts.metadata = context.scanningMetadata;
    facts.notAFile = context.fd < 0 && isChannelName(context.fileName);
    facts.hash = context.contentHash;
    facts.mail = context.mailInfo;
    const int fd = context.nameDescriptor();
    facts.file = fd >= 0 ? FileUtil::FileIdentity::ofDescriptor(fd) : context.scannedFile;
    kvx->capEventsWorker.addCapEvent(facts, threatType, match, matchLength, blocked, policyName, hideNotification,
                                     detail, objectId);
}

}  // namespace

int capScanResultCallback(cf::ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                          uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                          void* callbackData, bool hideNotification, void* reserved, const cf::MatchLocation* location,
                          const std::vector<cf::ContextMatchItem>* items) {
    if (callbackData)
        return cf::collectCapThreat(context, typeId, threatType, match, matchLength, detail, blocked, policyName,
                                    callbackData, hideNotification, reserved, location, items);
    KvxContext* kvx = g_kvxContext;
    if (!kvx || !context) return 1;
    queueThreat(kvx, *context, threatType, match, matchLength, blocked, policyName, hideNotification, detail,
                reinterpret_cast<uintptr_t>(reserved));
    return 1;
}

void queueCapThreat(KvxContext* kvx, const cf::ScanContext& context, const cf::CapThreatReport& report) {
    if (!kvx) return;
    queueThreat(kvx, context, report.threatType.c_str(), report.match.data(),
                static_cast<uint32_t>(report.match.size()), report.blocked != 0, report.policyName.c_str(),
                report.hideNotification, report.detail.c_str(), report.reserved);
}
