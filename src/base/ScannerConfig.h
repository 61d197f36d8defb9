#pragma once
// The content-policy configuration loaded from the saved server reply.
// Stand-in until the policy model is written: it never holds a policy, so
// loadConfig() fails and the daemon runs without content policies. It owns
// the policy-incident store and the user-remediation settings.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/PolicyIncident.h"
#include "dlp/cap/policy/ScannerPolicy.h"

namespace kvx {
class KvxDlpAppServices;
}

// What the notifier's policy-incident dialog offers the user.
struct UserRemediationSettings {
    struct Justification {
        std::string text;
        bool reasonRequired = false;  // "reason.is.required"
    };
    std::vector<Justification> justifications;
    std::string customUrlLabel;             // "custom.url.label"
    std::string customUrl;                  // "custom.url"
    std::string customLogoPath;             // "custom.logo.path"
    uint32_t remediationTimeInterval = 10;  // "remediation.time.interval", minutes
};

class ScannerConfig {
public:
    explicit ScannerConfig(kvx::KvxDlpAppServices& appServices)
        : m_appServices(appServices), m_policyIncident(new PolicyIncident()) {}
    ScannerConfig(const ScannerConfig&) = delete;
    ScannerConfig& operator=(const ScannerConfig&) = delete;

    // Loads the configuration of a saved reply; false leaves the previous one.
    bool loadConfig(const std::string& path, bool dataAtRest, void* extra);
    void reload();
    // Whether an offline CAP password suspends content-aware protection.
    // Stand-in: logs and keeps the flag.
    void setActivePwdForCAP(bool active);
    bool activePwdForCAP() const { return m_activePwdForCAP.load(); }
    bool isEmpty();
    PolicyList getPolicies();

    // The policy-incident store (owned by the configuration; never null here).
    PolicyIncident* getPolicyIncident() { return m_policyIncident.get(); }
    // A copy of the user-remediation settings, taken under the lock.
    UserRemediationSettings getUserRemediationSettings();
    void setUserRemediationSettings(const UserRemediationSettings& settings);
    // Application name -> names of the policies that monitor pasting into it.
    std::map<std::string, std::vector<std::string>> getMonitoredAppInfo();

    kvx::KvxDlpAppServices& appServices() { return m_appServices; }

private:
    kvx::KvxDlpAppServices& m_appServices;
    std::mutex m_mutex;
    std::string m_lastPath;
    PolicyList m_policies;
    std::unique_ptr<PolicyIncident> m_policyIncident;
    UserRemediationSettings m_remediationSettings;
    std::atomic<bool> m_activePwdForCAP{false};
};
