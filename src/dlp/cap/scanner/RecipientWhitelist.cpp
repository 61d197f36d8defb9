#include "dlp/cap/scanner/RecipientWhitelist.h"

#include <algorithm>

#include "dlp/cap/policy/ScannerPolicy.h"
#include "util/Logger.h"
#include "util/StringAlgo.h"

namespace cf {

namespace {

// The whitelist entries are stored reversed and lower-cased, so a reversed
// recipient in a listed domain begins with it, followed by its '@' or by the
// '.' of a subdomain. An entry found elsewhere in the address (a domain that
// only contains the listed one) counts only for an X.500 address.
bool entryMatches(const std::string& recipient, const std::string& entry) {
    const size_t at = recipient.find(entry);
    if (entry.empty() || at == std::string::npos) return false;
    if (recipient.size() > 10 && recipient.compare(recipient.size() - 3, 3, "=o/") == 0) return true;
    if (at != 0) return false;
    const size_t n = entry.size();
    if (recipient.size() == n || recipient[n] == '@') return true;
    return recipient[n] == '.' && recipient.find('@', n + 1) != std::string::npos;
}

}  // namespace

bool recipientsAreWhiteListed(const std::string& recipients, const ScannerPolicy& policy) {
    if (recipients.empty()) return false;
    if (recipients.find(';') == std::string::npos || recipients.back() == ';') {
        KVX_LOG_DEBUG("Probably recipients list is not available, skipping whitelist check");
        return false;
    }
    const std::vector<std::string>& whitelist = policy.getRecipientsWhitelist();
    if (whitelist.empty()) {
        KVX_LOG_DEBUG("No items found in the recipients whitelist");
        return false;
    }
    KVX_LOG_DEBUG("There are items in the recipients whitelist");
    const std::string text = recipients + ";";
    size_t start = text.find(';');
    // Addresses are personal: their lengths only.
    KVX_LOG_DEBUG("The sender is %zu bytes", start);
    ++start;
    while (start < text.size()) {
        const size_t end = text.find(';', start);
        std::string field = text.substr(start, end - start);
        start = end + 1;
        KVX_LOG_DEBUG("recipient is %zu bytes", field.size());
        std::reverse(field.begin(), field.end());
        field = toLowerCopy(field);
        const size_t close = field.find('>');
        if (close != std::string::npos) {
            const size_t open = field.find('<', close + 1);
            if (open != std::string::npos) field = field.substr(close + 1, open - close - 1);
        }
        bool matched = false;
        for (const std::string& entry : whitelist) {
            if (entryMatches(field, entry)) {
                KVX_LOG_DEBUG("Address (%zu bytes) is whiteListed", field.size());
                matched = true;
                break;
            }
            KVX_LOG_DEBUG("Address (%zu bytes) is not whiteListed", field.size());
        }
        if (!matched) return false;
    }
    return true;
}

}  // namespace cf
