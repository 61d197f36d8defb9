#include "base/ScannerConfig.h"

#include "util/Logger.h"

bool ScannerConfig::loadConfig(const std::string& path, bool dataAtRest, void* extra) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastPath = path;
    return false;
}

void ScannerConfig::setActivePwdForCAP(bool active) {
    KVX_LOG_INFO("Content-aware protection %s by an offline password", active ? "suspended" : "resumed");
    m_activePwdForCAP.store(active);
}

void ScannerConfig::reload() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        path = m_lastPath;
    }
    if (path.empty()) {
        KVX_LOG_WARN("reload called, but no policy was ever loaded!");
        return;
    }
    loadConfig(path, false, nullptr);
}

bool ScannerConfig::isEmpty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_policies.empty();
}

PolicyList ScannerConfig::getPolicies() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_policies;
}

UserRemediationSettings ScannerConfig::getUserRemediationSettings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_remediationSettings;
}

void ScannerConfig::setUserRemediationSettings(const UserRemediationSettings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remediationSettings = settings;
}

std::map<std::string, std::vector<std::string>> ScannerConfig::getMonitoredAppInfo() {
    // No policy is ever loaded, so no application is monitored.
    return {};
}
