#include "base/NetDlpEventProcessor.h"

#include "util/Logger.h"

namespace kvx {

const char* netdlpEventName(uint32_t type) {
    switch (type) {
        case NetdlpEventData::InitializeEvent:
            return "InitializeEvent";
        case NetdlpEventData::UnloadEvent:
            return "UnloadEvent";
        case NetdlpEventData::LoadPolicyEvent:
            return "LoadPolicyEvent";
        case NetdlpEventData::NetworkInterfacesChangeEvent:
            return "NetworkInterfacesChangeEvent";
        default:
            return "UndefinedEvent";
    }
}

NetDlpEventProcessor::NetDlpEventProcessor(ScannerConfig& config, int activationCount, int deactivationCount,
                                           const std::string& policyLists)
    : m_config(&config),
      m_activationCount(activationCount),
      m_deactivationCount(deactivationCount),
      m_policyLists(policyLists) {}

void NetDlpEventProcessor::operator()(const NetdlpEventData& event) {
    KVX_LOG_INFO("NetDlpEventProcessor, event: '%s', activation: %d, deactivation: %d", netdlpEventName(event.type),
                 m_activationCount, m_deactivationCount);
}

}  // namespace kvx
