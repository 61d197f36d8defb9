#pragma once
// Enrolment of the computer with the management server, on the
// server-communication thread:
//  1. "GetServerInfo" (JSON) asks the management console which web-service
//     server and port to use ("ws_server_mmc"/"ws_port_mmc", or "ws_server"/
//     "ws_port", under "ws_register_mmc"); a usable answer rewrites
//     "ws_server"/"ws_port";
//  2. "Register" (SOAP, under "ws_register") returns the client certificate
//     and its pass phrase, which are stored and put in use;
//  3. afterwards the client's path is "ws_command".
// A stored certificate is replaced only once a new one is stored: a failed
// or interrupted registration leaves the old certificate on disk and in use.
// "Connected" (SOAP) reports the devices attached at the moment.

#include <cstdio>
#include <string>

#include "base/soap/SoapAdapter.h"

class KvxContext;
class OptionsStore;
class TiXmlElement;

// True when the computer is registered and the new certificate is stored and
// in use by the context's server client.
bool kvxRegisterComputer(KvxContext& context);

class RegisterComputer {
public:
    // Sends "Connected" with one item per connected device of the context's
    // device list (the list's mutex is held while the body is built). True
    // when the reply parsed as XML; the HTTP status is not judged.
    static bool sendConnectedDevices(KvxContext& context);

    // "DepartmentCode", or when that is empty "department.code" (default
    // "defdep").
    static void getDepartmentCode(OptionsStore& options, std::string& out);

    // One "item" of the "Connected" request under `request`: User,
    // DeviceType (decimal), vid and pid (lower-case hex, '|', name), SerialNo,
    // DeviceSize "0", FriendlyName (vendor, blank, product).
    template <typename Device>
    static void addDeviceItem(SoapAdapter& soap, TiXmlElement* request, const Device& device, const std::string& user) {
        char number[32];
        TiXmlElement* item = soap.addElement("item", nullptr, request);
        soap.addElement("User", user.c_str(), item);
        snprintf(number, sizeof(number), "%d", static_cast<int>(device.getDeviceType()));
        soap.addElement("DeviceType", number, item);
        snprintf(number, sizeof(number), "%x|", static_cast<unsigned>(device.getVendorId()));
        soap.addElement("vid", (number + std::string(device.getVendorName())).c_str(), item);
        snprintf(number, sizeof(number), "%x|", static_cast<unsigned>(device.getProductId()));
        soap.addElement("pid", (number + std::string(device.getProductName())).c_str(), item);
        soap.addElement("SerialNo", std::string(device.getSerialNumber()).c_str(), item);
        soap.addElement("DeviceSize", "0", item);
        soap.addElement("FriendlyName",
                        (std::string(device.getVendorName()) + " " + std::string(device.getProductName())).c_str(),
                        item);
    }
};
