#include "base/RegisterComputer.h"

#include <json/json.h>
#include <limits.h>
#include <stdlib.h>
#include <tinyxml.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <sstream>

#include "base/KvxContext.h"
#include "base/Network.h"
#include "linux/KvxDevice.h"
#include "util/Logger.h"
#include "util/MachineIdentity.h"
#include "util/NestingGuard.h"

namespace {

constexpr int kRequestTimeoutSeconds = 30;
const char* const kHashOptions[] = {"cf_hash",       "hash_qlogs", "hash_rights",
                                    "hash_settings", "hash_wlist", "hash_network_share_whitelist"};

// What both requests say about this computer.
struct ComputerIdentity {
    std::string name;
    std::string ip;
    std::string mac;
    std::string workgroup;
    std::string domain;
    std::string userCode;
    std::string machineUuid;
    std::string serialNumber;
};

ComputerIdentity readIdentity(OptionsStore& options) {
    ComputerIdentity id;
    Network network;
    UserIdentity user;
    std::string ips;
    network.getCachedComputerName(options, id.name, true);
    network.getComputerIps(options, id.ip, ips);
    network.getComputerMac(options, id.mac);
    network.getGroupDomain(user, options, id.workgroup, id.domain);
    RegisterComputer::getDepartmentCode(options, id.userCode);
    id.machineUuid = getMachineId();
    id.serialNumber = getSystemSerial();
    return id;
}

std::string serverInfoBody(const ComputerIdentity& id) {
    Json::Value body(Json::objectValue);
    body["machine_name"] = id.name;
    body["Ip"] = id.ip;
    body["Mac"] = id.mac;
    body["Workgroup"] = id.workgroup;
    body["Domain"] = id.domain;
    body["UserCode"] = id.userCode;
    if (!id.machineUuid.empty()) body["MachineUUID"] = id.machineUuid;
    if (!id.serialNumber.empty()) body["SerialNumber"] = id.serialNumber;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, body);
}

// A member read as text: strings and numbers as they are, anything else as
// absent.
std::string memberText(const Json::Value& reply, const char* name, const char* defaultValue) {
    const Json::Value& v = reply[name];
    if (v.isString() || v.isNumeric()) return v.asString();
    return defaultValue;
}

// The console's answer: the web-service address (ip, port), or false when the
// exchange failed or named no usable address.
bool getServerInfoMMC(KvxContext& context, const ComputerIdentity& id, std::string& ip, long& port) {
    OptionsStore& options = context.optionsStore;
    KvxServerClient& client = *context.serverClient;
    std::string path, server;
    if (!options.getOptionString("ws_register_mmc", path, "client.php/wsf")) {
        KVX_LOG_DEBUG("Using the default register path for management console.");
    }
    options.getOptionString("ws_server_mmc", server, "");
    if (server.empty()) options.getOptionString("ws_server", server, "");
    int consolePort = options.getOptionInt("ws_port_mmc", 0);
    if (consolePort == 0) consolePort = options.getOptionInt("ws_port", 443);
    client.setServer(server, consolePort);
    client.setPath(path);

    std::string reply;
    long status = 0;
    bool ok = client.sendRequest("GetServerInfo", serverInfoBody(id), reply, &status, kRequestTimeoutSeconds, true);
    if (!ok || status != 200) {
        KVX_LOG_ERROR("HTTP code %ld, not 200 ignoring reply", status);
        KVX_LOG_ERROR("Computer communication failed with MMC");
        return false;
    }
    Json::Value parsed;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream stream(reply);
    if (!nesting::jsonNestingAllowed(reply, "GetServerInfo reply") ||
        !Json::parseFromStream(reader, stream, &parsed, &errors) || !parsed.isObject()) {
        KVX_LOG_ERROR("ERROR: parse response from kvx server");
        KVX_LOG_ERROR("Computer communication failed with MMC");
        return false;
    }
    std::string ipText = memberText(parsed, "ip", "");
    std::string portText = memberText(parsed, "port", "443");
    long portNumber = strtol(portText.c_str(), nullptr, 10);
    // An answer without an address would send every later request nowhere.
    if (ipText.empty() || portNumber < 1 || portNumber > 65535) {
        KVX_LOG_ERROR("GetServerInfo response names no server: IP: '%s', port: '%s'", ipText.c_str(), portText.c_str());
        KVX_LOG_ERROR("Computer communication failed with MMC");
        return false;
    }
    KVX_LOG_INFO("Successfully parsed GetServerInfo response. Result IP: '%s', port: '%s' ", ipText.c_str(),
                 portText.c_str());
    std::string text;
    if (!options.getOptionString("ws_server_mmc", text, "") || text.empty()) {
        options.getOptionString("ws_server", text, "");
        options.setOptionString("ws_server_mmc", text, false);
    }
    if (options.getOptionInt("ws_port_mmc", 0) == 0) {
        options.setOptionInt("ws_port_mmc", options.getOptionInt("ws_port", 443), false);
    }
    options.setOptionString("ws_server", ipText, false);
    options.setOptionInt("ws_port", static_cast<int>(portNumber), false);
    ip = ipText;
    port = portNumber;
    return true;
}

