#pragma once
// The network-DLP events and the processor that runs them on the network-DLP
// event queue. The processor is a stand-in until network DLP is written: it
// logs each event and changes nothing.

#include <json/value.h>

#include <cstdint>
#include <string>

#include "base/EventQueue.h"

class ScannerConfig;

namespace kvx {

struct NetdlpEventData {
    enum Type : uint32_t {
        UndefinedEvent = 0,
        InitializeEvent = 1,
        UnloadEvent = 2,
        LoadPolicyEvent = 3,
        NetworkInterfacesChangeEvent = 4,
    };

    NetdlpEventData() = default;
    explicit NetdlpEventData(uint32_t eventType) : type(eventType) {}

    uint32_t type = UndefinedEvent;
    Json::Value data;  // null for every event posted today
};

// "InitializeEvent" ... "NetworkInterfacesChangeEvent", or "UndefinedEvent".
const char* netdlpEventName(uint32_t type);

class NetDlpEventProcessor {
public:
    NetDlpEventProcessor(ScannerConfig& config, int activationCount, int deactivationCount,
                         const std::string& policyLists);

    void operator()(const NetdlpEventData& event);

private:
    ScannerConfig* m_config;
    int m_activationCount;
    int m_deactivationCount;
    std::string m_policyLists;
    bool m_active = false;
};

typedef EventQueue<NetdlpEventData, NetDlpEventProcessor, 300ul> NetdlpEventQueue;

}  // namespace kvx
