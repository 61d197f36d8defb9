#pragma once
// C++ side of tests/tools/mock_management_server.py and connect_proxy.py:
// each runs as a child process for the lifetime of the object (through
// HttpsTestServer), on 127.0.0.1 only. See tests/tools/README.md.

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/HttpsTestServer.h"

namespace kvx::test {

inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes `text` to `path` through a temporary file and a rename, so that a
// reader never sees half of it.
inline void writeTextFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp);
}

// The records of a JSON-lines file another process may be appending to: a
// last line without its line feed is still being written and is left out.
inline std::vector<Json::Value> readJsonLines(const std::string& path) {
    std::vector<Json::Value> result;
    std::string text = readTextFile(path);
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream in(text);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Json::Value value;
        std::string errors;
        std::istringstream stream(line);
        if (!Json::parseFromStream(builder, stream, &value, &errors)) throw std::runtime_error("bad record: " + line);
        result.push_back(value);
    }
    return result;
}

// One request as the mock server received it.
struct RecordedRequest {
    std::string method;      // "POST"
    std::string path;        // "/ws/webservice.php"
    std::string body;        // the body (UTF-8 text; invalid bytes replaced)
    std::string soapMethod;  // local name of the element under the SOAP body, or ""
    std::string clientCert;  // common name of the verified client certificate, or ""
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (case-insensitive), or "".
    std::string header(const std::string& name) const {
        for (const auto& h : headers) {
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        }
        return std::string();
    }
};

// A TCP port of 127.0.0.1 held for the object's life: listening (connections
// complete and wait unanswered in the backlog) or only bound (connections
// are refused).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && listen(m_fd, 4) != 0)) {
            if (m_fd >= 0) close(m_fd);
            throw std::runtime_error("cannot bind a loopback port");
        }
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackPort() { close(m_fd); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    int port() const { return m_port; }
    std::string text() const { return std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

class MockManagementServer {
public:
    enum class ClientCert { None, Optional, Required };

    // `stateDir` receives the test CA, the client bundle, the script and the
    // request records.
    explicit MockManagementServer(const std::string& stateDir, ClientCert mode = ClientCert::Optional)
        : m_stateDir(stateDir) {
        const char* modeText = mode == ClientCert::None       ? "none"
                               : mode == ClientCert::Required ? "required"
                                                              : "optional";
        m_server.reset(new HttpsTestServer(stateDir, stateDir,
                                           std::string(KVX_SOURCE_DIR) + "/tests/tools/mock_management_server.py",
                                           {"--client-cert", modeText}));
    }

    int port() const { return m_server->port(); }
    // The CA that signed the server's certificate and the client bundle.
    std::string caFile() const { return m_server->caFile(); }
    // PEM file with the client certificate and its enciphered key.
    std::string clientBundleFile() const { return m_stateDir + "/client_bundle.pem"; }
    std::string clientBundleBase64() const { return readTextFile(m_stateDir + "/client_bundle.b64"); }
    std::string clientBundlePassPhrase() const { return readTextFile(m_stateDir + "/client.pass"); }

    // Replaces the script: the JSON text {"rules": [...]} of the README.
    void setScript(const std::string& json) { writeTextFileAtomically(m_stateDir + "/script.json", json); }
    // A script of these rules (each a JSON object text).
    void setRules(const std::vector<std::string>& rules) {
        std::string text = "{\"rules\": [";
        for (size_t i = 0; i < rules.size(); ++i) text += (i ? ",\n" : "\n") + rules[i];
        setScript(text + "\n]}");
    }

    // Every request received since the start or the last clearRequests(),
    // in order. A request is recorded before it is answered.
    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> result;
        for (const Json::Value& v : readJsonLines(m_stateDir + "/requests.jsonl")) {
            RecordedRequest r;
            r.method = v["method"].asString();
            r.path = v["path"].asString();
            r.body = v["body"].asString();
            r.soapMethod = v["soap_method"].asString();
            r.clientCert = v["client_cert"].asString();
            for (const Json::Value& h : v["headers"]) r.headers.emplace_back(h[0].asString(), h[1].asString());
            result.push_back(r);
        }
        return result;
    }
    void clearRequests() { unlink((m_stateDir + "/requests.jsonl").c_str()); }

    // How each streamed body ("stream" replies) ended, in order.
    struct StreamEnd {
        std::string path;
        uint64_t size = 0;
        uint64_t sent = 0;      // body bytes the connection took
        bool complete = false;  // false: the client hung up first
    };
    std::vector<StreamEnd> streams() const {
        std::vector<StreamEnd> result;
        for (const Json::Value& v : readJsonLines(m_stateDir + "/streams.jsonl")) {
            result.push_back(
                {v["path"].asString(), v["size"].asUInt64(), v["sent"].asUInt64(), v["complete"].asBool()});
        }
        return result;
    }

private:
    std::string m_stateDir;
    std::unique_ptr<HttpsTestServer> m_server;
};

// The CONNECT proxy. Options: {"--target", "PORT"} tunnels every CONNECT to
// that port of 127.0.0.1; {"--auth", "user:password"} demands Basic
// credentials; {"--refuse", "403"} refuses every CONNECT with that status.
class ConnectProxy {
public:
    ConnectProxy(const std::string& stateDir, const std::vector<std::string>& options) : m_stateDir(stateDir) {
        m_server.reset(new HttpsTestServer(stateDir, stateDir,
                                           std::string(KVX_SOURCE_DIR) + "/tests/tools/connect_proxy.py", options));
    }
    int port() const { return m_server->port(); }

    struct Connect {
        std::string target;              // "host:port" of the CONNECT line
        std::string proxyAuthorization;  // the header, or ""
    };
    std::vector<Connect> connects() const {
        std::vector<Connect> result;
        for (const Json::Value& v : readJsonLines(m_stateDir + "/connects.jsonl")) {
            result.push_back({v["target"].asString(), v["proxy_authorization"].asString()});
        }
        return result;
    }

private:
    std::string m_stateDir;
    std::unique_ptr<HttpsTestServer> m_server;
};

}  // namespace kvx::test