// Deletes the certificate file a new one replaced, when it lies in the same
// folder as the new one (the store's certificate folder).
void removeReplacedCertificate(const std::string& oldPath, const std::string& newPath) {
    if (oldPath.empty() || oldPath == newPath) return;
    auto folderOf = [](const std::string& path) {
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    };
    char oldFolder[PATH_MAX], newFolder[PATH_MAX];
    if (!realpath(folderOf(oldPath).c_str(), oldFolder) || !realpath(folderOf(newPath).c_str(), newFolder) ||
        std::string(oldFolder) != newFolder) {
        KVX_LOG_WARN("Kept the former certificate file outside the certificate folder: %s", oldPath.c_str());
        return;
    }
    if (unlink(oldPath.c_str()) == 0) {
        KVX_LOG_DEBUG("Removed the former certificate file: %s", oldPath.c_str());
    }
}

// The "Register" exchange and the storing of the certificate.
bool registerComputerHelper1(KvxContext& context, const ComputerIdentity& id) {
    OptionsStore& options = context.optionsStore;
    KvxServerClient& client = *context.serverClient;

    SoapAdapter request("m");
    TiXmlElement* method = request.addElement("Register", nullptr, nullptr);
    request.addElement("Ip", id.ip.c_str(), method);
    request.addElement("Mac", id.mac.c_str(), method);
    request.addElement("Name", id.name.c_str(), method);
    request.addElement("Workgroup", id.workgroup.c_str(), method);
    request.addElement("Domain", id.domain.c_str(), method);
    request.addElement("UserCode", id.userCode.c_str(), method);
    if (!id.machineUuid.empty()) request.addElement("MachineUUID", id.machineUuid.c_str(), method);
    if (!id.serialNumber.empty()) {
        KVX_LOG_DEBUG("Unique Serial Number is: '%s'", id.serialNumber.c_str());
        request.addElement("SerialNumber", id.serialNumber.c_str(), method);
    }
    std::string envelope, reply;
    request.toString(envelope);
    long status = 0;
    bool ok = client.sendRequest("Register", envelope, reply, &status, kRequestTimeoutSeconds, false);
    if (!ok || status != 200) {
        if (status != 200) KVX_LOG_ERROR("HTTP code %ld, not 200 ignoring reply", status);
        return false;
    }
    SoapAdapter answer("m");
    if (!answer.parse(reply)) {
        KVX_LOG_ERROR("Failed to parse reply XML");
        return false;
    }
    const TiXmlElement* map = answer.getResponseReturn("Register");
    if (!map) {
        KVX_LOG_ERROR("registration map not found in the reply");
        return false;
    }
    std::string certificate, password;
    if (!SoapAdapter::getItemString(map, "certificate", certificate) || certificate.empty()) {
        KVX_LOG_ERROR("Registration request response does not contain a certificate !");
        return false;
    }
    if (!SoapAdapter::getItemString(map, "password", password) || password.empty()) {
        KVX_LOG_ERROR("Registration request response does not contain a password for the certificate !");
        return false;
    }
    std::string oldPath;
    options.getOptionString("ws_certpath", oldPath, "");
    if (!options.storeCertificate(certificate, password)) {
        KVX_LOG_ERROR("Failed to store certificate on the client computer");
        return false;
    }
    std::string certPath, certPass;
    options.getOptionString("ws_certpath", certPath, "");
    options.getOptionString("ws_certpass", certPass, "");
    client.setCertificate(certPath, certPass);
    for (const char* key : kHashOptions) options.removeOption(key, false);
    // The former file goes only once the options naming the new one are on disk.
    if (options.commit()) removeReplacedCertificate(oldPath, certPath);
    return true;
}

}  // namespace

