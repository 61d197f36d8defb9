/*
 * Holds the checks that judge a file or a screen capture by its properties and the configured
 * policies, not by searching its text. The size, type and blacklist checks share one pattern: they
 * collect policies with their actions in a PolicyActionList, report once through
 * context.threatDetected, and return true when the file is to be blocked. A zero from
 * threatDetected turns each of them to false. The whitelist and print-screen checks do not use
 * that report path and answer from the config's own lists and policies.
 */
#include "dlp/cap/scanner/ConfigChecks.h"

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "util/Logger.h"

namespace cf {

namespace {

// The list's own entry for `policy` (or its copy from another load); null
// when it has none.
const std::shared_ptr<ScannerPolicy>* entryFor(const PolicyList& list, const ScannerPolicy& policy) {
    // The result points at the shared_ptr inside the list, so it is valid only while the list
    // exists and is not changed.
    for (const auto& p : list) {
        if (p && p->isSameAs(policy)) return &p;
    }
    return nullptr;
}

// A path without a slash gives an empty string, not the path: "/a/b.txt" gives "b.txt", while
// "b.txt" and "/a/" both give "".
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace

bool anyPolicy(ScannerConfig& config, PolicyGetter getter) {
    for (const auto& policy : config.getPolicies()) {
        if (policy && ((*policy).*getter)() != 0) return true;
    }
    return false;
}

// The first policy alone decides; an empty list or a null first entry means false.
bool getHideNotifications(ScannerConfig& config) {
    PolicyList policies = config.getPolicies();
    return !policies.empty() && policies[0] && policies[0]->getHideNotifications();
}

// Walks `b` in order but puts the matching entries of `a` in `out`, with the getter's value read
// from those. Entries are appended, so `out` should come in empty. The return value is the first
// nonzero one, not the largest: values 0, 2, 1 add two entries and return 2. Zero means nothing
// was added.
uint32_t filterPolicies(const PolicyList& a, const PolicyList& b, PolicyActionList& out, PolicyGetter getter) {
    uint32_t first = 0;
    for (const auto& candidate : b) {
        const std::shared_ptr<ScannerPolicy>* own = candidate ? entryFor(a, *candidate) : nullptr;
        if (!own) continue;
        const std::shared_ptr<ScannerPolicy>& policy = *own;
        const uint32_t value = ((*policy).*getter)();
        if (value == 0) continue;
        out.push_back({policy, value});
        if (first == 0) first = value;
    }
    return first;
}

bool checkFileSizeThreshold(ScannerConfig& config, ScanContext& context) {
    (void)config;
    const std::string base = baseName(context.fileName);
    // An item inside an archive is left out unless its name equals that of the file itself.
    if (!context.zipItemName.empty() && context.zipItemName != base) return false;
    for (const auto& policy : context.policies) {
        if (!policy) continue;
        const uint64_t threshold = policy->getFileSizeThreshold();
        // A threshold of 0 switches the check off. The limit is inclusive: with a threshold of
        // 1000, a file of 1000 bytes is reported and one of 999 is not.
        if (threshold == 0 || policy->getUseCombined() || threshold > static_cast<uint64_t>(context.fileSize)) continue;
        PolicyActionList list;
        list.push_back({policy, policy->getAction()});
        MatchLocation none(nullptr, nullptr, nullptr);
        // The first policy that gets this far settles the result, because both outcomes return
        // from inside the loop.
        if (context.threatDetected("file-size/threat", base.data(), static_cast<uint32_t>(base.size()), list,
                                   kFilePropertyTypeId, &none, "") == 0)
            return false;
        return isBlockingAction(policy->getAction());
    }
    return false;
}

bool checkFileTypePolicies(ScannerConfig& config, ScanContext& context) {
    bool any = false;
    // Spares the lookup by MIME type when no policy has a file-type action; filterPolicies would
    // come to 0 in that case.
    for (const auto& policy : context.policies) any = any || (policy && policy->getFileTypeAction() != 0);
    return any && matchFileTypePolicies(config, context, &ScannerPolicy::getFileTypeAction);
}

bool matchFileTypePolicies(ScannerConfig& config, ScanContext& context, PolicyGetter getter) {
    const std::string mimeType = context.getMimeType();
    PolicyList entry = config.matchFileTypePolicies(mimeType);
    if (entry.empty()) return false;
    PolicyActionList list;
    // context.policies goes first, so the actions come from the scan's own entries and the
    // configured list just selects among them.
    const uint32_t value = filterPolicies(context.policies, entry, list, getter);
    if (value == 0) return false;
    MatchLocation none(nullptr, nullptr, nullptr);
    const int r = context.threatDetected("file-type", mimeType.data(), static_cast<uint32_t>(mimeType.size()), list,
                                         kFilePropertyTypeId, &none, "");
    return r != 0 && isBlockingAction(value);
}

bool checkBlockedFile(ScannerConfig& config, ScanContext& context) {
    // Inside an archive the item's name is tested instead of the archive's.
    std::string name = context.zipItemName.empty() ? context.fileName : context.zipItemName;
    std::string entry;
    if (!config.fileBlacklist().shouldBlockFile(name, entry)) return false;
    PolicyList policies = context.policies;
    // Without policies a blacklisted name is not blocked.
    if (policies.empty()) return false;
    uint32_t action = 1;
    for (const auto& policy : policies) {
        // A single policy with action 4 is enough: actions 1, 2, 4 give 4, while 1 and 2 give 1.
        if (policy && policy->getAction() == 4) action = 4;
    }
    // No configured policy stands for the blacklist, so one is made for the report. It takes the
    // notification setting from the config, and the action travels beside it in the list.
    auto blockedFile = std::make_shared<ScannerPolicy>("Blocked File");
    blockedFile->setHideNotifications(getHideNotifications(config));
    PolicyActionList list;
    list.push_back({blockedFile, action});
    MatchLocation none(nullptr, nullptr, nullptr);
    return context.threatDetected("blocked-file/blacklist", entry.data(), static_cast<uint32_t>(entry.size()), list,
                                  kFilePropertyTypeId, &none, "blocked-file") != 0;
}

bool isFileWhitelisted(ScannerConfig& config, ScanContext& context) {
    PolicyIncidentItem probe;
    // Only the hash is filled in before the lookup; fileName is read after it, and an empty one
    // skips the report.
    probe.hash = context.contentHash;
    PolicyIncident* incidents = config.getPolicyIncident();
    if (incidents && incidents->IsWhitelisted(context.fileName, context.accessedBy, probe, context.nameDescriptor())) {
        if (!probe.fileName.empty() && context.services) context.services->reportCapThreat(probe, 48);
        KVX_LOG_DEBUG("File: '%s' is whitelisted by policy incident", probe.fileName.c_str());
        return true;
    }
    // A null pointer, not an empty string, tells the whitelist that no hash is at hand.
    const std::string* hash = context.contentHash.empty() ? nullptr : &context.contentHash;
    // Descriptor 0 is valid too, hence >= 0; without an open descriptor the lookup goes by name.
    if (context.fd >= 0) return config.whitelistedCapFiles().fileIsWhitelisted(context.fileName, context.fd, hash);
    return config.whitelistedCapFiles().fileIsWhitelisted(context.fileName, hash);
}

// The output pointers may be null. They are written once a policy is found and not whitelisted,
// even if the result is then false; on the two earlier returns they keep their old values.
bool checkPrintScreenPolicy(ScannerConfig& config, std::string* name, bool* hide, bool* incident) {
    std::shared_ptr<ScannerPolicy> first;
    for (const auto& policy : config.getPolicies()) {
        if (policy && policy->getPrintScreenAction() != 0) {
            first = policy;
            break;
        }
    }
    if (!first) return false;
    PolicyIncidentItem probe;
    // There is no file here, so fixed strings serve as hash, name and accessor for the whitelist
    // lookup.
    probe.hash = "print-screen-hash";
    PolicyIncident* incidents = config.getPolicyIncident();
    if (incidents && incidents->IsWhitelisted("screen-capture", "print-screen", probe)) return false;
    if (hide) *hide = first->getHideNotifications();
    if (name) *name = first->getName();
    if (incident) *incident = first->getAction() == 4;
    // Bit 2 alone does not block: action 2 gives false, 1 and 3 give true.
    return (first->getPrintScreenAction() & ~2u) != 0;
}

}  // namespace cf
