#pragma once
// What the management-server client tells its owner and asks of it: the
// outcome of every request, and loading and saving the remembered proxy. The
// client knows nothing of the options store; the daemon implements this with
// kvx::KvxCommunicationMonitor. Called on whichever thread runs the request.

#include <cstdint>
#include <string>

namespace kvx {

// The record of kvxSrvClientCallback.
struct SrvClientCallbackData {
    enum Kind : uint32_t {
        LOAD_PROXY = 0,  // the monitor fills `text` with the remembered proxy
        SAVE_PROXY = 1,  // the client gives the proxy text to remember
    };
    uint32_t kind = LOAD_PROXY;
    std::string text;  // "host:port", or empty for none
};

class CommunicationMonitor {
public:
    virtual ~CommunicationMonitor() = default;
    // After every request, successful or not: the libcurl result and the
    // HTTP status the client recorded.
    virtual void onRequestCompleted(uint32_t curlResult, int64_t httpStatus) = 0;
    virtual void kvxSrvClientCallback(SrvClientCallbackData& data) = 0;
};

}  // namespace kvx
