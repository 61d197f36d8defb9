/*
 * Selects the policies that govern a transfer by testing each loaded policy against the request:
 * first the user, then the URL categories, then the channels, and last the application looked up
 * in the configuration. The first two tests can only rule a policy out, while one matching channel
 * accepts it without the application lookup. The same user test filters the notification texts. No
 * state is kept here; the policies are taken from the ScannerConfig on each call.
 */
#include "dlp/cap/scanner/TransferPolicies.h"

#include <strings.h>

#include "dlp/cap/policy/config/ScannerConfig.h"
#include "util/Logger.h"

namespace {

// The policy's URL-category names hold one of the request's categories (the
// first one found goes to `matched`), or name none.
bool policyMatchesUrlCategories(const std::vector<std::string>& categories, const cf::ScannerPolicy& policy,
                                std::string& matched) {
    const std::vector<std::string>& names = policy.getUrlCategoryNames();
    // A policy without names passes with `matched` left empty, which is how match knows there is
    // no category to log.
    if (names.empty()) return true;
    for (const std::string& category : categories) {
        for (const std::string& name : names) {
            if (name == category) {
                matched = category;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The policy is dereferenced untested, so callers rule out null first, as match and
// buildPolicyNotification do.
bool policyAppliesToUser(const std::shared_ptr<cf::ScannerPolicy>& policy, const std::string& userName) {
    const std::vector<std::string>& users = policy->getUsers();
    if (users.empty()) return true;
    for (const std::string& user : users) {
        if (strcasecmp(user.c_str(), userName.c_str()) == 0) return true;
    }
    return false;
}

bool match(const TransferRequest& request, const std::shared_ptr<cf::ScannerPolicy>& policy, ScannerConfig& config,
           uint32_t* appMask) {
    if (!policy) return false;
    if (!request.userName.empty() && !policyAppliesToUser(policy, request.userName)) return false;
    if (!request.urlCategories.empty()) {
        std::string matched;
        if (!policyMatchesUrlCategories(request.urlCategories, *policy, matched)) return false;
        if (!matched.empty())
            KVX_LOG_DEBUG("Domain matched URL category '%s' for policy: '%s'", matched.c_str(), policy->getName());
    }
    const uint8_t ch = request.channels;
    if ((ch & kTransferNetworkShare) && policy->getNetworkShareAction()) return true;
    // An action alone is not enough for this channel: the request must also carry this policy's
    // id. Otherwise the later tests still get their turn.
    if ((ch & kTransferRemovableStorage) && policy->getRemovableStorageAction() &&
        request.customDevicePolicyId == policy->getPolicyId())
        return true;
    if ((ch & kTransferClipboard) && policy->getClipboardAction()) return true;
    if ((ch & kTransferPaste) && policy->getPasteAction()) return true;
    if ((ch & kTransferPrintScreen) && policy->getPrintScreenAction()) return true;
    if ((ch & kTransferPrinter) && policy->getPrintersAction()) return true;
    if ((ch & kTransferApplicationList) && policy->getAppListChannelAction()) return true;
    if (!request.application) return false;
    const uint32_t query = appMask && *appMask ? *appMask : 1;
    PolicyList group = config.findApplication(request.application, query, appMask);
    if (group.empty()) return false;
    // Read after the lookup, which was given the mask to update. With no mask, or with bit 0x02 or
    // 0x04 set, a policy that names URL categories cannot match a request that has none; a mask of
    // 0x01 skips this test.
    const bool networkApp = !appMask || (*appMask & 0x06) != 0;
    if (networkApp && request.urlCategories.empty() && !policy->getUrlCategoryNames().empty()) return false;
    for (const auto& member : group) {
        if (member && member->isSameAs(*policy)) return true;
    }
    return false;
}

void checkTransferPolicies(ScannerConfig& config, const TransferRequest& request, PolicyList& out, uint32_t* appMask) {
    out.clear();
    const PolicyList policies = config.getPolicies();
    const uint32_t initial = appMask ? *appMask : 0;
    for (const auto& policy : policies) {
        // Each policy starts from the caller's original mask, so bits found for one do not alter
        // the query for the next. The OR below gathers the bits even from policies that did not
        // match.
        uint32_t local = initial;
        if (match(request, policy, config, appMask ? &local : nullptr)) out.push_back(policy);
        if (appMask) *appMask |= local;
    }
}

void buildPolicyNotification(ScannerConfig& config, const std::string& userName, std::string& out) {
    for (const auto& policy : config.getPolicies()) {
        if (!policy) continue;
        if (!userName.empty() && !policyAppliesToUser(policy, userName)) continue;
        const std::string title = policy->getNotificationTitle();
        const std::string body = policy->getNotificationBody();
        if (title.empty() || body.empty()) continue;
        const std::string name = policy->getName();
        out += "notif.title.policy_" + name + "\t" + title + "\n";
        out += "notif.msg.policy_" + name + "\t" + body + "\n";
    }
}
