#pragma once
// The e-mail recipient whitelist of a content policy.

#include <string>

namespace cf {

class ScannerPolicy;

// True when every recipient of `recipients` (sender first, then each
// recipient, separated by ';') is covered by the policy's whitelist: an equal
// address, an address in a listed domain or one of its subdomains, or an
// X.500 address holding a listed entry. Letter case is ignored. The sender is
// never tested; a text without recipients gives false.
bool recipientsAreWhiteListed(const std::string& recipients, const ScannerPolicy& policy);

}  // namespace cf
