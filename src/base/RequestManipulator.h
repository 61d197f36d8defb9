#pragma once
// Points a KvxServerClient at the second, JSON service (the option
// "alternativeLogUrl") for the length of one request: the constructor
// redirects the client, the destructor always puts its URL and port back.
//
// URL form: [scheme "://"] host [":" port] ["/" path]. The scheme defaults to
// "https", the port to the client's, the path to "logApi" when no '/' follows
// the host (or the port). The step name, when given, is appended to the path
// after a '/'. Only an empty host is refused (isValid() false; the client is
// left as it was). Use it on the client's own thread, and use the client for
// nothing else while the object lives.

#include <cstdint>
#include <string>

class KvxServerClient;

class RequestManipulator {
public:
    // `stepName` may be null.
    RequestManipulator(const std::string& jsonUrl, const char* stepName, KvxServerClient* client);
    ~RequestManipulator();
    RequestManipulator(const RequestManipulator&) = delete;
    RequestManipulator& operator=(const RequestManipulator&) = delete;

    bool isValid() const { return m_valid; }

private:
    bool m_valid = false;
    KvxServerClient* m_client;
    int64_t m_savedPort;
    std::string m_savedUrl;
};
