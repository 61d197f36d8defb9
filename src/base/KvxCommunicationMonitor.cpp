#include "base/KvxCommunicationMonitor.h"

#include "base/KvxContext.h"
#include "util/Logger.h"

namespace kvx {

namespace {
constexpr const char* kProxyKey = "https_proxy";
}

void KvxCommunicationMonitor::onRequestCompleted(uint32_t, int64_t) {}

void KvxCommunicationMonitor::kvxSrvClientCallback(SrvClientCallbackData& data) {
    switch (data.kind) {
        case SrvClientCallbackData::LOAD_PROXY:
            m_context->optionsStore.getOptionString(kProxyKey, data.text, "");
            break;
        case SrvClientCallbackData::SAVE_PROXY:
            KVX_LOG_DEBUG("Saving proxy info: %s", data.text.c_str());
            m_context->optionsStore.setOptionString(kProxyKey, data.text, false);
            break;
        default:
            break;
    }
}

}  // namespace kvx
