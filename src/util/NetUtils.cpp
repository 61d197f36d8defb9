#include "util/NetUtils.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/StringAlgo.h"

namespace {

const char* const kProxyToolNames[] = {"charles-proxy"};

enum BrowserFlag : unsigned {
    kSkype = 1u << 0,
    kMattermost = 1u << 1,
    kMessenger = 1u << 2,
    kEdge = 1u << 3,
    kSeaMonkey = 1u << 4,
    kFirefox = 1u << 5,
    kOpera = 1u << 6,
    kChrome = 1u << 7,
    kSafari = 1u << 8,
    kInternetExplorer = 1u << 9,
    kZoom = 1u << 10,
};

// In rank order: the first flag set names the application.
const struct {
    unsigned flag;
    const char* name;
} kBrowserNames[] = {
    {kSkype, "Skype"},
    {kMattermost, "Mattermost"},
    {kMessenger, "Messenger"},
    {kEdge, "MicrosoftEdgeCP"},
    {kSeaMonkey, "SeaMonkey"},
    {kFirefox, "Firefox"},
    {kOpera, "Opera"},
    {kChrome, "chrome"},
    {kSafari, "com.apple.WebKit"},
    {kInternetExplorer, "iexplore"},
    {kZoom, "zoom.us"},
};

// Tested in this order; the first match sets its flag.
const struct {
    const char* prefix;
    unsigned flag;
} kTokenPrefixes[] = {
    {"Firefox/", kFirefox},
    {"Seamonkey/", kSeaMonkey},
    {"Chrome/", kChrome},
    {"Chromium/", kChrome},
    {"Safari/", kSafari},
    {"Edge/", kEdge},
    {"Opera/", kOpera},
    {"OPR/", kOpera},
    {"Mattermost/", kMattermost},
    {"Skype/", kSkype},
    {"fb-mac-messenger", kMessenger},
};

bool beginsWith(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Leading one bits of a prefix length; `bits` is 32 or 128.
void prefixMask(int prefix, int bits, uint32_t mask[4]) {
    for (int w = 0; w < 4; ++w) {
        int ones = prefix - w * 32;
        if (w * 32 >= bits || ones <= 0) {
            mask[w] = 0;
        } else if (ones >= 32) {
            mask[w] = 0xFFFFFFFFu;
        } else {
            mask[w] = 0xFFFFFFFFu << (32 - ones);
        }
    }
}

bool parseRange(const std::string& text, IpRange& range) {
    size_t slash = text.find('/');
    std::string addr = text.substr(0, slash);
    int bits;
    range = IpRange();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&range.address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&range.address);
    if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        range.family = AF_INET;
        v4->sin_family = AF_INET;
        bits = 32;
    } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
        range.family = AF_INET6;
        v6->sin6_family = AF_INET6;
        bits = 128;
    } else {
        return false;
    }
    int prefix = bits;
    if (slash != std::string::npos) {
        const char* p = text.c_str() + slash + 1;
        char* end = nullptr;
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end != p && errno == 0 && v > 0 && v <= bits) prefix = static_cast<int>(v);
    }
    prefixMask(prefix, bits, range.mask);
    return true;
}

bool rangesAgree(const IpRange& a, const IpRange& b) {
    if (a.family != b.family) return false;
    if (a.family == AF_INET) {
        uint32_t x = ntohl(reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr.s_addr);
        uint32_t y = ntohl(reinterpret_cast<const sockaddr_in*>(&b.address)->sin_addr.s_addr);
        uint32_t m = a.mask[0] & b.mask[0];
        return (x & m) == (y & m);
    }
    const uint8_t* x = reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr.s6_addr;
    const uint8_t* y = reinterpret_cast<const sockaddr_in6*>(&b.address)->sin6_addr.s6_addr;
    for (int i = 0; i < 16; ++i) {
        int shift = 24 - 8 * (i % 4);
        uint8_t m = static_cast<uint8_t>((a.mask[i / 4] >> shift) & (b.mask[i / 4] >> shift));
        if ((x[i] & m) != (y[i] & m)) return false;
    }
    return true;
}

}  // namespace

bool containsText(const std::string& s, const char* text) {
    return text && s.find(text) != std::string::npos;
}

bool startsWithText(const std::string& s, const char* text) {
    return text && beginsWith(s, text);
}

std::vector<std::string> getProxyToolNames() {
    return std::vector<std::string>(std::begin(kProxyToolNames), std::end(kProxyToolNames));
}

bool isProxyToolName(const std::string& processName) {
    for (const char* name : kProxyToolNames) {
        if (strCaseCompare(processName.c_str(), name) == 0) return true;
    }
    return false;
}

