// Proxy requests of any shape: parsing (headers, transfer description,
// multipart parts, site parsers), the ignore rules, the body text and the
// cache key. The first byte selects the inspection flags.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/netdlp/NetDlpRequest.h"
#include "base/netdlp/NetDlpScanCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t flags = data[0] & 7;
    const std::string text = "netdlp auth_req\r\n" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    NetDlpRequest request(text, flags, nullptr);
    NetDlpRequestHandler::ignoreNetdlpRequest(request, request.specialKind, request.isMail);
    getRequestBodyText(request);
    NetDlpScanCache::computeKey(request);
    return 0;
}
