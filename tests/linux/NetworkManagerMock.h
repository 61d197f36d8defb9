#pragma once
// NetworkManager of python3-dbusmock's template on a private system bus, as
// the device-checker tests drive it: the wireless switch and Ethernet devices
// over a named interface with a chosen driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemBus.h"

namespace kvx::test {

class NetworkManagerMock {
public:
    static constexpr const char* kService = "org.freedesktop.NetworkManager";
    static constexpr const char* kPath = "/org/freedesktop/NetworkManager";

    explicit NetworkManagerMock(PrivateSystemBus& bus) : m_bus(bus) {}

    bool start() { return m_bus.startMock(kService, {"--template", "networkmanager"}); }
    // One dbus-send to the service; a failure is a test failure.
    std::string call(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--dest=" + std::string(kService)};
        all.insert(all.end(), args.begin(), args.end());
        std::string reply;
        EXPECT_EQ(m_bus.send(all, &reply), 0) << reply;
        return reply;
    }
    bool wireless() {
        return call({kPath, "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.NetworkManager",
                     "string:WirelessEnabled"})
                   .find("boolean true") != std::string::npos;
    }
    void setWireless(bool on) {
        call({kPath, "org.freedesktop.DBus.Properties.Set", "string:org.freedesktop.NetworkManager",
              "string:WirelessEnabled", std::string("variant:boolean:") + (on ? "true" : "false")});
    }
    // A device `id` over `interface` whose driver is `driver`.
    void addDevice(const std::string& id, const std::string& interface, const std::string& driver) {
        call({kPath, "org.freedesktop.DBus.Mock.AddEthernetDevice", "string:" + id, "string:" + interface,
              "uint32:100"});
        call({std::string(kPath) + "/Devices/" + id, "org.freedesktop.DBus.Properties.Set",
              "string:org.freedesktop.NetworkManager.Device", "string:Driver", "variant:string:" + driver});
    }

private:
    PrivateSystemBus& m_bus;
};

}  // namespace kvx::test
