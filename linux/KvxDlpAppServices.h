#pragma once
// The application services that scans ask of the agent. Stand-in until
// content scanning is written: no schedule, no finding recorded; the lists of
// whitelisted and custom content-aware devices are kept.
//
// Thread safety: the device lists are guarded by the services' own lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/ScanResultCallback.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"

class KvxContext;
struct PolicyIncidentItem;

namespace kvx {

class KvxDlpAppServices : public cf::DlpAppServicesInterface {
public:
    explicit KvxDlpAppServices(KvxContext* context) : m_context(context) {}

    int getOptionInt(const char* key, int defaultValue) override;
    std::string getOptionString(const char* key, const char* defaultValue) override;
    OptionsStore* getOptionsStore() override;
    // Keeps "cap_ns_scanning" 1 or 0.
    void setCapNsScanning(bool enabled) override;
    // Adds the on-access scanner's fixed-path marks when policies arrive.
    void onLoadCapPolicies(bool active) override;
    KvxDlpAppServices(const KvxDlpAppServices&) = delete;
    KvxDlpAppServices& operator=(const KvxDlpAppServices&) = delete;

    // Builds the outside-hours schedule from "use_outside_hours_policies".
    void buildTimePolSchedule() {}

    // Mount points of devices whose content is not scanned (right 3).
    void clearCapWhitelistedDevices();
    bool isThisDeviceWhitelisted(const std::string& mountPoint);
    void updateCapWhitelistedDevices(const std::string& mountPoint, bool add);

    // The policy id of the custom content-aware device whose mount point
    // begins `path`; 0 when none.
    uint32_t findCustomCapDevicePolicy(const std::string& path);
    void updateCustomCapDevices(const std::string& mountPoint, uint32_t right, uint32_t policyId, bool add);

    // Adds an event of `eventType` (48 justified transfer, 50 policy-incident
    // paste item) for a policy incident to the context's events log.
    void reportCapThreat(const PolicyIncidentItem& item, uint32_t eventType);

private:
    KvxContext* m_context;
    bool m_capActive = false;  // loading thread only
    std::mutex m_devicesLock;
    std::set<std::string> m_whitelistedDevices;
    std::map<std::string, uint32_t> m_customCapDevices;  // mount point -> policy id
};

}  // namespace kvx

// The scanner's standard result callback: 1.
int onCapScanResult(cf::ScanContext* context, uint32_t threatType, const char* threatName, const char* match,
                    size_t matchLength, const char* detail, bool blocked, const char* policyName, void* collector,
                    bool hideNotification, uint64_t objectId);
