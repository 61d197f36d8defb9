#include "base/OfflineTempPassword.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <openssl/sha.h>

#include "base/Network.h"
#include "crypt/CertUtil.h"
#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

// With the built-in constants anyone can make a valid password: they are
// printed in the documentation and the authenticity code of a password bound
// to neither computer nor user is the CRC of empty inputs.
const char kDefaultsOff[] = "offline passwords are off: the otp.* constants hold their built-in defaults";

bool offlinePasswordsOff() {
    return OtpUtils::holdsDefaults(OtpUtils::constants());
}

bool isCap(uint8_t kind) {
    return kind == OtpUtils::kCapPassword || kind == OtpUtils::kUniversalPassword;
}

// An option read as a whole decimal number; false when present but not one.
bool numberOption(OptionsStore& options, const char* key, int64_t& value) {
    std::string text;
    if (!options.getOptionString(key, text, "")) return true;
    errno = 0;
    char* end = nullptr;
    const long long parsed = strtoll(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

}  // namespace

OfflineTempPassword::OfflineTempPassword(DbConnection* database, OptionsStore* options, Clock clock,
                                         UserSidSource userSid)
    : m_database(database), m_options(options), m_clock(std::move(clock)), m_userSid(std::move(userSid)) {}

OfflineTempPassword::~OfflineTempPassword() {
    save();
}

int64_t OfflineTempPassword::now() const {
    return m_clock ? m_clock() : static_cast<int64_t>(time(nullptr));
}

OfflineTempPassword::LoadCounts OfflineTempPassword::load() {
    LoadCounts counts;
    m_entries.clear();
    if (!m_database || offlinePasswordsOff()) return counts;
    DbStatement select = m_database->createStatement(
        "SELECT password, time_created, device_info, is_global, is_revoked FROM offline_passwords");
    if (select.isNull()) return counts;
    const int64_t current = now();
    for (DbRow row : select) {
        OtpEntry entry;
        entry.password = row.getText(0);
        entry.timeCreated = row.getInt64(1);
        entry.deviceInfo = row.getText(2);
        entry.isGlobal = row.getInt64(3) == 1;
        entry.isRevoked = row.getInt64(4) == 1;
        if (!OtpUtils::validate(entry.password, nullptr, nullptr, nullptr, nullptr)) {
            KVX_LOG_ERROR("Invalid password: (hidden)");
            ++counts.invalid;
            continue;
        }
        if (OtpUtils::otpHasExpired(entry.password, 0, current, entry.isRevoked) == OtpUtils::kExpired) {
            KVX_LOG_INFO("Removing expired password: (hidden)");
            ++counts.expired;
            continue;
        }
        if (OtpUtils::passwordInfo(entry.password).kind == OtpUtils::kCapPassword &&
            OtpUtils::otpHasExpired(entry.password, entry.timeCreated, current, entry.isRevoked) ==
                OtpUtils::kInForce) {
            KVX_LOG_DEBUG("Found global CAP password (hidden)");
        }
        m_entries.push_back(entry);
    }
    return counts;
}

bool OfflineTempPassword::save(const OtpEntry& entry, DbConnection& database) {
    DbStatement insert = database.createStatement(
        "INSERT OR REPLACE INTO offline_passwords\n(password, time_created, device_info, is_global, is_revoked)\n"
        "VALUES (?,?,?,?,?);");
    const bool ok = !insert.isNull() && insert.bindString(1, entry.password) &&
                    insert.bindInt64(2, entry.timeCreated) && insert.bindString(3, entry.deviceInfo) &&
                    insert.bindInt(4, entry.isGlobal ? 1 : 0) && insert.bindInt(5, entry.isRevoked ? 1 : 0) &&
                    insert.execute();
    if (!ok) KVX_LOG_ERROR("Failed to save off-line password item");
    return ok;
}

bool OfflineTempPassword::save() {
    if (!m_database) return false;
    const int64_t current = now();
    DbTransaction transaction(*m_database);
    bool ok = transaction.isOpen();
    if (ok && !m_database->executeUpdate("DELETE FROM offline_passwords")) {
        KVX_LOG_ERROR("Failed to delete old items");
        ok = false;
    }
    for (const OtpEntry& entry : m_entries) {
        if (!ok) break;
        if (!OtpUtils::validate(entry.password, nullptr, nullptr, nullptr, nullptr) ||
            OtpUtils::otpHasExpired(entry.password, 0, current, entry.isRevoked) == OtpUtils::kExpired) {
            continue;
        }
        ok = save(entry, *m_database);
    }
    // A partly written table would lose passwords: keep the old one instead.
    if (ok) ok = transaction.commit();
    if (!ok) KVX_LOG_ERROR("Failed to save OTP list.");
    return ok;
}

const std::string& OfflineTempPassword::getCertificateName() {
    if (!m_certificateName.empty() || !m_options) return m_certificateName;
    std::string path, pass;
    m_options->getOptionString("ws_certpath", path, "");
    m_options->getOptionString("ws_certpass", pass, "");
    if (!path.empty()) CertUtil::GetCNFromPEMCertificate(path, pass, m_certificateName);
    return m_certificateName;
}

std::string OfflineTempPassword::machineIdFor(uint8_t scope) {
    return scope == 0 || scope == 2 ? getCertificateName() : std::string();
}

std::string OfflineTempPassword::userIdFor(uint8_t scope) {
    if (scope != 1 && scope != 2) return std::string();
    if (m_userSid) return m_userSid();
    std::string sid;
    if (m_options) {
        UserIdentity identity;
        Network().getUserSid(identity, *m_options, sid);
    }
    return sid;
}

bool OfflineTempPassword::matchDevice(uint32_t deviceType, uint32_t vendorId, uint32_t productId,
                                      const std::string& serial) {
    if (m_entries.empty()) return false;
    const int64_t current = now();
    for (const OtpEntry& entry : m_entries) {
        if (entry.isRevoked) continue;
        const OtpUtils::OtpInfo info = OtpUtils::passwordInfo(entry.password);
        bool ok = false;
        if (info.kind == OtpUtils::kDevicePassword) {
            ok = OtpUtils::matchDevicePassword(entry.password, static_cast<int32_t>(deviceType), vendorId, productId,
                                               serial, machineIdFor(info.scope), userIdFor(info.scope));
        } else if (info.kind == OtpUtils::kAllDevicesPassword) {
            ok = OtpUtils::matchIdentityPassword(entry.password, machineIdFor(info.scope), userIdFor(info.scope));
        }
        if (ok && OtpUtils::otpHasExpired(entry.password, entry.timeCreated, current, false) == OtpUtils::kInForce) {
            KVX_LOG_INFO("Device: (%d,%x,%x,%s) was matched with password: (hidden)", static_cast<int>(deviceType),
                         vendorId, productId, serial.c_str());
            return true;
        }
    }
    return false;
}

OfflineTempPassword::PeriodicCounts OfflineTempPassword::callPeriodicProcForOTP() {
    PeriodicCounts counts;
    const int64_t current = now();
    std::vector<OtpEntry> kept;
    for (const OtpEntry& entry : m_entries) {
        if (!OtpUtils::validate(entry.password, nullptr, nullptr, nullptr, nullptr)) {
            KVX_LOG_WARN("Found invalid OTP password");
            continue;
        }
        const OtpUtils::OtpInfo info = OtpUtils::passwordInfo(entry.password);
        const int state = OtpUtils::otpHasExpired(entry.password, entry.timeCreated, current, entry.isRevoked);
        if (state == OtpUtils::kNotYetInForce) {
            KVX_LOG_DEBUG("Found OTPv4 password, not ACTIVE yet!");
        } else if (state == OtpUtils::kInForce) {
            if (info.kind == OtpUtils::kDevicePassword || info.kind == OtpUtils::kAllDevicesPassword) {
                KVX_LOG_DEBUG("Found active Device password");
                ++counts.activeDevice;
            } else if (info.kind == OtpUtils::kCapPassword) {
                ++counts.activeCap;
            } else {
                ++counts.activeCap;
                ++counts.activeDevice;
            }
        } else if (isCap(info.kind)) {
            KVX_LOG_DEBUG("Found expired CAP password");
            ++counts.expiredCap;
        } else {
            KVX_LOG_DEBUG("Found expired Device password");
            ++counts.expiredDevice;
        }
        const int64_t since = info.version == 3 ? entry.timeCreated : 0;
        if (OtpUtils::otpHasExpired(entry.password, since, current, entry.isRevoked) != OtpUtils::kExpired) {
            kept.push_back(entry);
        }
    }
    if (counts.expiredDevice + counts.expiredCap > 0) m_entries.swap(kept);
    return counts;
}

bool OfflineTempPassword::removeOtps(const std::vector<std::string>& typed) {
    for (OtpEntry& entry : m_entries) {
        std::string text = entry.password;
        OtpUtils::hexToBase36(text);
        if (std::find(typed.begin(), typed.end(), text) != typed.end()) {
            entry.isRevoked = true;
            KVX_LOG_DEBUG("Revoking password: (hidden)");
        }
    }
    save();
    const int64_t current = now();
    for (const OtpEntry& entry : m_entries) {
        if (entry.isRevoked) continue;
        if (OtpUtils::passwordInfo(entry.password).kind == OtpUtils::kCapPassword &&
            OtpUtils::otpHasExpired(entry.password, entry.timeCreated, current, false) == OtpUtils::kInForce) {
            return true;
        }
    }
    return false;
}

OtpAddResult OfflineTempPassword::addPassword(const std::string& typed, const std::string& type,
                                              const std::string& deviceCode) {
    OtpAddResult result;
    if (offlinePasswordsOff()) {
        KVX_LOG_WARN("%s", kDefaultsOff);
        return result;
    }
    std::string stored = typed;
    OtpUtils::base36ToHex(stored);
    const OtpUtils::OtpInfo info = OtpUtils::passwordInfo(stored);
    const bool marked = info.transferLimit != 0;
    std::string code;
    if (info.kind == OtpUtils::kDevicePassword) {
        if (type != "DC") {
            KVX_LOG_DEBUG("The requested OTP is not for DC.");
            return result;
        }
        result.typedAsDevice = true;
        if (marked && type != "UNIVERSAL") {
            KVX_LOG_DEBUG("The requested OTP is not for UNIVERSAL.");
            return result;
        }
        code = deviceCode;
    } else if (marked) {
        if (type != "UNIVERSAL") {
            KVX_LOG_DEBUG("The requested OTP is not for UNIVERSAL.");
            return result;
        }
    } else if (info.kind == OtpUtils::kCapPassword) {
        // Refused before it is stored: a refused password must not be honoured.
        if (type != "CAP") {
            KVX_LOG_DEBUG("The requested OTP is not for CAP.");
            return result;
        }
    } else if (info.kind == OtpUtils::kUniversalPassword) {
        if (type != "UNIVERSAL") {
            KVX_LOG_DEBUG("The requested OTP is not for UNIVERSAL.");
            return result;
        }
        return addUniversal(stored, type);
    }

    const std::string machine = machineIdFor(info.scope);
    const std::string user = userIdFor(info.scope);
    if (!OtpUtils::validate(stored, machine.c_str(), user.c_str(), code.c_str(), nullptr)) {
        KVX_LOG_WARN("Password: (hidden) is invalid");
        return result;
    }
    const int64_t current = now();
    const int state = OtpUtils::otpHasExpired(stored, 0, current, false);
    if (state == OtpUtils::kExpired) {
        KVX_LOG_WARN("Password: (hidden) has expired");
        return result;
    }
    for (const OtpEntry& entry : m_entries) {
        if (entry.password == stored) {
            KVX_LOG_INFO("Off-line temporary password: (hidden) is already in use, rejecting");
            return result;
        }
    }
    OtpEntry entry;
    entry.password = stored;
    entry.timeCreated = current;
    entry.isGlobal = info.shortForm;
    m_entries.push_back(entry);
    if (m_database) save(entry, *m_database);

    if (marked && info.kind != OtpUtils::kCapPassword) {
        KVX_LOG_INFO("Password for transfer limit added to the database");
        result.transferLimit = true;
    } else if (info.kind == OtpUtils::kCapPassword) {
        result.transferLimit = marked;
        if (type == "CAP") {
            KVX_LOG_INFO("Password for CAP added to the database");
            result.capAdded = state == OtpUtils::kInForce;
        } else {
            KVX_LOG_DEBUG("The requested OTP is not for CAP.");
        }
    } else {
        KVX_LOG_INFO("Password for DC added to the database");
        result.deviceAdded = state == OtpUtils::kInForce;
    }
    result.notYetActive = state == OtpUtils::kNotYetInForce;
    return result;
}

OtpAddResult OfflineTempPassword::addUniversal(const std::string& stored, const std::string& type) {
    OtpAddResult result;
    std::string token;
    if (m_options) m_options->getOptionString("server_otp_token", token, "");
    if (token.empty()) {
        KVX_LOG_WARN("Universal password requires an OTP token! ((hidden))");
        return result;
    }
    if (!OtpUtils::validate(stored, nullptr, nullptr, nullptr, token.c_str())) {
        KVX_LOG_WARN("Password: (hidden) is invalid");
        return result;
    }
    const int32_t minutes = OtpUtils::durationMinutes(stored);
    if (minutes <= 0) {
        KVX_LOG_WARN("Failed to get password validity (hidden)");
        return result;
    }
    const int64_t current = now();
    // Its own window bounds it, and it is used once.
    if (OtpUtils::otpHasExpired(stored, 0, current, false) != OtpUtils::kInForce) {
        KVX_LOG_WARN("Password: (hidden) has expired");
        return result;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), digest);
    const std::string hash(reinterpret_cast<const char*>(digest), sizeof(digest));
    if (m_usedUniversal.count(hash)) {
        KVX_LOG_INFO("Off-line temporary password: (hidden) is already in use, rejecting");
        return result;
    }
    KVX_LOG_INFO("an universal OTP was used. Validity: %d minutes, now: %ld", minutes, static_cast<long>(current));
    const std::string machine = machineIdFor(0);
    std::string devices, cap;
    if (!OtpUtils::makePassword("", machine, "", "", OtpUtils::kAllDevicesPassword, 0, minutes, current, devices) ||
        !OtpUtils::makePassword("", machine, "", "", OtpUtils::kCapPassword, 0, minutes, current, cap)) {
        KVX_LOG_ERROR("Failed to apply universal password!");
        return result;
    }
    OtpUtils::hexToBase36(devices);
    OtpUtils::hexToBase36(cap);
    const OtpAddResult first = addPassword(devices, type, "");
    if (!first.deviceAdded) {
        KVX_LOG_ERROR("Failed to apply universal password!");
        return result;
    }
    m_usedUniversal.insert(hash);
    result.deviceAdded = first.deviceAdded;
    const OtpAddResult second = addPassword(cap, "CAP", "");
    if (!second.capAdded) {
        KVX_LOG_ERROR("Failed to fully apply universal password!");
        return result;
    }
    result.capAdded = second.capAdded;
    return result;
}

