#pragma once
// State of one content scan: what is scanned, for whom and under which
// operation code and policies, where the scan is inside containers, the MIME
// types met, the threats found per policy, and the flags by which the threat
// decision stops, mutes or blocks the scan. One context per scan; used by one
// thread at a time; holds no lock. Copies are deep and share the policies.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/detectors/ThreatReport.h"
#include "dlp/cap/policy/ScannerPolicy.h"
#include "util/FileUtils.h"

class ScannerConfig;
struct MailInfo;

namespace cf {

class DlpAppServicesInterface;
class ScanContext;

// Operation codes of the requesters that change scanning behaviour.
enum ScanOperation : uint32_t {
    kOpOnAccess = 0,
    kOpDataAtRest = 3,
    kOpDataAtRestAction = 4,
    kOpDataAtRestJobs = 5,
    kOpNetdlp = 8,
    kOpClipboard = 9,
    kOpNetdlpDpi = 17,
};

// Threat type id of the file-property findings (type, size, location,
// blacklist): not counted, thresholded or conditioned.
constexpr uint32_t kFilePropertyTypeId = 171;

// A file name that replaces `fileName` when the chain opens the item whose
// key (FilterChain::itemKey) matches.
struct ItemFileName {
    uint64_t itemKey = 0;
    std::string fileName;
};

using MatchLocation = cap::MatchContext;
using PolicyActionList = cap::SelectedPolicyList<ScannerPolicy>;
using PolicyPtr = std::shared_ptr<ScannerPolicy>;

// One piece of evidence found by a contextual rule.
struct ContextMatchItem {
    std::string match;
    std::string ruleId;
};

// Receives every threat to report: (context, threat type id, threat type,
// match, match length, detail, blocking, policy name, callback data, hide
// notifications, reserved (always null), match location, context items).
// The result is not used.
using ScanThreatCallback = int (*)(ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                                   uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                                   void* callbackData, bool hideNotification, void* reserved,
                                   const MatchLocation* location, const std::vector<ContextMatchItem>* items);

// Whether each policy is satisfied, and why.
class PolicyScanStatus {
public:
    struct PolicyState {
        bool satisfied = false;
        bool thresholdMet = false;
        bool conditionSatisfied = false;
    };

    bool isPolSatisfied(const PolicyPtr& policy) const;
    bool isPolThresholdMet(const PolicyPtr& policy) const;
    bool isPolConditionSatisfied(const PolicyPtr& policy) const;
    bool isAnyPolicySatisfied() const;
    void setAnySatisfied() { m_anySatisfied = true; }
    void setPolConditionIsSatisfied(const PolicyPtr& policy);
    void setPolIsSatisfied(const PolicyPtr& policy, bool value);
    void setPolThresholdIsMet(const PolicyPtr& policy);

private:
    const PolicyState* find(const PolicyPtr& policy) const;
    PolicyState& state(const PolicyPtr& policy);

    std::vector<std::pair<PolicyPtr, PolicyState>> m_states;  // first use order
    bool m_anySatisfied = false;
};

// The threats found per policy, waiting to be reported, and the counts.
class FoundThreatsInfo {
public:
    struct ThreatEntry {
        uint32_t typeId = kFilePropertyTypeId;
        bool hideNotifications = false;
        std::string threatType;
        std::string match;
        std::string detail;
        std::string policyName;

        bool operator==(const ThreatEntry& o) const {
            return match == o.match && typeId == o.typeId && threatType == o.threatType && detail == o.detail;
        }
    };
    struct PolicyEntry {
        uint32_t threatCount = 0;
        std::vector<std::pair<int32_t, uint32_t>> countsByType;  // sorted by id
        std::vector<ThreatEntry> threats;
        std::set<std::string> threatTypes;
    };

    // The policy's entry, created empty when absent.
    PolicyEntry& policyEntry(const PolicyPtr& policy);
    // 1 when added, 0 when an equal threat already waits.
    int addFoundThreatToPolicy(const PolicyPtr& policy, const char* threatType, uint32_t typeId, const char* match,
                               uint32_t matchLength, const char* detail);
    uint32_t getThreatCount(const PolicyPtr& policy, uint32_t typeId) const;
    bool thresholdReached(const PolicyPtr& policy, uint32_t typeId) const;
    bool empty() const { return m_byPolicy.empty(); }
    // The policy whose entry was created last, or null.
    PolicyPtr lastPolicy() const { return m_byPolicy.empty() ? PolicyPtr() : m_byPolicy.back().first; }

    uint64_t hitCount = 0;
    std::string lastMatch;
    std::string lastThreatType;

private:
    const PolicyEntry* find(const PolicyPtr& policy) const;

    std::vector<std::pair<PolicyPtr, PolicyEntry>> m_byPolicy;  // creation order
};

class ScanContext {
public:
    // Copies the names and the policy list; reads "limit.threats.reported",
    // "report_all_sensitive_info" and "max_sensitive_info_count" (default 10)
    // once through `services` when given.
    ScanContext(std::string fileName, const PolicyList& policies, ScannerConfig* config, uint32_t op,
                ScanThreatCallback callback, void* callbackData, DlpAppServicesInterface* services,
                std::string accessedBy, const char* destination, const MailInfo* mailInfo);
    // A context without configuration, callback or requester texts.
    ScanContext(std::string fileName, const PolicyList& policies, uint32_t op,
                DlpAppServicesInterface* services = nullptr);

