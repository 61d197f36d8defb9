#include "base/ScanJobManager.h"

#include "util/Logger.h"

namespace kvx {

ScanJobManager::ScanJobManager(const std::string& settingsFolder, const std::string& policyHash,
                               cf::ScanThreatCallback callback, void* callbackContext, bool startUp,
                               KvxDlpAppServices* appServices)
    : m_settingsFolder(settingsFolder), m_policyHash(policyHash) {
    KVX_LOG_DEBUG("ScanJobManager ctor");
}

ScanJobManager::~ScanJobManager() {
    KVX_LOG_DEBUG("ScanJobManager dtor");
}

void ScanJobManager::requestStop() {}

void ScanJobManager::queueFileActions(bool actionsOnly) {}

void ScanJobManager::loadPolicy(const std::string& policyHash, bool startUp) {
    m_policyHash = policyHash;
}

}  // namespace kvx
