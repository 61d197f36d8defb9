#pragma once
// Server replies written by hand, and targets of a reply that record what
// was asked of them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "LogCapture.h"
#include "TestUtil.h"
#include "base/Reprovision.h"
#include "base/soap/SoapAdapter.h"
#include "util/Logger.h"

namespace kvx::test {

// "<item><key>K</key><value>V</value></item>"; `value` is XML text.
inline std::string kv(const std::string& key, const std::string& value) {
    return "<item><key>" + key + "</key><value>" + value + "</value></item>";
}
// An item without a value element.
inline std::string keyOnly(const std::string& key) {
    return "<item><key>" + key + "</key></item>";
}
// "<item>X</item>" per entry.
inline std::string entries(const std::vector<std::string>& xml) {
    std::string out;
    for (const std::string& x : xml) out += "<item>" + x + "</item>";
    return out;
}

// A complete SOAP reply whose return map holds `items`.
inline std::string replyEnvelope(const std::string& method, const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
           "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns1=\"urn:kvx\"><env:Body><ns1:" +
           method + "Response><return>" + items + "</return></ns1:" + method + "Response></env:Body></env:Envelope>";
}

// A JSON value as compact text.
inline std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// A rule of the mock management server: requests whose SOAP method is
// `method` get the reply envelope of `items` (`times` > 0: that many times).
inline std::string soapRule(const std::string& method, const std::string& items, int times = 0) {
    Json::Value rule(Json::objectValue);
    rule["soap_method"] = method;
    if (times > 0) rule["times"] = times;
    rule["reply"]["body"] = replyEnvelope(method, items);
    rule["reply"]["content_type"] = "application/soap+xml; charset=utf-8";
    return jsonText(rule);
}

// A rule answering `method` with a status and a body of that content type.
inline std::string statusRule(const std::string& method, int status, const std::string& body = "",
                              const std::string& contentType = "application/soap+xml", int times = 0) {
    Json::Value rule(Json::objectValue);
    rule["soap_method"] = method;
    if (times > 0) rule["times"] = times;
    rule["reply"]["status"] = status;
    rule["reply"]["body"] = body;
    rule["reply"]["content_type"] = contentType;
    return jsonText(rule);
}

// A parsed reply kept together with its text.
struct ParsedReply {
    explicit ParsedReply(const std::string& replyText) : text(replyText), soap("m", replyText) {}
    const TiXmlElement* map(const std::string& method) const { return soap.getResponseReturn(method); }
    std::string text;
    SoapAdapter soap;
};

// Every call as one line, in order: "name" or "name:argument".
class RecordingTargets : public ServerReplyTargets {
public:
    bool replaceRights(const std::vector<RightItem>& list, bool save) override {
        rights = list;
        calls.push_back("replaceRights:" + std::to_string(list.size()) + (save ? ":save" : ""));
        return rightsSaveResult;
    }
    void resendRightsList() override { calls.push_back("resendRightsList"); }
    void revokeOfflinePasswords(const std::string& codes) override { calls.push_back("revoke:" + codes); }
    void replaceFileWhiteList(const std::vector<std::pair<std::string, std::string>>& items) override {
        std::string call = "replaceWhiteList";
        for (const auto& [name, data] : items) call += ":" + name + "=" + data;
        calls.push_back(call);
    }
    bool saveFileWhiteList() override {
        calls.push_back("saveWhiteList");
        return whiteListSaveResult;
    }
    bool loadScannerConfig(const std::string& path) override {
        calls.push_back("loadScannerConfig:" + path.substr(path.rfind('/') + 1));
        return true;
    }
    void clearScanCache() override { calls.push_back("clearScanCache"); }
    void postLoadPolicyEvent() override { calls.push_back("postLoadPolicyEvent"); }
    void sendCustomNotifications() override { calls.push_back("sendCustomNotifications"); }
    void buildTimePolSchedule() override { calls.push_back("buildTimePolSchedule"); }
    void setEventLogFilters(const std::string& filter) override { calls.push_back("setEventLogFilters:" + filter); }
    void updateScanJobManager(const std::string&, const std::string& policyHash, bool applyActions) override {
        calls.push_back("updateScanJobManager:" + policyHash + (applyActions ? ":actions" : ""));
    }
    bool notify(const std::string& message) override {
        calls.push_back("notify:" + message);
        return true;
    }

    // The calls whose line begins with `prefix`.
    std::vector<std::string> named(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }

    std::vector<std::string> calls;
    std::vector<RightItem> rights;
    bool rightsSaveResult = true;
    bool whiteListSaveResult = true;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline size_t fileCount(const std::string& folder) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
}

// Lowers the largest file this process may write for the life of the object;
// writes beyond it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_handler);
    }

private:
    struct rlimit m_saved;
    sighandler_t m_handler;
};

// A loopback port that is bound but not listening: connections are refused.
class RefusingPort {
public:
    RefusingPort() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), len);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace kvx::test
