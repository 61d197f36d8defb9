#pragma once
// The checks and policy queries a scan asks of a loaded scanner
// configuration. Findings are reported through the context's threat decision
// with the file-property type id, so a rule hit is decided like a content hit.

#include <cstdint>

#include "dlp/cap/scanner/ScanContext.h"

class ScannerConfig;

namespace cf {

using PolicyGetter = uint32_t (ScannerPolicy::*)() const;

// True when the getter is non-zero for some loaded policy.
bool anyPolicy(ScannerConfig& config, PolicyGetter getter);
// The hide-notifications flag of the first loaded policy; false when none.
bool getHideNotifications(ScannerConfig& config);

// For each policy of `b` that `a` also holds (the same policy, or its copy
// from another load), in b's order, with a non-zero getter value: a's
// {policy, value} appended to `out`. The first such value, 0 when none.
uint32_t filterPolicies(const PolicyList& a, const PolicyList& b, PolicyActionList& out, PolicyGetter getter);

// A file at least as large as a policy's own (not combined) size threshold:
// reported as "file-size/threat"; true when that policy blocks.
bool checkFileSizeThreshold(ScannerConfig& config, ScanContext& context);
// File-type policies for the context's MIME type ("file-type"); true when a
// blocking action was reported.
bool checkFileTypePolicies(ScannerConfig& config, ScanContext& context);
bool matchFileTypePolicies(ScannerConfig& config, ScanContext& context, PolicyGetter getter);
// The blocked-file list ("blocked-file/blacklist"); true when reported.
bool checkBlockedFile(ScannerConfig& config, ScanContext& context);
// A justified policy incident or the CAP file whitelist lets the file pass.
bool isFileWhitelisted(ScannerConfig& config, ScanContext& context);
// The first loaded policy with a print-screen action, unless a justified
// "screen-capture" incident of "print-screen" lifts it: fills the given
// outputs (name, hide flag, action 4) and answers whether a capture is
// blocked (the action is not "report" alone). False when none applies.
bool checkPrintScreenPolicy(ScannerConfig& config, std::string* name, bool* hide, bool* incident);

}  // namespace cf