bool kvxRegisterComputer(KvxContext& context) {
    if (!context.serverClient) return false;
    OptionsStore& options = context.optionsStore;
    KvxServerClient& client = *context.serverClient;

    context.eventsLog.destroyShadowUploader();
    client.setCertificate("", "");

    ComputerIdentity id = readIdentity(options);
    std::string ip;
    long port = 0;
    getServerInfoMMC(context, id, ip, port);

    if (ip.empty()) options.getOptionString("ws_server", ip, "");
    if (port == 0) port = options.getOptionInt("ws_port", 443);
    client.setServer(ip, port);
    std::string path;
    if (!options.getOptionString("ws_register", path, "wsf/webservice.php")) {
        KVX_LOG_DEBUG("Using the default register path.");
    }
    client.setPath(path);

    bool result = registerComputerHelper1(context, id);
    if (result) {
        context.logsUpload.renewClient.store(true);
    } else {
        KVX_LOG_ERROR("Computer registration failed.");
        // A failed attempt takes nothing away: a certificate still stored
        // stays in use until a new one replaces it.
        if (options.hasCertificate()) {
            std::string certPath, certPass;
            options.getOptionString("ws_certpath", certPath, "");
            options.getOptionString("ws_certpass", certPass, "");
            client.setCertificate(certPath, certPass);
        }
    }
    if (!options.getOptionString("ws_command", path, "ws/webservice.php")) {
        KVX_LOG_DEBUG("using the default command path");
    }
    client.setPath(path);
    if (result) context.eventsLog.createShadowUploader(context.serverClient.get());
    return result;
}

void RegisterComputer::getDepartmentCode(OptionsStore& options, std::string& out) {
    options.getOptionString("DepartmentCode", out, "");
    if (out.empty()) options.getOptionString("department.code", out, "defdep");
}

bool RegisterComputer::sendConnectedDevices(KvxContext& context) {
    if (!context.serverClient) return false;
    OptionsStore& options = context.optionsStore;
    SoapAdapter request("m");
    TiXmlElement* method = request.addElement("Connected", nullptr, nullptr);
    TiXmlElement* list = request.addElement("request", nullptr, method);
    {
        Network network;
        std::lock_guard<std::recursive_mutex> lock(context.devicesList.getMutex());
        for (auto it = context.devicesList.begin(); it != context.devicesList.end(); ++it) {
            const KvxDevice* device = *it;
            if (!device || !device->isConnected()) continue;
            UserIdentity identity;
            std::string user;
            network.getLoggedUser(identity, options, user, false);
            addDeviceItem(request, list, *device, user);
        }
    }
    std::string envelope, reply;
    request.toString(envelope);
    long status = 0;
    context.serverClient->sendRequest("Connected", envelope, reply, &status, kRequestTimeoutSeconds, false);
    SoapAdapter answer("m");
    bool parsed = answer.parse(reply);
    KVX_LOG_INFO("send connected devices server replied code: %ld, parsing %s", status,
                 parsed ? "succeeded" : "Failed");
    if (!parsed) KVX_LOG_ERROR("Failed to parse reply XML");
    return parsed;
}
