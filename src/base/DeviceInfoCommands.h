#pragma once
// The notifier's client dialog: the devices the agent knows ("GET:LISTALL")
// and the agent's identity, contact and display settings
// ("GET:SYSTEMINFO"). Both read live state and change nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "linux/KvxDevice.h"

class DevicesList;
class OptionsStore;
class RightsList;
class ScannerConfig;

namespace DeviceInfoCommands {

// One listed device: a copy of its record and its mount points, taken under
// the device list's lock, and its access right.
struct DeviceLine {
    KvxDevice device;
    std::vector<std::string> mountPoints;
    int32_t right = 0;
};

// Connected devices first, then by last-connection text, most recent first;
// all connected devices and at most 10 disconnected ones are kept.
void selectListedDevices(std::vector<KvxDevice*>& devices);

// The devices to list, copied under the list's lock; their rights are asked
// of the rights list after the lock is released.
std::vector<DeviceLine> listedDevices(DevicesList& devices, RightsList& rights);

// One line of 23 TAB-separated fields per device, numbered from 1.
std::string formatDeviceLines(const std::vector<DeviceLine>& lines);

// The reply of "GET:LISTALL" (empty without devices).
std::string listAll(DevicesList& devices, RightsList& rights);

// The reply of "GET:SYSTEMINFO": 24 lines of name TAB value, each ended by
// one line feed.
std::string systemInfo(OptionsStore& options, ScannerConfig& config);

}  // namespace DeviceInfoCommands
