#pragma once
// The device rights and offline passwords. Stand-in until the rights
// decision is written: it holds no rights, and every call succeeds; the
// offline-password list is loaded, pruned and saved at initialize().

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/OfflineTempPassword.h"
#include "base/RightItem.h"

class DbConnection;
class DevicesList;
class KvxContext;
class OptionsStore;
class ScannerConfig;
class TransferQuota;
namespace kvx {
class EventsLog;
}

// The identity of a device in a request to the rights list.
struct DeviceRequestInfo {
    // Null texts read as empty.
    DeviceRequestInfo(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const char* serialNumber,
                      uint32_t kind, bool secondFlag, const char* firstText, bool firstFlag, const char* secondText,
                      uint32_t number);

    uint32_t kind;  // 1: a device-control policy incident
    uint32_t deviceType;
    uint32_t vendorId;
    uint32_t productId;
    std::string serialNumber;
    uint8_t firstFlag;
    uint8_t secondFlag;
    uint32_t number;
    std::string firstText;
    std::string secondText;
};

class RightsList {
public:
    RightsList() = default;
    // Deletes the password list, which saves itself.
    virtual ~RightsList();
    RightsList(const RightsList&) = delete;
    RightsList& operator=(const RightsList&) = delete;

    // Loads "device_rights"; checks the offline-password constants of the
    // options, then creates and loads the password list and saves it back
    // when rows were dropped (malformed or expired).
    bool initialize(DbConnection* database, KvxContext* context, OptionsStore* options, DevicesList* devices,
                    kvx::EventsLog* eventsLog, TransferQuota* quota, ScannerConfig* scannerConfig);
    void load() {}
    // True when the list holds offline passwords.
    bool reloadOfflinePasswords() { return false; }
    // Hands the rights to the device-events client.
    void resendRightsList(bool reason) {}
    // Makes `rights` the complete set of device rights (the stand-in keeps
    // them in memory and saves nothing); false when they were not saved.
    bool replaceRights(const std::vector<RightItem>& rights, bool save) {
        m_rights = rights;
        return true;
    }
    const std::vector<RightItem>& rights() const { return m_rights; }
    // Revokes the offline passwords that the '|'-separated text names.
    void revokeOfflinePasswords(const std::string& codes) {}

    // The access right of a device (0 deny, 1 allow, 10 read-only, ...) and
    // the policy id of its right; the stand-in holds no rights: 0 and 0.
    virtual uint32_t rightForDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial) {
        return 0;
    }
    virtual uint32_t policyIdForDevice(uint32_t type, uint32_t vendorId, uint32_t productId,
                                       const std::string& serial) {
        return 0;
    }

    // Checks an offline temporary password ("DC", "CAP" or "UNIVERSAL"),
    // records it with its event and re-applies the rights; false when the
    // code is not accepted. The stand-in has no code check and accepts none.
    virtual bool addOfflineTempPassword(const std::string& code, const std::string& type,
                                        const std::string& justification, const std::string& deviceCode) {
        return false;
    }
    // Records a device-control policy incident and re-applies the rights;
    // false when it was not recorded (before initialize()).
    virtual bool addPolicyIncident(const DeviceRequestInfo& request);

    // The offline-password list; null before initialize(). Use under lock().
    OfflineTempPassword* offlinePasswords() { return m_passwords.get(); }
    std::recursive_mutex& lock() { return m_lock; }

private:
    DbConnection* m_database = nullptr;
    // Guards the password list.
    std::recursive_mutex m_lock;
    std::unique_ptr<OfflineTempPassword> m_passwords;
    std::mutex m_incidentLock;
    std::vector<DeviceRequestInfo> m_policyIncidents;
    std::vector<RightItem> m_rights;
};
