#pragma once
// Text helpers of network DLP and device control: substring tests, proxy
// tools, User-Agent recognition, block-reason names, URL escaping, host
// resolution and the network-location test. Reentrant; no logging.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

bool containsText(const std::string& s, const char* text);
bool startsWithText(const std::string& s, const char* text);

std::vector<std::string> getProxyToolNames();
// Equal to a proxy-tool name, ignoring ASCII case.
bool isProxyToolName(const std::string& processName);

// The client application behind a User-Agent (process name used by the
// application rules), else `defaultName` (or "" without one).
std::string browserFromUserAgent(const char* userAgent, const char* defaultName);
bool isMailClientUserAgent(const std::string& userAgent);
std::string blockReasonPolicyName(const std::string& blockReason);

// Percent-encoding through libcurl; empty on failure.
std::string urlEscape(const std::string& s);
// Decoded bytes (NUL bytes kept); empty on failure.
std::string urlUnescape(const std::string& s);

// One address or address range.
struct IpRange {
    uint32_t family = 0;  // AF_INET or AF_INET6
    sockaddr_storage address{};
    uint32_t mask[4] = {0, 0, 0, 0};  // host order, most significant first; IPv4 uses mask[0]
};

// All IPv4/IPv6 results of getaddrinfo, in order, with all-ones masks.
// Returns 0, the getaddrinfo error code, or -1 without a host.
int resolveHost(const char* host, std::vector<IpRange>& out);
int resolveHostToTexts(const char* host, std::vector<std::string>& out);

// Does `host` resolve into one of the ';'-separated ranges ("addr[/prefix]")?
bool hostInRanges(const char* host, const char* ranges);

// Rule text "host=ranges" pairs separated by '|' or ','. True when every pair
// passes hostInRanges; an empty text is true, no text false. Segments
// without '=' are skipped; a text without any pair is false.
bool isInsideNetworkLocation(const char* rules);