std::string browserFromUserAgent(const char* userAgent, const char* defaultName) {
    const std::string fallback = defaultName ? defaultName : "";
    if (!userAgent || !*userAgent) return fallback;
    std::string ua(userAgent);
    unsigned flags = 0;
    size_t pos = 0;
    while (pos < ua.size()) {
        size_t end = ua.find(' ', pos);
        if (end == std::string::npos) end = ua.size();
        std::string token = ua.substr(pos, end - pos);
        pos = end;
        while (pos < ua.size() && ua[pos] == ' ') ++pos;
        std::string comment;
        if (pos < ua.size() && ua[pos] == '(') {
            size_t close = ua.find(')', pos + 1);
            if (close == std::string::npos) close = ua.size();
            comment = ua.substr(pos + 1, close - pos - 1);
            pos = close < ua.size() ? close + 1 : close;
            while (pos < ua.size() && ua[pos] == ' ') ++pos;
        }
        if (token.empty()) continue;
        if (beginsWith(token, "Mozilla/")) {
            if (comment.find("Trident") != std::string::npos) {
                flags |= kInternetExplorer;
            } else if (comment.find("ZOOM.Mac") != std::string::npos || comment.find("ZOOM.Win") != std::string::npos) {
                flags |= kZoom;
            }
            continue;
        }
        for (const auto& p : kTokenPrefixes) {
            if (beginsWith(token, p.prefix)) {
                flags |= p.flag;
                break;
            }
        }
    }
    for (const auto& b : kBrowserNames) {
        if (flags & b.flag) return b.name;
    }
    return fallback;
}

bool isMailClientUserAgent(const std::string& userAgent) {
    return userAgent.find("Microsoft Outlook") != std::string::npos || beginsWith(userAgent, "Evolution/");
}

std::string blockReasonPolicyName(const std::string& blockReason) {
    if (blockReason == "DestinationBlocked") return "DPI Domain Denylists";
    if (blockReason == "ApplicationBlocked") return "DPI Restricted Apps";
    if (blockReason == "UnsecureProtocolBlocked") return "DPI Block Unsecured Connections";
    return "DPI";
}

std::string urlEscape(const std::string& s) {
    std::string result;
    CURL* curl = curl_easy_init();
    if (!curl) return result;
    char* escaped = curl_easy_escape(curl, s.data(), static_cast<int>(s.size()));
    if (escaped) {
        result = escaped;
        curl_free(escaped);
    }
    curl_easy_cleanup(curl);
    return result;
}

std::string urlUnescape(const std::string& s) {
    std::string result;
    CURL* curl = curl_easy_init();
    if (!curl) return result;
    int length = 0;
    char* raw = curl_easy_unescape(curl, s.data(), static_cast<int>(s.size()), &length);
    if (raw) {
        result.assign(raw, static_cast<size_t>(length));
        curl_free(raw);
    }
    curl_easy_cleanup(curl);
    return result;
}

int resolveHost(const char* host, std::vector<IpRange>& out) {
    out.clear();
    if (!host) return -1;
    struct addrinfo hints = {};
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0) return rc;
    for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
        IpRange r;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(&r.address, ai->ai_addr, sizeof(sockaddr_in));
            r.family = AF_INET;
            r.mask[0] = 0xFFFFFFFFu;
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            memcpy(&r.address, ai->ai_addr, sizeof(sockaddr_in6));
            r.family = AF_INET6;
            for (uint32_t& m : r.mask) m = 0xFFFFFFFFu;
        } else {
            continue;
        }
        out.push_back(r);
    }
    freeaddrinfo(res);
    return 0;
}

int resolveHostToTexts(const char* host, std::vector<std::string>& out) {
    out.clear();
    std::vector<IpRange> ranges;
    int rc = resolveHost(host, ranges);
    for (const IpRange& r : ranges) {
        char buf[INET6_ADDRSTRLEN] = {};
        const void* addr =
            r.family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&r.address)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&r.address)->sin6_addr);
        if (inet_ntop(static_cast<int>(r.family), addr, buf, sizeof(buf))) out.push_back(buf);
    }
    return rc;
}

bool hostInRanges(const char* host, const char* ranges) {
    if (!ranges) return false;
    std::vector<IpRange> wanted;
    std::string text(ranges);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        IpRange r;
        if (parseRange(text.substr(pos, end - pos), r)) wanted.push_back(r);
        pos = end + 1;
    }
    if (wanted.empty()) return false;
    std::vector<IpRange> resolved;
    if (resolveHost(host, resolved) != 0) return false;
    for (const IpRange& a : resolved) {
        for (const IpRange& w : wanted) {
            if (rangesAgree(a, w)) return true;
        }
    }
    return false;
}

bool isInsideNetworkLocation(const char* rules) {
    if (!rules) return false;
    if (!*rules) return true;
    std::string text(rules);
    bool anyPair = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("|,", pos);
        if (end == std::string::npos) end = text.size();
        std::string segment = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = segment.find('=');
        // A malformed segment decides nothing: it is skipped.
        if (eq == std::string::npos) continue;
        anyPair = true;
        std::string host = segment.substr(0, eq);
        std::string ranges = segment.substr(eq + 1);
        if (!hostInRanges(host.c_str(), ranges.c_str())) return false;
    }
    return anyPair;
}
