#include "base/RequestManipulator.h"

#include <cstdlib>

#include "base/KvxServerClient.h"
#include "util/Logger.h"

RequestManipulator::RequestManipulator(const std::string& jsonUrl, const char* stepName, KvxServerClient* client)
    : m_client(client), m_savedPort(client->port()), m_savedUrl(client->url()) {
    std::string scheme = "https";
    std::string host;
    std::string path;
    int64_t port = m_savedPort;

    size_t hostStart = 0;
    size_t schemeEnd = jsonUrl.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = jsonUrl.substr(0, schemeEnd);
        hostStart = schemeEnd + 3;
    }
    size_t stop = jsonUrl.find_first_of("/:", hostStart);
    if (stop == std::string::npos) {
        host = jsonUrl.substr(hostStart);
        path = "logApi";
    } else {
        host = jsonUrl.substr(hostStart, stop - hostStart);
        if (jsonUrl[stop] == ':') {
            port = strtol(jsonUrl.c_str() + stop + 1, nullptr, 10);
            size_t slash = jsonUrl.find('/', stop + 1);
            path = slash == std::string::npos ? std::string("logApi") : jsonUrl.substr(slash + 1);
        } else {
            path = jsonUrl.substr(stop + 1);
        }
    }
    if (stepName) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += stepName;
    }
    if (host.empty()) {
        KVX_LOG_ERROR("Failed to parse log URL: '%s'", jsonUrl.c_str());
        return;
    }
    m_client->setUrl(scheme + "://" + host + "/" + path);
    m_client->setPort(port);
    m_valid = true;
}

RequestManipulator::~RequestManipulator() {
    m_client->setUrl(m_savedUrl);
    m_client->setPort(m_savedPort);
}
