#pragma once
// The application services that scans ask of the agent: options, the
// scan-result callback, exclusions by extension and device, threat reports
// for the events log; the lists of whitelisted and custom content-aware
// devices; the outside-hours schedule.
//
// Thread safety: the device lists are guarded by the services' own lock, the
// schedule by a shared mutex (a rebuild swaps in the whole table at once).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/scanner/OnAccess.h"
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

    // Rebuilds the outside-hours schedule from "use_outside_hours_policies":
    // entries "weekday,H[:M]-H[:M]" separated by '|' (weekday 0 is Sunday);
    // an end not after the start runs past midnight; the first entry of a
    // weekday wins; malformed entries are skipped.
    void buildTimePolSchedule();
    // The weekday's start and end in seconds after local midnight (the end
    // may pass 86400); false, outputs untouched, when it has no entry.
    bool getTimePolicyHours(uint32_t weekday, uint32_t& start, uint32_t& end);
    void clearTimePolSchedule();

    // Mount points of devices whose content is not scanned (right 3).
    void clearCapWhitelistedDevices() override;
    bool isThisDeviceWhitelisted(const std::string& mountPoint) override;
    void updateCapWhitelistedDevices(const std::string& mountPoint, bool add) override;

    static constexpr uint32_t kRightWhitelisted = 3;
    static constexpr uint32_t kRightCustomPolicy = 1000;

    // The policy id of the custom content-aware device with the longest
    // mount point holding `path`; 0 when none.
    uint32_t findCustomCapDevicePolicy(const std::string& path);
    // Right 3: the whitelist (a removal leaves it unchanged); right 1000: the
    // custom devices. A removal with any right drops the custom device.
    void updateCustomCapDevices(const std::string& mountPoint, uint32_t right, uint32_t policyId, bool add);

    // Adds an event of `eventType` (48 justified transfer, 50 policy-incident
    // paste item) for a policy incident to the context's events log.
    void reportCapThreat(const PolicyIncidentItem& item, unsigned eventType) override;
    // The same for an incident a local user's command reported (marked as a
    // user's, LogEvent::setUserMade).
    void reportUserCapThreat(const PolicyIncidentItem& item, unsigned eventType);
    // Event 29: block reason, host, process, the reason's policy name, URI.
    void reportNetdlpThreat(const NetDlpRequest& request) override;

private:
    KvxContext* m_context;
    bool m_capActive = false;  // loading thread only
    std::mutex m_devicesLock;
    void updateWhitelistLocked(const std::string& mountPoint, bool add, bool change);

    std::vector<std::string> m_whitelistedDevices;       // insertion order
    std::map<std::string, uint32_t> m_customCapDevices;  // mount point -> policy id

    boost::shared_mutex m_scheduleLock;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_timePolSchedule;  // weekday -> start, end
};

}  // namespace kvx

// The scanner's standard result callback (cf::ScanThreatCallback). With a
// cf::CapThreatReportList as callback data the threat is appended to it;
// without, it is queued on the events worker at once (event 29 blocked, 28
// reported). Returns 1.
int capScanResultCallback(cf::ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                          uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                          void* callbackData, bool hideNotification, void* reserved, const cf::MatchLocation* location,
                          const std::vector<cf::ContextMatchItem>* items);

// Queues one threat of a scan on the context's events worker (event 29
// blocked, 28 reported), with the facts of the scan context.
void queueCapThreat(KvxContext* kvx, const cf::ScanContext& context, const cf::CapThreatReport& report);
