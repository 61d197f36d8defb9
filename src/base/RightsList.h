#pragma once
// The device-control decision: the device rights of the management server
// (memory and table "device_rights"), the device policy incidents opened from
// the notifier (memory only) and the offline temporary passwords.
//
// Lock order: the device list's mutex before the rights lock; nothing calls
// into the device list while holding the rights lock. A list's lock is taken
// before the database connection's (a transaction holds the connection),
// never the reverse. The incident lock is never held with the rights lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/OfflineTempPassword.h"
#include "base/RightItem.h"

class DbConnection;
class DevicesList;
class OptionsStore;
class ScannerConfig;
class TransferQuota;
namespace kvx {
class EventsLog;
class KvxKextClient;
}  // namespace kvx

class RightsList {
public:
    RightsList() = default;
    // Deletes the password list, which saves itself.
    virtual ~RightsList();
    RightsList(const RightsList&) = delete;
    RightsList& operator=(const RightsList&) = delete;

    // Keeps the collaborators (any may be null) and loads "device_rights";
    // checks the offline-password constants of the options, then creates and
    // loads the password list and saves it back when rows were dropped.
    // False when the rights could not be read.
    bool initialize(DbConnection* database, kvx::KvxKextClient* kextClient, OptionsStore* options, DevicesList* devices,
                    kvx::EventsLog* eventsLog, TransferQuota* quota, ScannerConfig* scannerConfig);
    // Replaces the set with the rows of "device_rights".
    bool load();
    // Makes `rights` the set (a later equal right replaces an earlier one;
    // class ranges "r:low|high" are stored lower-case, padded to one width)
    // and, with `save`, rewrites the table; false when it was not saved.
    bool replaceRights(const std::vector<RightItem>& rights, bool save);
    // Rewrites "device_rights" in one transaction; on failure it keeps its
    // old rows and the result is false.
    bool saveAllRights();
    // A copy of the set, in set order.
    std::vector<RightItem> rights();

    // The access right to enforce (0 deny, 1 allow, 10 read-only, ...), by
    // offline password, policy incident, agent mode, transfer block and the
    // best-matching right of the policy kind in force.
    virtual uint32_t rightForDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial);
    // The policy id of the first right naming exactly this device, or 0.
    virtual uint32_t policyIdForDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial);

    // The device policy incidents kept (one per device), and the longest
    // serial number of one: a USB string descriptor holds at most 126 UTF-16
    // units (378 bytes of UTF-8), a SCSI unit serial number page 255 bytes.
    static constexpr size_t kMaxPolicyIncidents = 64;
    static constexpr size_t kMaxIncidentSerialBytes = 512;

    // Records a device policy incident (kind "6", right 1) and re-applies the
    // rights; false before initialize(), and false with a WARN line unless a
    // server right of kind "6" (device policy incident) covers the device:
    // the daemon lifts a block only on what the server allowed. The serial
    // is cut to kMaxIncidentSerialBytes at a character first. An incident
    // for a device that has one replaces it; past kMaxPolicyIncidents the
    // oldest goes (its device is decided by the rights again), with a WARN
    // line.
    virtual bool addPolicyIncident(const RightItem& incident);
    bool matchPolicyIncident(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial);
    size_t policyIncidentCount();

    // Hands the current decision to the device-events client.
    void resendRightsList(bool reason = false);

    // Offline-password hooks.
    bool hasOfflinePasswords();
    // True when the list held passwords (it is then loaded again).
    bool reloadOfflinePasswords();
    void callPeriodicProcForOTP();
    // Revokes the offline passwords that the '|'-separated text names.
    void revokeOfflinePasswords(const std::string& codes);
    // Checks and stores a typed offline password ("DC", "CAP" or
    // "UNIVERSAL"), re-applies the rights, suspends content-aware protection
    // for a CAP password and posts event 22; false when it is not accepted.
    virtual bool addOfflineTempPassword(const std::string& code, const std::string& type,
                                        const std::string& justification, const std::string& deviceCode);

    // The offline-password list; null before initialize(). Use under lock().
    OfflineTempPassword* offlinePasswords() { return m_passwords.get(); }
    std::recursive_mutex& lock() { return m_lock; }

private:
    void count(const RightItem& item);
    // A right of kind "6" whose match score for the incident's device is
    // above 0.
    bool coveredByIncidentRight(const RightItem& incident);
    void clearSet();

    std::set<RightItem> m_rights;
    // Guards the set, the counters and the password list.
    std::recursive_mutex m_lock;
    DbConnection* m_database = nullptr;
    kvx::KvxKextClient* m_kextClient = nullptr;
    OptionsStore* m_options = nullptr;
    std::unique_ptr<OfflineTempPassword> m_passwords;
    DevicesList* m_devices = nullptr;
    kvx::EventsLog* m_eventsLog = nullptr;
    TransferQuota* m_quota = nullptr;
    ScannerConfig* m_scannerConfig = nullptr;
    int32_t m_outsideNetworkRights = 0;
    int32_t m_outsideHoursRights = 0;
    int32_t m_transferLimitRights = 0;
    std::mutex m_incidentLock;
    std::vector<RightItem> m_incidents;
};