    const std::string& getMimeType() const { return mimeType; }
    // Sets the MIME type and records it among the types seen.
    void setMimeType(const std::string& type) {
        mimeType = type;
        mimeTypesSeen.insert(type);
    }
    void clearMimeType() { mimeType.clear(); }
    const std::string& getDocumentMimeType() const { return documentMimeType; }
    void setDocumentMimeType(const std::string& type) { documentMimeType = type; }
    void clearDocumentMimeType() { documentMimeType.clear(); }
    // The document type unless empty or an archive type, else the MIME type.
    const std::string& getEffectiveMimeType() const;

    // Whether the policy's file-type restriction admits the current content.
    bool isPolicyApplicable(const ScannerPolicy& policy) const;

    // `fd` when it reads the file `fileName` names, else -1: a result
    // cached for `fileName` must describe that descriptor's file, or
    // without one the file the name gives now.
    int32_t nameDescriptor() const { return fileNameIsCopy ? -1 : fd; }

    // The threat decision for one hit: 0 nothing / let pass, 1 blocked (stop),
    // 2 action issued (go on), 3 recorded (go on).
    int threatDetected(const char* threatType, const char* match, uint32_t matchLength,
                       const PolicyActionList& policies, uint32_t typeId, const MatchLocation* location,
                       const char* detail);

    void AddPolicyIncident(const PolicyPtr& policy, const char* threatType, const char* match, uint32_t length);
    void addPolicyIncidentForContext(const char* threatType, const char* match, uint32_t length);
    void addPolicyIncidentIfRequired(const PolicyPtr& deciding, uint32_t firstAction, bool blocking,
                                     const PolicyPtr& first, const char* threatType, const char* match,
                                     uint32_t length);

    std::string fileName;
    int32_t fd = -1;
    // The file a descriptor read before it was closed (a scan finished on
    // another thread), for what is reported of it; unknown otherwise.
    FileUtil::FileIdentity scannedFile;
    // `fileName` names the agent's own copy of what `fd` reads (a print
    // job's), or where it would be when none could be made: what is cached
    // of the content is looked up by that name.
    bool fileNameIsCopy = false;
    uint32_t op = 0;
    uint32_t openErrno = 0;
    std::string accessedBy;
    std::string zipItemName;  // item path inside containers; empty at the top level
    std::string destination;
    std::string recipients;
    PolicyList policies;
    ScannerConfig* config = nullptr;  // not owned, may be null
    // The size of the scanned file, or of the data of a scan without one (an
    // upload): what the size thresholds of the policies are measured against.
    int64_t fileSize = 0;
    // The content has no file on disk behind its name (an upload that is no
    // known local file): an archive is not opened by name to ask for a password.
    bool skipArchivePasswordCheck = false;

    bool skipScan = false;  // let the content pass without scanning further
    bool stopScan = false;  // stop now (report limit reached or cancelled)
    bool scanningMetadata = false;
    bool blockOnlyIssued = false;
    bool blocked = false;
    bool limitThreatsReported = false;
    bool reportAllSensitiveInfo = false;
    bool hasBlockingPolicy = false;
    bool reportingMuted = false;
    // Content was left out for want of a resource that other scans share:
    // unless blocked, the scan is no verdict (the requester's fallback).
    bool undecided = false;
    // A filter of the file's scan failed (a decoding error): what it had not
    // decoded by then was not scanned. The verdict stands on what was read.
    bool filterFailed = false;
    uint32_t maxSensitiveInfoCount = 0;

    ScanThreatCallback callback = nullptr;
    void* callbackData = nullptr;
    DlpAppServicesInterface* services = nullptr;  // not owned, may be null
    std::string contentHash;
    std::vector<ItemFileName> itemFileNames;
    std::vector<std::string> partHashes;
    const MailInfo* mailInfo = nullptr;  // not owned, may be null
    // The request text of a network-DLP scan (not owned); null otherwise.
    const std::string* netdlpRequestText = nullptr;

    FoundThreatsInfo foundThreats;
    PolicyScanStatus policyStatus;

    std::string mimeType;
    std::string documentMimeType;
    std::set<std::string> mimeTypesSeen;

private:
    void readOptions();
    // The rule pack's verdict on one hit for one policy (true without a pack,
    // a configuration, or with the policy's own condition tree).
    bool contextMatches(const PolicyPtr& policy, const char* threatType, const char* match, uint32_t matchLength,
                        const MatchLocation* location, const char* detail, std::vector<ContextMatchItem>& items);
    int decideFileProperty(const char* threatType, const char* match, uint32_t matchLength, uint32_t typeId,
                           const PolicyActionList& applicable, const MatchLocation& location, const char* detail,
                           std::vector<ContextMatchItem>& items);
    int decideContentHit(const char* threatType, const char* match, uint32_t matchLength, uint32_t typeId,
                         const PolicyActionList& applicable, const MatchLocation& location, const char* detail,
                         std::vector<ContextMatchItem>& items);
    bool recipientsWhitelisted(const ScannerPolicy& policy) const;
};

// An action that blocks: 1 block, 3 block-only, 4 policy incident.
inline bool isBlockingAction(uint32_t action) {
    return action == 1 || action == 3 || action == 4;
}

// Logged matches keep their last four characters; the others become 'X'.
std::string maskedForLog(const char* match, size_t length);

}  // namespace cf
