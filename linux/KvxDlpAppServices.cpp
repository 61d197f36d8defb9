#include "linux/KvxDlpAppServices.h"

#include <json/value.h>

#include <vector>

#include "base/KvxContext.h"
#include "base/LogEvent.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "linux/CapOnAccessScanner.h"
#include "util/Logger.h"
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

bool KvxDlpAppServices::isNetworkShareExcluded() {
    (void)getOptionString("exclude.network.shares", "");
    return false;
}

void KvxDlpAppServices::reportOpenFailure(int error, const char* channel, const std::string& fileName) {
    (void)error, (void)channel, (void)fileName;
}

bool KvxDlpAppServices::isDeviceWhitelisted(const std::string& fileName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    for (const std::string& mountPoint : m_whitelistedDevices) {
        if (mountPoint.empty() || fileName.compare(0, mountPoint.size(), mountPoint) != 0) continue;
        if (fileName.size() == mountPoint.size() || fileName[mountPoint.size()] == '/' || mountPoint.back() == '/')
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
    if (active == m_capActive) return;
    CapOnAccessScanner* scanner = m_context->getCapOnAccessScanner();
    KVX_LOG_DEBUG("CAP status changed to: %s, scanner_initialized: %d", active ? "Active" : "Inactive",
                  scanner ? 1 : 0);
    if (scanner && active) scanner->AddFixedPaths();
    m_capActive = active;
}

void KvxDlpAppServices::clearCapWhitelistedDevices() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    m_whitelistedDevices.clear();
}

bool KvxDlpAppServices::isThisDeviceWhitelisted(const std::string& mountPoint) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    return m_whitelistedDevices.count(mountPoint) != 0;
}

void KvxDlpAppServices::updateCapWhitelistedDevices(const std::string& mountPoint, bool add) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (add) {
        m_whitelistedDevices.insert(mountPoint);
    } else {
        m_whitelistedDevices.erase(mountPoint);
    }
}

uint32_t KvxDlpAppServices::findCustomCapDevicePolicy(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    for (const auto& device : m_customCapDevices) {
        if (!device.first.empty() && path.compare(0, device.first.size(), device.first) == 0) return device.second;
    }
    return 0;
}

void KvxDlpAppServices::updateCustomCapDevices(const std::string& mountPoint, uint32_t right, uint32_t policyId,
                                               bool add) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (add) {
        m_customCapDevices[mountPoint] = policyId;
    } else {
        m_customCapDevices.erase(mountPoint);
    }
}

void KvxDlpAppServices::reportCapThreat(const PolicyIncidentItem& item, unsigned eventType) {
    if (!m_context) return;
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
    LogEvent event(eventType, &data);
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

int capScanResultCallback(cf::ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                          uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                          void* callbackData, bool hideNotification, void* reserved, const cf::MatchLocation* location,
                          const std::vector<cf::ContextMatchItem>* items) {
    (void)typeId, (void)location, (void)items;
    const uint64_t objectId = reinterpret_cast<uintptr_t>(reserved);
    if (callbackData) {
        CapThreatReport report;
        report.threatType = threatType ? threatType : "";
        report.match.assign(match ? match : "", match ? matchLength : 0);
        report.detail = detail ? detail : "";
        report.blocked = blocked ? 1 : 0;
        report.policyName = policyName ? policyName : "";
        report.hideNotification = hideNotification;
        report.reserved = objectId;
        static_cast<CapThreatReportList*>(callbackData)->push_back(std::move(report));
        return 1;
    }
    KvxContext* kvx = g_kvxContext;
    if (!kvx || !context) return 1;
    CapScanFacts facts;
    facts.fileName = context->fileName;
    facts.operation = context->op;
    facts.application = context->accessedBy;
    facts.partName = context->zipItemName;
    facts.destination = context->destination;
    facts.fileSize = context->fileSize > 0 ? static_cast<uint64_t>(context->fileSize) : 0;
    facts.metadata = context->scanningMetadata;
    facts.notAFile = context->fd < 0 && isChannelName(context->fileName);
    facts.hash = context->contentHash;
    facts.mail = context->mailInfo;
    kvx->capEventsWorker.addCapEvent(facts, threatType, match, matchLength, blocked, policyName, hideNotification,
                                     detail, objectId);
    return 1;
}
