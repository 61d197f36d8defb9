// Proxy requests of any shape: parsing (headers, transfer description,
// multipart parts, site parsers), the ignore rules, the body text and the
// cache key; then the body through every mail and per-site parser whatever
// the request's host (the Exchange envelope, the JSON mail, the Azure DevOps
// push, the Gmail sync message, and the special request of the kind chosen).
// The first byte selects the inspection flags (bits 0-2) and the special
// request's kind (the rest, modulo the nine kinds).

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/netdlp/NetDlpRequest.h"
#include "base/netdlp/NetDlpRequestHandler.h"
#include "base/netdlp/NetDlpScanCache.h"
#include "dlp/cap/policy/config/ScannerConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No policies: a special request's text is extracted and scanned for nothing.
    static ScannerConfig* config = new ScannerConfig(nullptr);
    if (size == 0) return 0;
    const uint32_t flags = data[0] & 7;
    const std::string text = "netdlp auth_req\r\n" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    NetDlpRequest request(text, flags, nullptr);
    NetDlpRequestHandler::ignoreNetdlpRequest(request, request.specialKind, request.isMail);
    const std::string body = getRequestBodyText(request);
    NetDlpScanCache::computeKey(request);

    std::string mime;
    NetDlpRequestHandler::parseEmailRecipientsFromOutlookOfficeAccount(request, mime);
    Json::Value attachments;
    NetDlpRequestHandler::parseJsonEmail(body, request, attachments);
    std::string pushed;
    NetDlpRequestHandler::parseDevAzureGitUpload(body, pushed);
    NetDlpRequestHandler::parseGmailEmailBrowser(body, request);
    request.specialKind = (data[0] >> 3) % (NetDlpRequest::kInstagramComment + 1);
    NetDlpRequestHandler::scanSpecialRequest(text, request, PolicyList(), *config);
    return 0;
}
