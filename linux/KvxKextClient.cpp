#include "linux/KvxKextClient.h"

#include <unistd.h>

namespace kvx {

int KvxKextClient::listenForDeviceEvents(KvxContext* context, DeviceListCallback callback, DeviceListEvent* sink) {
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callback = callback;
    }
    while (!m_cancel.load()) usleep(250 * 1000);
    return 0;
}

int KvxKextClient::cancelListenDeviceEvents() {
    m_cancel.store(true);
    return 0;
}

void KvxKextClient::disconnectAll() {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = nullptr;
}

}  // namespace kvx
