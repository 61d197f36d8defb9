#include "base/Network.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <atomic>
#include <cstdio>

#include "linux/ConsoleUser.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

const uint32_t kUnknown = 0xFFFFFFFF;
const char kNoMac[] = "00:00:00:00:00:00";

std::atomic<Network::InterfaceSource> g_interfaceSource{nullptr};

std::vector<Network::InterfaceInfo> qtInterfaces() {
    std::vector<Network::InterfaceInfo> out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        Network::InterfaceInfo info;
        info.valid = iface.isValid();
        info.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        info.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        info.hardwareAddress = iface.hardwareAddress().toStdString();
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            info.addresses.push_back(entry.ip().toString().toStdString());
        }
        out.push_back(info);
    }
    return out;
}

std::string volatileKey(const char* name, uint32_t id) {
    char key[96];
    snprintf(key, sizeof(key), "%s%s.%u", OptionsStore::kVolatilePrefix, name, id);
    return key;
}

void fillIdentity(UserIdentity& identity) {
    GetConsoleUser(nullptr, &identity.uid, &identity.gid);
}

}  // namespace

void Network::setInterfaceSource(InterfaceSource source) {
    g_interfaceSource.store(source);
}

bool Network::macAndIpOf(const std::vector<InterfaceInfo>& interfaces, std::string& mac, std::string& ip,
                         std::string& ips) {
    mac.clear();
    ip.clear();
    ips.clear();
    for (const InterfaceInfo& iface : interfaces) {
        if (!iface.valid || iface.loopback || !iface.up) continue;
        if (mac.empty() || mac == kNoMac) mac = iface.hardwareAddress;
        for (const std::string& address : iface.addresses) {
            if (address.find(':') != std::string::npos) continue;
            if (ip.empty()) ip = address;
            ips += address;
            ips += '|';
        }
    }
    if (!ips.empty()) ips.pop_back();
    KVX_LOG_DEBUG("mac address: %s; ip address: %s  ips: %s", mac.c_str(), ip.c_str(), ips.c_str());
    if (!ips.empty() && ips.back() == '|') ips.pop_back();
    if (ips.empty()) {
        KVX_LOG_ERROR("failed to get mac and ip addresses");
        return false;
    }
    return true;
}

bool Network::GetMacAndIp(QString& mac, QString& ip, QString& ips) {
    InterfaceSource source = g_interfaceSource.load();
    std::string m, i, s;
    bool found = macAndIpOf(source ? source() : qtInterfaces(), m, i, s);
    mac = QString::fromStdString(m);
    ip = QString::fromStdString(i);
    ips = QString::fromStdString(s);
    return found;
}

bool Network::getComputerName(std::string& out) {
    out = QHostInfo::localHostName().toUtf8().toStdString();
    KVX_LOG_DEBUG("computer name: %s", out.c_str());
    return true;
}

bool Network::getWorkgroupOrDomain(std::string& workgroup, std::string& domain, uint32_t gid) {
    workgroup = "WORKGROUP";
    domain.clear();
    if (gid != 0) {
        domain = QHostInfo::localDomainName().toUtf8().toStdString();
        if (!domain.empty()) workgroup.clear();
    }
    KVX_LOG_DEBUG("workgroup: %s; domain: %s", workgroup.c_str(), domain.c_str());
    return true;
}

bool Network::querySystemSid(const char* computerName, const uint32_t* uid, std::string& out) {
    out.clear();
    return false;
}

bool Network::computeComputerMac(std::string& out) {
    QString mac, ip, ips;
    if (!GetMacAndIp(mac, ip, ips)) return false;
    out = mac.replace(':', '-').toUtf8().toStdString();
    return true;
}

bool Network::computeComputerIps(std::string& ip, std::string& ips) {
    QString mac, first, all;
    if (!GetMacAndIp(mac, first, all)) return false;
    ip = first.toUtf8().toStdString();
    ips = all.toUtf8().toStdString();
    return true;
}

void Network::getComputerMac(OptionsStore& options, std::string& out) {
    options.getOptionString("computer_mac", out, "");
    if (!out.empty()) return;
    computeComputerMac(out);
    options.setOptionString("computer_mac", out, false);
}

void Network::getComputerIps(OptionsStore& options, std::string& ip, std::string& ips) {
    options.getVolatileOption("computer_ip", ip, "");
    options.getVolatileOption("computer_ips", ips, "");
    if (!ip.empty() || !ips.empty()) return;
    computeComputerIps(ip, ips);
    options.setVolatileOption("computer_ip", ip);
    options.setVolatileOption("computer_ips", ips);
}

void Network::getCachedComputerName(OptionsStore& options, std::string& out, bool withIdentifier) {
    options.getVolatileOption("computer_name", out, "");
    if (out.empty() || out == "localhost") {
        getComputerName(out);
        options.setVolatileOption("computer_name", out);
    }
    if (out.empty() || !withIdentifier) return;
    std::string sid;
    getComputerSid(options, sid);
    if (!sid.empty()) out += "/" + sid;
}

void Network::getComputerSid(OptionsStore& options, std::string& out) {
    options.getOptionString("computer_sid", out, "");
    if (!out.empty()) return;
    std::string name;
    getCachedComputerName(options, name, false);
    if (!querySystemSid(name.c_str(), nullptr, out) || out.empty()) getComputerMac(options, out);
    options.setOptionString("computer_sid", out, false);
}

void Network::getUserSid(UserIdentity& identity, OptionsStore& options, std::string& out) {
    if (identity.uid == kUnknown) fillIdentity(identity);
    const std::string key = volatileKey("user_sid", identity.uid);
    options.getOptionString(key, out, "");
    if (!out.empty()) return;
    if (querySystemSid(nullptr, &identity.uid, out) && !out.empty()) {
        options.setOptionString(key, out, false);
        return;
    }
    std::string mac;
    getComputerMac(options, mac);
    char text[40];
    snprintf(text, sizeof(text), "%s-%u", mac.c_str(), identity.uid);
    out = text;
    // An identifier without a MAC (no IPv4 interface yet) is not kept, so
    // the complete one replaces it once the network is up.
    if (!mac.empty()) options.setOptionString(key, out, false);
}

void Network::getLoggedUser(UserIdentity& identity, OptionsStore& options, std::string& name, bool withIdentifier) {
    GetConsoleUser(&name, &identity.uid, &identity.gid);
    if (name.empty() || !withIdentifier) return;
    std::string sid;
    getUserSid(identity, options, sid);
    if (!sid.empty()) name += "/" + sid;
}

void Network::getGroupDomain(UserIdentity& identity, OptionsStore& options, std::string& workgroup,
                             std::string& domain) {
    if (identity.gid == kUnknown) fillIdentity(identity);
    workgroup.clear();
    domain.clear();
    const std::string key = volatileKey("group_domain", identity.gid);
    options.getOptionString(key, domain, "");
    if (domain.empty()) {
        std::string wg, dom;
        getWorkgroupOrDomain(wg, dom, identity.gid);
        domain = dom.empty() ? wg : dom;
        options.setOptionString(key, domain, false);
    }
    if (domain == "WORKGROUP") {
        workgroup.swap(domain);
        domain.clear();
    }
}
