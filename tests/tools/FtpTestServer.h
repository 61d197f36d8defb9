#pragma once
// Runs tests/tools/ftp_test_server.py (pyftpdlib) on 127.0.0.1 for the
// lifetime of the object, serving a private folder; see that script for its
// options (logins, TLS, a slow or silent server).

#include <dirent.h>
#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "tools/HttpsTestServer.h"

namespace kvx::test {

class FtpServer {
public:
    explicit FtpServer(const std::vector<std::string>& args = {})
        : m_process(m_state.path(), m_root.path(), std::string(KVX_SOURCE_DIR) + "/tests/tools/ftp_test_server.py",
                    args) {}

    // "ftp://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const {
        return "ftp://127.0.0.1:" + std::to_string(m_process.port()) + path;
    }
    int port() const { return m_process.port(); }
    std::string caFile() const { return m_state.file("ca.pem"); }
    // The path of a file uploaded under `name`.
    std::string served(const std::string& name) const { return m_root.file(name); }
    // The names of the files uploaded to the served folder itself.
    std::vector<std::string> servedNames() const {
        std::vector<std::string> names;
        DIR* dir = opendir(m_root.path().c_str());
        if (!dir) return names;
        while (struct dirent* entry = readdir(dir)) {
            if (entry->d_type == DT_REG) names.push_back(entry->d_name);
        }
        closedir(dir);
        return names;
    }

    // The commands received, in order, each with whether TLS protected it.
    std::vector<std::pair<std::string, bool>> commands() const {
        std::vector<std::pair<std::string, bool>> result;
        std::ifstream in(m_state.file("commands.jsonl"));
        std::string line;
        Json::CharReaderBuilder builder;
        while (std::getline(in, line)) {
            Json::Value value;
            std::string errors;
            std::istringstream stream(line);
            if (Json::parseFromStream(builder, stream, &value, &errors)) {
                result.emplace_back(value["cmd"].asString(), value["tls"].asBool());
            }
        }
        return result;
    }
    bool received(const std::string& command) const {
        for (const auto& c : commands()) {
            if (c.first == command) return true;
        }
        return false;
    }

private:
    TempDir m_state;
    TempDir m_root;
    HttpsTestServer m_process;
};

}  // namespace kvx::test
