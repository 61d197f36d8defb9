#include "base/ProxyInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/NetworkProbes.h"
#include "crypt/StoredValueCipher.h"
#include "util/Logger.h"

bool ProxyInfo::fromString(const std::string& text) {
    if (std::count(text.begin(), text.end(), ':') != 1) {
        KVX_LOG_ERROR("Invalid proxy string: %s", text.c_str());
        m_valid = false;
        return false;
    }
    m_valid = true;
    size_t colon = text.find(':');
    m_host = text.substr(0, colon);
    if (m_host.size() < 2) {
        KVX_LOG_ERROR("Invalid proxy string (server): %s", text.c_str());
        m_valid = false;
        return false;
    }
    long port = strtol(text.c_str() + colon + 1, nullptr, 10);
    // A negative port or one past 65535 is as unusable as 0.
    m_port = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
    if (m_port == 0) {
        KVX_LOG_ERROR("Invalid proxy string (port): %s", text.c_str());
        m_valid = false;
        return false;
    }
    KVX_LOG_DEBUG("Proxy configuration is %s:%d", m_host.c_str(), m_port);
    return true;
}

bool ProxyInfo::isProxyReachable() const {
    if (m_host.empty()) return false;
    std::string port = std::to_string(m_port);
    int fd = -1;
    if (connectWithTimeout(m_host.c_str(), port.c_str(), &fd) != 0) {
        KVX_LOG_INFO("Can't connect to the proxy server: %s:%s", m_host.c_str(), port.c_str());
        return false;
    }
    close(fd);
    return true;
}

bool ProxyInfo::loadProxySettings() {
    if (!isProxyReachable()) {
        KVX_LOG_DEBUG("Proxy server is not reachable.");
        m_valid = false;
        return false;
    }
    if (m_hasCredentials) return m_valid;
    m_valid = true;
    return true;
}

void ProxyInfo::toString(std::string& out) const {
    out.clear();
    if (!m_valid) return;
    out = m_host + ":" + std::to_string(m_port) + ":" + m_user + ":" + EncryptStoredString(m_password);
}

void ProxyInfo::setCredentials(const std::string& user, const std::string& password) {
    m_user = user;
    m_password = password;
    m_hasCredentials = true;
}
