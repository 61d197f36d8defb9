#pragma once
// The offline temporary passwords entered on this computer, in memory and in
// table "offline_passwords" of the main database. The rights list owns the
// list and calls every operation under its lock; the list has no lock of its
// own. Password texts are secrets: no log line shows one.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "util/OtpUtils.h"

class DbConnection;
class OptionsStore;

// The outcome of one OfflineTempPassword::addPassword; all flags 0: nothing
// was added (typedAsDevice may still be set).
struct OtpAddResult {
    uint16_t deviceAdded = 0;   // a device password (kind 0 or 4) is in force
    uint16_t capAdded = 0;      // a CAP password typed "CAP" is in force
    uint16_t notYetActive = 0;  // stored, its start lies ahead
    bool typedAsDevice = false;
    bool transferLimit = false;
    bool added() const { return deviceAdded || capAdded || notYetActive || transferLimit; }
};

struct OtpEntry {
    std::string password;     // stored (hexadecimal) form
    int64_t timeCreated = 0;  // seconds since 1970 when entered here
    std::string deviceInfo;
    bool isGlobal = false;
    bool isRevoked = false;
};

class OfflineTempPassword {
public:
    struct LoadCounts {
        int invalid = 0;
        int expired = 0;
        int dropped() const { return invalid + expired; }
    };
    struct PeriodicCounts {
        uint16_t activeDevice = 0;
        uint16_t activeCap = 0;
        uint16_t expiredDevice = 0;
        uint16_t expiredCap = 0;
    };
    // Seconds since 1970.
    using Clock = std::function<int64_t()>;
    // The console user's identifier.
    using UserSidSource = std::function<std::string()>;

    // Empty list. Without a clock the wall clock is used; without a user
    // source the console user's identifier (Network::getUserSid).
    OfflineTempPassword(DbConnection* database, OptionsStore* options, Clock clock = Clock(),
                        UserSidSource userSid = UserSidSource());
    // Saves the list.
    ~OfflineTempPassword();
    OfflineTempPassword(const OfflineTempPassword&) = delete;
    OfflineTempPassword& operator=(const OfflineTempPassword&) = delete;

    // Replaces the list with the table's rows, dropping (and counting) rows
    // that are malformed or whose window closed. While the constants hold
    // their built-in defaults the list stays empty.
    LoadCounts load();
    // Rewrites the table from the list in one transaction, leaving out
    // entries that are malformed or whose window closed; on any failure the
    // table is left as it was and the result is false.
    bool save();
    // Writes one entry (INSERT OR REPLACE).
    static bool save(const OtpEntry& entry, DbConnection& database);
    size_t count() const { return m_entries.size(); }
    const std::vector<OtpEntry>& entries() const { return m_entries; }

    // Whether a device password for this device, or an all-devices password,
    // is in force.
    bool matchDevice(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serial);
    // Counts passwords in force and expired ones; drops entries whose issue
    // window closed when some password expired.
    PeriodicCounts callPeriodicProcForOTP();
    // Checks a typed password against its type ("DC", "CAP", "UNIVERSAL"),
    // this computer and user and the device code, refuses reuse, and stores
    // it. A universal password (checked with the option "server_otp_token")
    // is not stored: it stores one all-devices and one CAP password for its
    // duration, and is refused again while its own window is open. Every
    // password is refused while the constants hold their built-in defaults.
    OtpAddResult addPassword(const std::string& typed, const std::string& type, const std::string& deviceCode);

    // Revokes the entries whose typed form is one of `typed` (case counts) and
    // saves; true when a CAP password that is not revoked is still in force.
    bool removeOtps(const std::vector<std::string>& typed);

    // Computer identity for scopes 0 and 2 (the client certificate's common
    // name, read once), else empty.
    std::string machineIdFor(uint8_t scope);
    // Console user's identifier for scopes 1 and 2, else empty.
    std::string userIdFor(uint8_t scope);
    const std::string& getCertificateName();

    // Reads the agent-owned options "otp.modulus", "otp.epoch.day",
    // "otp.epoch.halfhour", "otp.epoch.minute", "otp.residue" and "otp.tag";
    // a missing value takes its default, a bad one is logged and takes its
    // default. Makes the result the constants of OtpUtils and returns it;
    // warns when every one holds its built-in default.
    static OtpUtils::Constants applyConstants(OptionsStore& options);

private:
    int64_t now() const;

    OtpAddResult addUniversal(const std::string& stored, const std::string& type);

    std::vector<OtpEntry> m_entries;
    // SHA-256 of the universal passwords used since start.
    std::set<std::string> m_usedUniversal;
    std::string m_certificateName;
    DbConnection* m_database;
    OptionsStore* m_options;
    Clock m_clock;
    UserSidSource m_userSid;
};
