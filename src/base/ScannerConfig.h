#pragma once
// The content-policy configuration loaded from the saved server reply.
// Stand-in until the policy model is written: it never holds a policy, so
// loadConfig() fails and the daemon runs without content policies.

#include <mutex>
#include <string>

#include "dlp/cap/core/ScannerPolicy.h"

namespace kvx {
class KvxDlpAppServices;
}

class ScannerConfig {
public:
    explicit ScannerConfig(kvx::KvxDlpAppServices& appServices) : m_appServices(appServices) {}
    ScannerConfig(const ScannerConfig&) = delete;
    ScannerConfig& operator=(const ScannerConfig&) = delete;

    // Loads the configuration of a saved reply; false leaves the previous one.
    bool loadConfig(const std::string& path, bool dataAtRest, void* extra);
    void reload();
    bool isEmpty();
    PolicyList getPolicies();

    kvx::KvxDlpAppServices& appServices() { return m_appServices; }

private:
    kvx::KvxDlpAppServices& m_appServices;
    std::mutex m_mutex;
    std::string m_lastPath;
    PolicyList m_policies;
};
