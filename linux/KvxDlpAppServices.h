#pragma once
// The application services that scans ask of the agent: options, the
// scan-result callback, exclusions by extension and device, threat reports
// for the events log; the lists of whitelisted and custom content-aware
// devices. The outside-hours schedule is not built yet.
//
// Thread safety: the device lists are guarded by the services' own lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <vector>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/scanner/ScanContext.h"

class KvxContext;
struct PolicyIncidentItem;

namespace kvx {

class KvxDlpAppServices : public cf::DlpAppServicesInterface {
public:
    explicit KvxDlpAppServices(KvxContext* context) : m_context(context) {}

    // capScanResultCallback.
    void* getScanResultCallback() override;
    bool getEncryptedOption(const char* key, std::string& value, const char* passPhrase) override;
    bool setEncryptedOption(const char* key, const std::string& value, const char* passPhrase, bool flag) override;
    int getOptionInt(const char* key, int defaultValue) override;
    std::string getOptionString(const char* key, const char* defaultValue) override;
    OptionsStore* getOptionsStore() override;
    // Keeps "cap_ns_scanning" 1 or 0.
    void setCapNsScanning(bool enabled) override;
    // Adds the on-access scanner's fixed-path marks when policies arrive.
    void onLoadCapPolicies(bool active) override;
    // "exclude.cap.extensions" ("*" excludes nothing) holds the name's
    // extension, lower-cased and followed by ';'.
    bool isIgnoredFileByExtension(const std::string& fileName) override;
    // Reads "exclude.network.shares"; false whatever it holds.
    bool isNetworkShareExcluded() override;
    // Nothing on this platform.
    void reportOpenFailure(int error, const char* channel, const std::string& fileName) override;
    // The file lies under the mount point of a whitelisted device.
    bool isDeviceWhitelisted(const std::string& fileName) override;
    KvxDlpAppServices(const KvxDlpAppServices&) = delete;
    KvxDlpAppServices& operator=(const KvxDlpAppServices&) = delete;

    // Builds the outside-hours schedule from "use_outside_hours_policies".
    void buildTimePolSchedule() {}
    // The work period of `weekday` (0 Sunday) in seconds of the day; false
    // while no schedule is built.
    bool getTimePolicyHours(uint32_t, uint32_t&, uint32_t&) { return false; }

    // Mount points of devices whose content is not scanned (right 3).
    void clearCapWhitelistedDevices() override;
    bool isThisDeviceWhitelisted(const std::string& mountPoint) override;
    void updateCapWhitelistedDevices(const std::string& mountPoint, bool add) override;

    // The policy id of the custom content-aware device whose mount point
    // begins `path`; 0 when none.
    uint32_t findCustomCapDevicePolicy(const std::string& path);
    void updateCustomCapDevices(const std::string& mountPoint, uint32_t right, uint32_t policyId, bool add);

    // Adds an event of `eventType` (48 justified transfer, 50 policy-incident
    // paste item) for a policy incident to the context's events log.
    void reportCapThreat(const PolicyIncidentItem& item, unsigned eventType) override;

private:
    KvxContext* m_context;
    bool m_capActive = false;  // loading thread only
    std::mutex m_devicesLock;
    std::set<std::string> m_whitelistedDevices;
    std::map<std::string, uint32_t> m_customCapDevices;  // mount point -> policy id
};

}  // namespace kvx

// One threat of an on-access scan, kept until the scan ends.
struct CapThreatReport {
    std::string threatType;
    std::string match;
    std::string detail;
    uint32_t blocked = 0;
    std::string policyName;
    bool hideNotification = false;
    uint64_t reserved = 0;
};
using CapThreatReportList = std::vector<CapThreatReport>;

// The scanner's standard result callback (cf::ScanThreatCallback). With a
// CapThreatReportList as callback data the threat is appended to it;
// without, it is queued on the events worker at once (event 29 blocked, 28
// reported). Returns 1.
int capScanResultCallback(cf::ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                          uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                          void* callbackData, bool hideNotification, void* reserved, const cf::MatchLocation* location,
                          const std::vector<cf::ContextMatchItem>* items);
