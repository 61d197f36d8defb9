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

void KvxDlpAppServices::reportCapThreat(const PolicyIncidentItem& item, uint32_t eventType) {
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

int onCapScanResult(cf::ScanContext* context, uint32_t threatType, const char* threatName, const char* match,
                    size_t matchLength, const char* detail, bool blocked, const char* policyName, void* collector,
                    bool hideNotification, uint64_t objectId) {
    return 1;
}
