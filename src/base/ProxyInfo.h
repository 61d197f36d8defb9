#pragma once
// An HTTP proxy given as "host:port", with its reachability probe. The
// management-server client makes one from the saved proxy text after a
// failed request and sends through it while it is valid. A plain value,
// used by one thread.

#include <string>

class ProxyInfo {
public:
    ProxyInfo() = default;

    // Parses "host:port": exactly one ':', a host of at least two
    // characters, a port whose leading decimal number is not 0 (trailing
    // non-digits are ignored) in 1..65535. Sets host, port and the valid flag; false and
    // invalid on any other form (a scheme or user information included).
    bool fromString(const std::string& text);
    // TCP connection test to host:port (15 s connect time-out); an empty
    // host is false without touching the network.
    bool isProxyReachable() const;
    // Probes the proxy: unreachable makes it invalid (false); reachable
    // without credentials makes it valid (true); reachable with credentials
    // leaves the flag as it is.
    bool loadProxySettings();
    // Stored form "host:port:user:" + the password enciphered with the
    // stored-value cipher (base64); empty when not valid.
    void toString(std::string& out) const;

    // User and password for the proxy's Basic/any authentication.
    void setCredentials(const std::string& user, const std::string& password);

    int port() const { return m_port; }
    const std::string& host() const { return m_host; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    bool isValid() const { return m_valid; }
    bool hasCredentials() const { return m_hasCredentials; }

private:
    int m_port = -1;
    std::string m_host;
    std::string m_user;
    std::string m_password;
    bool m_valid = false;
    bool m_hasCredentials = false;
};
