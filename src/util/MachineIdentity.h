#pragma once
// Names of the computer that do not depend on its host name or addresses.
// Both read the system anew on every call; an empty text means "not known".
// Nothing is logged; both may run on any thread.

#include <string>

// The D-Bus machine id in upper case (32 hex digits on a normal system).
std::string getMachineId();

// The firmware's system serial number from "dmidecode -s
// system-serial-number" (run by its path, no shell; root needed): the first
// output line without trailing white space. Empty when the program is
// missing or fails, or prints nothing, "None" or "0".
std::string getSystemSerial(const std::string& dmidecodePath = "/usr/sbin/dmidecode");
