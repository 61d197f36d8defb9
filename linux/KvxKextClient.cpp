#include "linux/KvxKextClient.h"

#include <unistd.h>

namespace kvx {

int KvxKextClient::listenForDeviceEvents(KvxContext* context, DeviceListCallback callback, DeviceListEvent* sink) {
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callback = callback;
    }
    if (!m_cancel.load()) m_disks.StartMonitoring();
    while (!m_cancel.load()) usleep(250 * 1000);
    m_disks.StopMonitoring();
    return 0;
}

int KvxKextClient::cancelListenDeviceEvents() {
    m_cancel.store(true);
    m_disks.InterruptStart();
    return 0;
}

void KvxKextClient::disconnectAll() {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = nullptr;
}

}  // namespace kvx
