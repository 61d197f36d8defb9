#pragma once
// Requests of the interception proxy for the daemon's end-to-end tests: the
// text kvx_ipc_probe sends ("netdlp auth_req", the X-KVX-TransferInfo line,
// headers, a blank line, the body), the answer to a blocked upload, and a
// content policy that blocks card numbers in uploads.

#include <string>
#include <vector>

#include "dlp/cap/policy/PolicyReplyBuilder.h"

namespace kvx::test {

// The probe's argument for a request text (it reads \r, \n and \\ back).
inline std::string probeText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The proxy's transfer description of a POST by `exe`.
inline std::string info(const std::string& host, const std::string& uri, const std::string& exe) {
    return "{\"http_host\":\"" + host + "\",\"http_method\":\"POST\",\"http_uri\":\"" + uri +
           "\",\"lproc\":{\"exec_path\":\"" + exe + "\"}}";
}

// The whole request text.
inline std::string proxyRequestText(const std::string& transferInfo, const std::vector<std::string>& headers,
                                    const std::string& body) {
    std::string text = "netdlp auth_req\r\nX-KVX-TransferInfo: " + transferInfo + "\r\n";
    for (const std::string& h : headers) text += h + "\r\n";
    return text + "\r\n" + body;
}

// The daemon's answer to an upload it blocks.
inline constexpr char kBlock[] = "{\"auth_code\":1}";

// Blocks Visa card numbers uploaded by Firefox and Outlook.
inline reply::Node cardPolicy() {
    using reply::map;
    using reply::text;
    std::vector<reply::Node> apps;
    for (const char* app : {"firefox", "Outlook"}) apps.push_back(map({{"code", text(app)}, {"channel", text("2")}}));
    return reply::policy({{"policy-action", text("1")},
                          {"app-list-channel", reply::list(apps)},
                          {"content", map({{"credit-card", map({{"visa", text("1")}})}})}});
}

}  // namespace kvx::test
