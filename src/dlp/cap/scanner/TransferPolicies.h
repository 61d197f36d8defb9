#pragma once
// Which content policies govern a transfer, the user test of a policy, and
// the custom notification lines of the policies for the notifier.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/policy/ScannerPolicy.h"

class ScannerConfig;

enum TransferChannel : uint8_t {
    kTransferNetworkShare = 0x01,
    kTransferRemovableStorage = 0x02,
    kTransferClipboard = 0x04,
    kTransferPaste = 0x08,
    kTransferPrinter = 0x10,
    kTransferApplicationList = 0x20,
    kTransferPrintScreen = 0x80,
};

// One transfer as the match sees it.
struct TransferRequest {
    const char* application = nullptr;  // null: the channel alone decides
    std::vector<std::string> urlCategories;
    std::string userName;  // empty: the user is not tested
    uint32_t customDevicePolicyId = 0;
    uint8_t channels = 0;  // TransferChannel bits
};

// Empties `out` and appends every loaded policy that matches, in
// configuration order. With `appMask`, its value is the channel query of each
// application lookup and on return it also holds the channel bits found.
void checkTransferPolicies(ScannerConfig& config, const TransferRequest& request, PolicyList& out,
                           uint32_t* appMask = nullptr);
// One policy against one request.
bool match(const TransferRequest& request, const std::shared_ptr<cf::ScannerPolicy>& policy, ScannerConfig& config,
           uint32_t* appMask);
// True when the policy has no user list or lists the user (ASCII case
// ignored, whole names).
bool policyAppliesToUser(const std::shared_ptr<cf::ScannerPolicy>& policy, const std::string& userName);
// Appends "notif.title.policy_<name>" TAB title LF "notif.msg.policy_<name>"
// TAB body LF for each policy of the user that has both texts.
void buildPolicyNotification(ScannerConfig& config, const std::string& userName, std::string& out);
