#pragma once
// Identity of this computer and its console user as the management server
// knows them: MAC and IPv4 addresses, host name, computer and user
// identifiers, workgroup or domain. Values are derived once and cached in the
// options store: "computer_mac" and "computer_sid" persistently, the others
// as volatile options for the daemon's run. An empty cached value means "not
// known yet" and is derived again on the next call.
//
// Stateless; the options store serialises the cache, so any thread may call.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class OptionsStore;

// The console user as the identity operations see it; 0xFFFFFFFF is unknown.
struct UserIdentity {
    uint32_t gid = 0xFFFFFFFF;
    uint32_t uid = 0xFFFFFFFF;
};

class Network {
public:
    struct InterfaceInfo {
        bool valid = true;
        bool loopback = false;
        bool up = true;
        std::string hardwareAddress;         // "AA:BB:..." or empty
        std::vector<std::string> addresses;  // address texts, IPv4 and IPv6
    };
    // The interfaces in the order the system lists them.
    typedef std::vector<InterfaceInfo> (*InterfaceSource)();

    // Replaces the interface list (null: Qt's QNetworkInterface).
    static void setInterfaceSource(InterfaceSource source);

    // The MAC of the first usable interface, the first IPv4 address and all
    // IPv4 addresses joined by '|'; true when an IPv4 address was found.
    static bool macAndIpOf(const std::vector<InterfaceInfo>& interfaces, std::string& mac, std::string& ip,
                           std::string& ips);

    Network() = default;
    ~Network() = default;

    bool GetMacAndIp(QString& mac, QString& ip, QString& ips);
    bool getComputerName(std::string& out);
    bool getWorkgroupOrDomain(std::string& workgroup, std::string& domain, uint32_t gid);
    // This platform has no security identifiers: empties `out`, false.
    bool querySystemSid(const char* computerName, const uint32_t* uid, std::string& out);
    bool computeComputerMac(std::string& out);
    bool computeComputerIps(std::string& ip, std::string& ips);

    void getComputerMac(OptionsStore& options, std::string& out);
    void getComputerIps(OptionsStore& options, std::string& ip, std::string& ips);
    // Host name, with `withIdentifier` followed by '/' and the computer id.
    void getCachedComputerName(OptionsStore& options, std::string& out, bool withIdentifier);
    void getComputerSid(OptionsStore& options, std::string& out);
    // MAC + '-' + uid of the identity's user.
    void getUserSid(UserIdentity& identity, OptionsStore& options, std::string& out);
    // The console user's name, with `withIdentifier` followed by '/' and the
    // user id; `name` is untouched when there is no console user.
    void getLoggedUser(UserIdentity& identity, OptionsStore& options, std::string& name, bool withIdentifier);
    void getGroupDomain(UserIdentity& identity, OptionsStore& options, std::string& workgroup, std::string& domain);
};
