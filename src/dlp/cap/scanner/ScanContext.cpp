#include "dlp/cap/scanner/ScanContext.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/core/MailInfo.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/policy/ThreatType.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "dlp/cap/scanner/RecipientWhitelist.h"
#include "util/Logger.h"
#include "util/StringAlgo.h"
#include "util/TimeUtils.h"

namespace cf {

namespace {

bool isFilePropertyType(const char* type) {
    static const char* const kTypes[] = {"file-type", "file-location/threat", "file-size/threat",
                                         "blocked-file/blacklist"};
    for (const char* t : kTypes) {
        if (std::strcmp(t, type) == 0) return true;
    }
    return false;
}

bool startsWithText(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

std::string maskedForLog(const char* match, size_t length) {
    std::string out(match ? match : "", match ? length : 0);
    if (out.size() > 4) std::fill(out.begin(), out.end() - 4, 'X');
    return out;
}

// --- PolicyScanStatus ---

const PolicyScanStatus::PolicyState* PolicyScanStatus::find(const PolicyPtr& policy) const {
    for (const auto& entry : m_states) {
        if (entry.first.get() == policy.get()) return &entry.second;
    }
    return nullptr;
}

PolicyScanStatus::PolicyState& PolicyScanStatus::state(const PolicyPtr& policy) {
    for (auto& entry : m_states) {
        if (entry.first.get() == policy.get()) return entry.second;
    }
    m_states.emplace_back(policy, PolicyState());
    return m_states.back().second;
}

bool PolicyScanStatus::isPolSatisfied(const PolicyPtr& policy) const {
    const PolicyState* s = find(policy);
    return s && s->satisfied;
}

bool PolicyScanStatus::isPolThresholdMet(const PolicyPtr& policy) const {
    const PolicyState* s = find(policy);
    return s && s->thresholdMet;
}

bool PolicyScanStatus::isPolConditionSatisfied(const PolicyPtr& policy) const {
    const PolicyState* s = find(policy);
    return s && s->conditionSatisfied;
}

bool PolicyScanStatus::isAnyPolicySatisfied() const {
    if (m_anySatisfied) return true;
    for (const auto& entry : m_states) {
        if (entry.second.satisfied) return true;
    }
    return false;
}

void PolicyScanStatus::setPolConditionIsSatisfied(const PolicyPtr& policy) {
    if (isPolConditionSatisfied(policy)) return;
    PolicyState& s = state(policy);
    s.conditionSatisfied = true;
    s.satisfied = true;
    KVX_LOG_DEBUG("The policy '%s' was satisfied by logical condition", policy->getName());
}

void PolicyScanStatus::setPolIsSatisfied(const PolicyPtr& policy, bool value) {
    if (isPolSatisfied(policy) == value) return;
    state(policy).satisfied = value;
    KVX_LOG_DEBUG("The status of policy '%s' was set to %s", policy->getName(), value ? "satisfied" : "not satisfied");
}

void PolicyScanStatus::setPolThresholdIsMet(const PolicyPtr& policy) {
    if (isPolThresholdMet(policy)) return;
    PolicyState& s = state(policy);
    s.satisfied = true;
    s.thresholdMet = true;
    KVX_LOG_DEBUG("The policy '%s' was satisfied by threshold", policy->getName());
}

// --- FoundThreatsInfo ---

const FoundThreatsInfo::PolicyEntry* FoundThreatsInfo::find(const PolicyPtr& policy) const {
    for (const auto& entry : m_byPolicy) {
        if (entry.first.get() == policy.get()) return &entry.second;
    }
    return nullptr;
}

FoundThreatsInfo::PolicyEntry& FoundThreatsInfo::policyEntry(const PolicyPtr& policy) {
    for (auto& entry : m_byPolicy) {
        if (entry.first.get() == policy.get()) return entry.second;
    }
    m_byPolicy.emplace_back(policy, PolicyEntry());
    return m_byPolicy.back().second;
}

int FoundThreatsInfo::addFoundThreatToPolicy(const PolicyPtr& policy, const char* threatType, uint32_t typeId,
                                             const char* match, uint32_t matchLength, const char* detail) {
    ThreatEntry threat;
    threat.typeId = typeId;
    threat.hideNotifications = policy->getHideNotifications();
    threat.threatType = threatType ? threatType : "";
    threat.match.assign(match ? match : "", match ? matchLength : 0);
    threat.detail = detail ? detail : "";
    threat.policyName = policy->getName();
    PolicyEntry& entry = policyEntry(policy);
    if (std::find(entry.threats.begin(), entry.threats.end(), threat) != entry.threats.end()) {
        std::string shown = maskedForLog(threat.match.data(), threat.match.size());
        KVX_LOG_DEBUG("Current threat: %s '%.*s' is already in the ThreatsList", threat.threatType.c_str(),
                      static_cast<int>(shown.size()), shown.data());
        return 0;
    }
    entry.threats.push_back(std::move(threat));
    KVX_LOG_DEBUG("Adding file to the foundThreatsList, current size is %d (policy %s)",
                  static_cast<int>(entry.threats.size()), policy->getName());
    if (policy->getIsGlobalThreshold()) {
        ++entry.threatCount;
    } else {
        auto it = std::lower_bound(entry.countsByType.begin(), entry.countsByType.end(), static_cast<int32_t>(typeId),
                                   [](const std::pair<int32_t, uint32_t>& e, int32_t id) { return e.first < id; });
        if (it == entry.countsByType.end() || it->first != static_cast<int32_t>(typeId))
            it = entry.countsByType.insert(it, {static_cast<int32_t>(typeId), 0});
        ++it->second;
    }
    return 1;
}

uint32_t FoundThreatsInfo::getThreatCount(const PolicyPtr& policy, uint32_t typeId) const {
    const PolicyEntry* entry = find(policy);
    if (!entry) return 0;
    if (policy->getIsGlobalThreshold()) return entry->threatCount;
    for (const auto& count : entry->countsByType) {
        if (count.first == static_cast<int32_t>(typeId)) return count.second;
    }
    return 0;
}

bool FoundThreatsInfo::thresholdReached(const PolicyPtr& policy, uint32_t typeId) const {
    return getThreatCount(policy, typeId) >= policy->getThreshold();
}

// --- ScanContext ---

ScanContext::ScanContext(std::string name, const PolicyList& policyList, ScannerConfig* configuration,
                         uint32_t operation, ScanThreatCallback threatCallback, void* data,
                         DlpAppServicesInterface* appServices, std::string accessed, const char* dest,
                         const MailInfo* mail)
    : fileName(std::move(name)),
      op(operation),
      accessedBy(std::move(accessed)),
      destination(dest ? dest : ""),
      policies(policyList),
      config(configuration),
      callback(threatCallback),
      callbackData(data),
      services(appServices),
      mailInfo(mail) {
    readOptions();
}

ScanContext::ScanContext(std::string name, const PolicyList& policyList, uint32_t operation,
                         DlpAppServicesInterface* appServices)
    : fileName(std::move(name)), op(operation), policies(policyList), services(appServices) {
    readOptions();
}

void ScanContext::readOptions() {
    for (const auto& policy : policies) {
        if (policy && isBlockingAction(policy->getAction())) hasBlockingPolicy = true;
    }
    if (!services) return;
    limitThreatsReported = services->getOptionInt("limit.threats.reported", 0) == 1;
    if (services->getOptionInt("report_all_sensitive_info", 0) == 1) {
        reportAllSensitiveInfo = true;
        int limit = services->getOptionInt("max_sensitive_info_count", 10);
        maxSensitiveInfoCount = limit > 0 ? static_cast<uint32_t>(limit) : 0;
    }
}

const std::string& ScanContext::getEffectiveMimeType() const {
    if (!documentMimeType.empty() && !isArchiveMimeType(documentMimeType)) return documentMimeType;
    return mimeType;
}

bool ScanContext::isPolicyApplicable(const ScannerPolicy& policy) const {
    if (policy.appliesToAllFileTypes()) return true;
    const std::string& effective = getEffectiveMimeType();
    if (!policy.isFileTypeApplicable(effective)) {
        KVX_LOG_DEBUG(
            "The policy '%s' has content type restrictions and is not applicable to the currrent scanned content of "
            "type '%s'",
            policy.getName(), effective.c_str());
        return false;
    }
    if (zipItemName.empty()) return true;
    bool all = true;
    std::string text;
    for (const std::string& type : mimeTypesSeen) {
        if (!isArchiveMimeType(type)) continue;
        text += "'" + type + "' ";
        if (!policy.isFileTypeApplicable(type)) all = false;
    }
    if (all) return true;
    KVX_LOG_DEBUG(
        "The policy '%s' has content type restrictions and is not applicable to one of the currrent scanned "
        "content's archive types: %s",
        policy.getName(), text.c_str());
    return false;
}

bool ScanContext::recipientsWhitelisted(const ScannerPolicy& policy) const {
    return recipientsAreWhiteListed(recipients, policy);
}

int ScanContext::threatDetected(const char* threatType, const char* match, uint32_t matchLength,
                                const PolicyActionList& input, uint32_t typeId, const MatchLocation* location,
                                const char* detail) {
    if (!callback) return 0;
    if (!threatType) threatType = "";
    if (!detail) detail = "";
    // Phase 1: the entries that apply to this content.
    PolicyActionList applicable;
    std::vector<ContextMatchItem> items;  // evidence of the rule pack, for the callback
    const bool fileProperty = isFilePropertyType(threatType);
    for (const auto& entry : input) {
        if (!entry.policy) continue;
        if (!StringAlgo::isUtf8Text(match, matchLength)) {
            std::string shown = maskedForLog(match, matchLength);
            KVX_LOG_WARN("Discarding threat: %.*s, reason: invalid UTF-8 sequence, type is %s",
                         static_cast<int>(shown.size()), shown.data(), threatType);
            continue;
        }
        if (!fileProperty) {
            if (!isPolicyApplicable(*entry.policy)) continue;
            if (!contextMatches(entry.policy, threatType, match, matchLength, location, detail, items)) continue;
        }
        applicable.push_back(entry);
    }
    if (applicable.empty()) return 0;

    // Phase 2: the report line.
    MatchLocation where = location ? *location : MatchLocation();
    if (!StringAlgo::isUtf8Text(zipItemName.data(), zipItemName.size())) {
        KVX_LOG_WARN("Invalid zipItemName: '%s', modifying...", zipItemName.c_str());
        for (char& c : zipItemName) {
            if (static_cast<unsigned char>(c) > 0x7F) c = '?';
        }
        KVX_LOG_DEBUG("Modified zipItemName is: '%s'", zipItemName.c_str());
    }
    const auto& first = applicable[0];
    {
        std::string shown = maskedForLog(match, matchLength);
        const bool inItem = !zipItemName.empty();
        KVX_LOG_INFO("threat: %s '%.*s', pol: '%s', op: %d, action: %d, %s%s%s%s", threatType,
                     static_cast<int>(shown.size()), shown.data(), first.policy->getName(), static_cast<int>(op),
                     isBlockingAction(first.value) ? 1 : 0, fileName.c_str(), inItem ? "*[" : "",
                     inItem ? zipItemName.c_str() : "", inItem ? "]" : "");
    }
    if (typeId == kFilePropertyTypeId)
        return decideFileProperty(threatType, match, matchLength, typeId, applicable, where, detail, items);
    return decideContentHit(threatType, match, matchLength, typeId, applicable, where, detail, items);
}

bool ScanContext::contextMatches(const PolicyPtr& policy, const char* threatType, const char* match,
                                 uint32_t matchLength, const MatchLocation* location, const char* detail,
                                 std::vector<ContextMatchItem>& items) {
    if (config == nullptr || policy->hasCustomConditions()) return true;
    RulePack* pack = config->getRulePack();
    if (pack == nullptr || !pack->hasRules()) return true;
    const MatchLocation where = location ? *location : MatchLocation();
    auto matches = [&](const std::string& entityId) {
        return pack->matchEntity(threatType, entityId, where, getEffectiveMimeType(), fileSize, matchLength, items);
    };
    bool matched = false;
    if (std::strncmp(threatType, "word", 4) == 0) {
        // The first dictionary of the policy named in the type that matches.
        const std::vector<std::string>& dictionaries = policy->getDictionaryList();
        if (dictionaries.empty()) return true;
        for (const std::string& name : dictionaries) {
            if (std::strstr(threatType, name.c_str()) == nullptr) continue;
            if (matches("word/" + name)) {
                matched = true;
                break;
            }
        }
    } else if (std::strcmp(threatType, "regular-expression") == 0) {
        matched = matches(ThreatType::ipThreatServerId(detail));
    } else {
        const char* server = ThreatType::findByClientId(threatType);
        matched = matches(server ? server : "");
    }
    if (!matched) {
        const std::string shown = maskedForLog(match, matchLength);
        KVX_LOG_DEBUG("No context match, discarding threat '%s' '%.*s' (policy: '%s')", threatType,
                      static_cast<int>(shown.size()), shown.data(), policy->getName());
        return false;
    }
    KVX_LOG_DEBUG("We have a match! (matched policy: '%s')", policy->getName());
    for (const ContextMatchItem& item : items) {
        const std::string shown = maskedForLog(item.match.data(), item.match.size());
        KVX_LOG_DEBUG("Matched context item: %s", shown.c_str());
    }
    return true;
}

int ScanContext::decideFileProperty(const char* threatType, const char* match, uint32_t matchLength, uint32_t typeId,
                                    const PolicyActionList& applicable, const MatchLocation& where, const char* detail,
                                    std::vector<ContextMatchItem>& items) {
    const auto& first = applicable[0];
    const ScannerPolicy& policy = *first.policy;
    const bool blocks = isBlockingAction(first.value);
    KVX_LOG_DEBUG("Condition/threshold does not apply for the current threat, taking appropriate action (%d)",
                  static_cast<int>(policy.getAction()));
    if (policy.getUseCombined() && fileSize > 0 && static_cast<uint64_t>(fileSize) < policy.getFileSizeThreshold()) {
        KVX_LOG_DEBUG("Invalidating threat, file size threshold not reached");
        return 0;
    }
    if (recipientsWhitelisted(policy)) {
        skipScan = true;
        return 0;
    }
    if (policy.getAction() != 3) {
        callback(this, typeId, threatType, match, matchLength, detail, blocks, policy.getName(), callbackData,
                 policy.getHideNotifications(), nullptr, &where, &items);
    }
    if (policy.getAction() == 3) blockOnlyIssued = true;
    policyStatus.setAnySatisfied();
    foundThreats.lastThreatType = threatType;
    foundThreats.lastMatch.assign(match ? match : "", match ? matchLength : 0);
    addPolicyIncidentIfRequired(first.policy, first.value, blocks, first.policy, threatType, match, matchLength);
    if (blocks) {
        blocked = true;
        return reportAllSensitiveInfo ? 2 : 1;
    }
    return 2;
}

int ScanContext::decideContentHit(const char* threatType, const char* match, uint32_t matchLength, uint32_t typeId,
                                  const PolicyActionList& applicable, const MatchLocation& where, const char* detail,
                                  std::vector<ContextMatchItem>& items) {
    const auto& first = applicable[0];
    ++foundThreats.hitCount;
    PolicyPtr deciding = first.policy;
    bool decidingBlocks = isBlockingAction(first.value);
    const std::string serverName = ThreatType::threatClientIdToServerId(threatType, detail);
    int result = 3;
    bool issued = false;
    for (const auto& entry : applicable) {
        const PolicyPtr& policy = entry.policy;
        const bool blocks = isBlockingAction(entry.value);
        const bool hasCondition = policy->hasCustomConditions();
        FoundThreatsInfo::PolicyEntry& found = foundThreats.policyEntry(policy);
        if (!policyStatus.isPolSatisfied(policy) || found.threats.empty()) {
            if (!serverName.empty()) {
                const bool added = found.threatTypes.insert(serverName).second;
                if (hasCondition && added && !policyStatus.isPolSatisfied(policy) && policy->getConditions()) {
                    KVX_LOG_DEBUG(
                        "New threat type ('%s') detected for the policy: '%s'. Re-evaluating policy "
                        "condition...",
                        serverName.c_str(), policy->getName());
                    const bool met = policy->getConditions()->evaluate(found.threatTypes);
                    KVX_LOG_DEBUG("Policy condition evaluation result is %s (policy: '%s', condition: '%s').",
                                  met ? "TRUE" : "FALSE", policy->getName(),
                                  policy->getConditions()->toString().c_str());
                    if (met) policyStatus.setPolConditionIsSatisfied(policy);
                }
            }
            const int added =
                foundThreats.addFoundThreatToPolicy(policy, threatType, typeId, match, matchLength, detail);
            if (added && !hasCondition && foundThreats.thresholdReached(policy, typeId))
                policyStatus.setPolThresholdIsMet(policy);
        } else {
            KVX_LOG_DEBUG("Policy '%s' already satisfied, skip adding found threats to it", policy->getName());
        }
        if (policyStatus.isPolSatisfied(policy) && fileSize > 0 && policy->getUseCombined() &&
            static_cast<uint64_t>(fileSize) < policy->getFileSizeThreshold()) {
            KVX_LOG_DEBUG("Policy '%s' is satisfied but file size threshold of %u is not reached", policy->getName(),
                          static_cast<unsigned>(policy->getFileSizeThreshold()));
            policyStatus.setPolIsSatisfied(policy, false);
        }
        if (!policyStatus.isPolSatisfied(policy)) continue;
        KVX_LOG_DEBUG("Policy '%s' was satisfied, action is: '%d'", policy->getName(),
                      static_cast<int>(policy->getAction()));
        if (issued) {
            KVX_LOG_DEBUG("An action was already issued when a policy was first satisfied");
            continue;
        }
        KVX_LOG_DEBUG("First time a policy was satisfied for threat type '%s'", threatType);
        if (recipientsWhitelisted(*first.policy)) {
            KVX_LOG_DEBUG("Policy was satisfied and the recipients are whitelisted");
            skipScan = true;
            return 0;
        }
        const bool byThreshold = policyStatus.isPolThresholdMet(policy);
        for (const FoundThreatsInfo::ThreatEntry& e : found.threats) {
            if ((!reportingMuted || blocks) && first.policy->getAction() != 3) {
                const bool otherType = byThreshold && !policy->getIsGlobalThreshold() && e.typeId != typeId;
                if (!otherType) {
                    callback(this, e.typeId, e.threatType.c_str(), e.match.data(),
                             static_cast<uint32_t>(e.match.size()), e.detail.c_str(), blocks, policy->getName(),
                             callbackData, policy->getHideNotifications(), nullptr, &where, &items);
                }
            }
            foundThreats.lastMatch = e.match;
            foundThreats.lastThreatType = e.threatType;
        }
        found.threats.clear();
        if (blocks) {
            blocked = true;
            result = reportAllSensitiveInfo ? 2 : 1;
        } else {
            result = 2;
        }
        if (policy->getAction() == 3) blockOnlyIssued = true;
        issued = true;
        if (blocks) {
            deciding = policy;
            decidingBlocks = true;
        }
    }
    if (!issued) return 3;
    policyStatus.setAnySatisfied();
    // The deciding entry's own blocking flag: a block followed by a reporting
    // entry still records its incident.
    addPolicyIncidentIfRequired(deciding, first.value, decidingBlocks, first.policy, threatType, match, matchLength);
    if (limitThreatsReported || (maxSensitiveInfoCount != 0 && foundThreats.hitCount >= maxSensitiveInfoCount)) {
        KVX_LOG_DEBUG("Maximum number of threats to report was reached, stopping or muting the scan. (%d >= %d)",
                      static_cast<int>(foundThreats.hitCount), static_cast<int>(maxSensitiveInfoCount));
        if (!blocked && hasBlockingPolicy) {
            reportingMuted = true;
        } else {
            stopScan = true;
        }
    }
    return result;
}

void ScanContext::AddPolicyIncident(const PolicyPtr& policy, const char* threatType, const char* match,
                                    uint32_t length) {
    if (!config || !policy) return;
    PolicyIncident* incidents = config->getPolicyIncident();
    if (!incidents) return;
    PolicyIncidentItem item;
    item.fileName = fileName;
    item.destination = destination;
    item.zipItemName = zipItemName;
    item.appName = accessedBy;
    item.appLabel = accessedBy;
    item.threatName = threatType ? threatType : "";
    time_t now = time(nullptr);
    item.created = static_cast<int64_t>(now);
    formatTime(&now, item.dateText, true, '-', ':');
    item.status = 0;
    item.policyName = policy->getName();
    item.threatMatch.assign(match ? match : "", match ? length : 0);
    // A justified mail names its sender and recipients in its events.
    if (mailInfo) appendMailInfoText(*mailInfo, item.mailInfo);
    if (partHashes.size() >= 2) {
        for (const std::string& part : partHashes) item.hash += part;
    } else if (fileName == "Web Upload" || fileName == "Clipboard" || startsWithText(fileName, "screen-capture") ||
               startsWithText(fileName, "Paste") || startsWithText(fileName, "/private/var/spool/cups/")) {
        item.hash = contentHash;
    }
    KVX_LOG_INFO("New item was added to policy incident list with filename: '%s', threat: '%s', hash: '%s'",
                 item.fileName.c_str(), item.threatName.c_str(), item.hash.c_str());
    incidents->addIncident(item, nameDescriptor());
}

void ScanContext::addPolicyIncidentForContext(const char* threatType, const char* match, uint32_t length) {
    if (policies.empty()) return;
    AddPolicyIncident(policies[0], threatType, match, length);
}

void ScanContext::addPolicyIncidentIfRequired(const PolicyPtr& deciding, uint32_t firstAction, bool blocking,
                                              const PolicyPtr& first, const char* threatType, const char* match,
                                              uint32_t length) {
    if (!blocking || !first) return;
    if (firstAction != 4 && !(deciding && deciding->getAction() == 4)) return;
    if (op == kOpClipboard && first->getPasteAction() != 0) return;
    AddPolicyIncident(first, threatType, match, length);
}

}  // namespace cf
