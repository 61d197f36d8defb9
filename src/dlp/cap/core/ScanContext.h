#pragma once
// State of one content scan, in the form the filter chain and its provider
// use: what is scanned, under which operation code and policies, which item
// of a container is being scanned and with which MIME types, and the flags
// that stop or exempt the scan. One context per scan; used by one thread at a
// time; holds no lock.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dlp/cap/policy/ScannerPolicy.h"

namespace cf {

class DlpAppServicesInterface;

// Operation codes of the requesters that change scanning behaviour.
enum ScanOperation : uint32_t {
    kOpOnAccess = 0,
    kOpDataAtRest = 3,
    kOpNetdlp = 8,
    kOpClipboard = 9,
    kOpNetdlpDpi = 17,
};

// A file name that replaces `fileName` when the chain opens the item whose
// key (FilterChain::itemKey) matches.
struct ItemFileName {
    uint64_t itemKey = 0;
    std::string fileName;
};

class ScanContext {
public:
    // Copies the name and the policy list. When `services` is given, the
    // options "limit.threats.reported", "report_all_sensitive_info" and
    // "max_sensitive_info_count" (default 10) are read once here.
    ScanContext(std::string fileName, const PolicyList& policies, uint32_t op,
                DlpAppServicesInterface* services = nullptr);

    const std::string& getMimeType() const { return mimeType; }
    // Sets the MIME type and records it among the types seen.
    void setMimeType(const std::string& type);
    void clearMimeType() { mimeType.clear(); }
    const std::string& getDocumentMimeType() const { return documentMimeType; }
    void setDocumentMimeType(const std::string& type) { documentMimeType = type; }
    void clearDocumentMimeType() { documentMimeType.clear(); }

    std::string fileName;
    uint32_t op = 0;
    std::string zipItemName;  // item path inside containers; empty at the top level
    PolicyList policies;
    DlpAppServicesInterface* services = nullptr;  // not owned, may be null

    bool skipScan = false;  // exclusion: let the content pass without scanning
    bool stopScan = false;  // stop now (report limit reached or cancelled)
    bool scanningMetadata = false;
    bool limitThreatsReported = false;
    bool reportAllSensitiveInfo = false;
    uint32_t maxSensitiveInfoCount = 0;

    std::vector<ItemFileName> itemFileNames;
    // The request text of a network-DLP scan (not owned); null otherwise.
    const std::string* netdlpRequestText = nullptr;

    std::string mimeType;
    std::string documentMimeType;
    std::set<std::string> mimeTypesSeen;
};

}  // namespace cf
