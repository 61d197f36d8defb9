#pragma once
// The texts that show new events to the console user's notifier: the
// "sie_device_changed" and "cf_threat" messages and the options that mute
// them. The sending itself is EventsLog::processNewEvents and its helpers.

#include <cstdint>
#include <string>

#include "base/EventsLog.h"

namespace kvx {

// The access state a device message carries for a device right: 1 for
// allowed (1), 2 for read-only (10), 0 for any other right.
int deviceConnectionState(uint32_t right);

// True when "dt_notifications" holds '0' at the position of the device type.
bool deviceMessagesMuted(const std::string& dtNotifications, uint32_t deviceType);

// "sie_device_changed" with the row's type, `state`, ids, serial, names,
// device type and, for a connection, "0", `mountPoint`; then "0".
std::string deviceChangedMessage(const EventRow& row, int state, const std::string& mountPoint);

// "cf_threat" with the file name, the stored file type (':' as a blank, each
// '|' a field separator), "1" for event 29 or "0", and the event data.
std::string cfThreatMessage(const EventRow& row);

}  // namespace kvx