OtpUtils::Constants OfflineTempPassword::applyConstants(OptionsStore& options) {
    const OtpUtils::Constants defaults;
    OtpUtils::Constants c;
    int64_t value = 0;

    value = defaults.modulus;
    if (!numberOption(options, "otp.modulus", value) || value <= 3 || value >= 256) {
        KVX_LOG_ERROR("Bad value of the option otp.modulus; the default is used");
        value = defaults.modulus;
    }
    c.modulus = static_cast<uint32_t>(value);

    value = defaults.residue;
    auto residueFits = [&c](int64_t r) {
        return r >= static_cast<int64_t>(c.modulus) - 1 && r <= 255 && r % c.modulus == 2;
    };
    if (!numberOption(options, "otp.residue", value) || !residueFits(value)) {
        KVX_LOG_ERROR("Bad value of the option otp.residue; the default is used");
        value = defaults.residue;
        if (!residueFits(value)) {
            KVX_LOG_ERROR("The default otp.residue does not fit otp.modulus; the default modulus is used");
            c.modulus = defaults.modulus;
        }
    }
    c.residue = static_cast<uint32_t>(value);

    const struct {
        const char* key;
        int64_t OtpUtils::Constants::*field;
    } epochs[] = {{"otp.epoch.day", &OtpUtils::Constants::epochDay},
                  {"otp.epoch.halfhour", &OtpUtils::Constants::epochHalfHour},
                  {"otp.epoch.minute", &OtpUtils::Constants::epochMinute}};
    for (const auto& epoch : epochs) {
        value = defaults.*epoch.field;
        // Bounded so that times computed from the epoch cannot overflow.
        if (!numberOption(options, epoch.key, value) || value < 0 || value > (int64_t{1} << 40)) {
            KVX_LOG_ERROR("Bad value of the option %s; the default is used", epoch.key);
            value = defaults.*epoch.field;
        }
        c.*epoch.field = value;
    }

    std::string tag;
    options.getOptionString("otp.tag", tag, defaults.tag);
    OtpUtils::Constants tagOnly = defaults;
    tagOnly.tag = tag;
    if (!OtpUtils::checkConstants(tagOnly).empty()) {
        KVX_LOG_ERROR("Bad value of the option otp.tag; the default is used");
        tag = defaults.tag;
    }
    c.tag = tag;

    OtpUtils::setConstants(c);
    if (OtpUtils::holdsDefaults(c)) KVX_LOG_WARN("%s", kDefaultsOff);
    return c;
}
