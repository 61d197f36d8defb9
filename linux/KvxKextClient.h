#pragma once
// The device-events client with its disk, MTP and webcam monitors. Stand-in
// until device control is written: listenForDeviceEvents() only starts the
// disk manager's monitoring, waits until cancelled and stops it again.
//
// Thread safety: cancelListenDeviceEvents() may come from any thread while
// listenForDeviceEvents() runs on the device-events thread.

#include <atomic>
#include <mutex>

#include "linux/DevicesList.h"
#include "linux/DiskDeviceManager.h"

class KvxContext;
class RightsList;

namespace kvx {

typedef void (*DeviceListCallback)(DeviceListEvent& event);

class KvxKextClient {
public:
    KvxKextClient() = default;
    KvxKextClient(const KvxKextClient&) = delete;
    KvxKextClient& operator=(const KvxKextClient&) = delete;

    void setRightsList(RightsList* rights) { m_rights = rights; }
    // Starts the disk manager's monitoring, sleeps in 250 ms steps until
    // cancelled, then stops the monitoring: 0.
    int listenForDeviceEvents(KvxContext* context, DeviceListCallback callback, DeviceListEvent* sink);
    // Ends listenForDeviceEvents(): 0.
    int cancelListenDeviceEvents();
    void disconnectAll();
    // Re-applies the rights to the connected devices (none are connected yet).
    void sendRightsList() {}

    DiskDeviceManager& diskDeviceManager() { return m_disks; }

private:
    RightsList* m_rights = nullptr;
    DiskDeviceManager m_disks;
    std::atomic<bool> m_cancel{false};
    std::mutex m_callbackMutex;
    DeviceListCallback m_callback = nullptr;
};

}  // namespace kvx
